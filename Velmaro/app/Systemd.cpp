// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/Systemd.h"

#include "common/Guard.h"

#include <QTimer>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace velmaro::systemd {

namespace {

// A positive decimal number, nothing else; nothing for anything else.
std::optional<std::uint64_t> positiveNumber(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, value);
    // from_chars stops at the first non-digit without an error, so "12x" is caught only by p !=
    // end; a minus sign, a leading space or an overflow shows up in ec.
    if (ec != std::errc{} || p != end || value == 0)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::chrono::milliseconds> watchdogInterval(const char* watchdogUsec, const char* watchdogPid,
                                                          std::int64_t ownPid)
{
    const auto usec = positiveNumber(watchdogUsec);
    if (!usec)
        return std::nullopt;
    // An unset or empty pid sets no restriction, but a malformed one counts as a mismatch and
    // turns the pings off.
    if (watchdogPid && *watchdogPid) {
        const auto pid = positiveNumber(watchdogPid);
        if (!pid || *pid != static_cast<std::uint64_t>(ownPid))
            return std::nullopt;
    }
    // Dividing by 2000 converts to milliseconds and halves at once: 30000000 gives 15000. Below
    // 2000 it gives 0, raised to 1 because a QTimer with interval 0 fires on every loop turn.
    const std::uint64_t ms = *usec / 2000;
    return std::chrono::milliseconds(ms == 0 ? 1 : static_cast<std::chrono::milliseconds::rep>(ms));
}

std::string statusText(std::size_t oldClients, std::size_t newClients, std::uint64_t telegramsPerSecond, bool standby)
{
    const std::size_t all = oldClients + newClients;
    return std::to_string(all) + (all == 1 ? " client (" : " clients (") + std::to_string(oldClients) + " old, "
           + std::to_string(newClients) + " new), " + std::to_string(telegramsPerSecond) + " telegrams/s"
           + (standby ? ", standby" : "");
}

std::uint64_t ratePerSecond(std::uint64_t countBefore, std::uint64_t countNow, std::chrono::milliseconds elapsed)
{
    // Keeps the division below from a zero divisor and the unsigned subtraction from wrapping to a
    // huge count.
    if (elapsed.count() <= 0 || countNow < countBefore)
        return 0;
    const auto ms = static_cast<std::uint64_t>(elapsed.count());
    // Adding half the divisor rounds to nearest: 7 telegrams in 2000 ms give (7000 + 1000) / 2000
    // = 4.
    const std::uint64_t grown = countNow - countBefore;
    // grown * 1000 could overflow only past 1.8e16 telegrams in one reading.
    return (grown * 1000 + ms / 2) / ms;
}

Notifier::Notifier(std::function<Load()> load, QObject* parent)
    : QObject(parent),
      load_(std::move(load))
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    underSystemd_ = socket && *socket;
    if (underSystemd_)
        watchdog_ = watchdogInterval(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
}

Notifier::~Notifier() = default;

void Notifier::send(std::string_view state)
{
    // The state must be a C string; sd_notify keeps $NOTIFY_SOCKET for the next call.
    const std::string text(state);
    sd_notify(0, text.c_str());
}

void Notifier::ready()
{
    if (!underSystemd_)
        return;
    lastAt_ = std::chrono::steady_clock::now();
    lastCount_ = load_ ? load_().telegramsIn : 0;
    sendStatus(true);
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(StatusInterval);
    connect(statusTimer_, &QTimer::timeout, this, common::guarded(common::DropFailure, [this] { sendStatus(false); }));
    statusTimer_->start();
    if (watchdog_) {
        // On this loop only: a ping from any other thread would keep a hung
        // bus loop alive.
        watchdogTimer_ = new QTimer(this);
        // Qt's default coarse timers may be about 5% off, which would eat into the margin before
        // the watchdog period ends.
        watchdogTimer_->setTimerType(Qt::PreciseTimer);
        watchdogTimer_->setInterval(*watchdog_);
        connect(watchdogTimer_, &QTimer::timeout, this, [] { send("WATCHDOG=1"); });
        watchdogTimer_->start();
        // The timer first fires a full interval from now, so one ping goes out at once.
        send("WATCHDOG=1");
    }
}

void Notifier::stopping()
{
    if (!underSystemd_)
        return;
    // Both timers are null if ready() has not run; the watchdog's is also null when no interval
    // was found.
    if (statusTimer_)
        statusTimer_->stop();
    if (watchdogTimer_)
        watchdogTimer_->stop();
    send("STOPPING=1");
}

void Notifier::sendStatus(bool withReady)
{
    const Load now = load_ ? load_() : Load{};
    const auto at = std::chrono::steady_clock::now();
    const auto rate =
        ratePerSecond(lastCount_, now.telegramsIn, std::chrono::duration_cast<std::chrono::milliseconds>(at - lastAt_));
    // Each reading is the base for the next: 1000 telegrams, then 7250 after 5000 ms, show as 1250
    // per second.
    lastCount_ = now.telegramsIn;
    lastAt_ = at;
    // With READY=1 the rate is shown as 0: ready() took its base a moment ago, and a single
    // telegram within 1 ms would read as 1000 per second.
    const std::string status =
        "STATUS=" + statusText(now.oldClients, now.newClients, withReady ? 0 : rate, now.standby);
    // sd_notify accepts several assignments separated by newlines, so readiness and the first
    // status travel in one message.
    send(withReady ? "READY=1\n" + status : status);
}

}  // namespace velmaro::systemd
