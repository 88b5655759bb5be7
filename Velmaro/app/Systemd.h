// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hub under systemd (Type=notify): READY=1 once every port is bound,
// STATUS= with the clients and the rate every few seconds, STOPPING=1 at the
// end, and WATCHDOG=1 from the bus loop's own timer, so that a loop that
// hangs (a deadlock, a SIGSTOP) stops the pings and systemd restarts the hub.
// Without $NOTIFY_SOCKET every call does nothing.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QTimer;

namespace velmaro::systemd {

// How often to ping the watchdog: half the period in $WATCHDOG_USEC (in
// microseconds, a positive decimal), so that one late turn of the loop does
// not count as a hang; at least 1 ms. Nothing when the variable is missing or
// malformed, or when $WATCHDOG_PID names another process.
std::optional<std::chrono::milliseconds> watchdogInterval(const char* watchdogUsec, const char* watchdogPid,
                                                          std::int64_t ownPid);

// What the hub is doing, for `systemctl status`:
// "3 clients (1 old, 2 new), 1250 telegrams/s", and ", standby" for a spare
// that answers no discovery query.
std::string statusText(std::size_t oldClients, std::size_t newClients, std::uint64_t telegramsPerSecond,
                       bool standby = false);

// Telegrams per second between two readings of the hub's counter: the
// count's growth over the elapsed time, rounded; 0 for no time or a counter
// that went back.
std::uint64_t ratePerSecond(std::uint64_t countBefore, std::uint64_t countNow, std::chrono::milliseconds elapsed);

// Status of the hub that STATUS= shows.
struct Load {
    std::size_t oldClients = 0;
    std::size_t newClients = 0;
    std::uint64_t telegramsIn = 0;  // since start
    bool standby = false;           // the role is "standby"
};

// The notifications, from the thread whose loop it lives on (the bus loop).
class Notifier : public QObject {
public:
    // How often STATUS= is sent.
    static constexpr std::chrono::milliseconds StatusInterval{5000};

    // Reads the environment once; `load` is asked on the owning thread.
    explicit Notifier(std::function<Load()> load, QObject* parent = nullptr);
    ~Notifier() override;

    // True when systemd waits for the notifications ($NOTIFY_SOCKET is set).
    bool underSystemd() const { return underSystemd_; }
    // The watchdog's ping interval, if systemd watches the hub.
    std::optional<std::chrono::milliseconds> watchdog() const { return watchdog_; }

    // Every port is bound: READY=1 with a first STATUS=; starts the status
    // timer and the watchdog's pings on this thread's loop.
    void ready();
    // The hub is ending: STOPPING=1; the timers stop.
    void stopping();

private:
    void sendStatus(bool withReady);
    static void send(std::string_view state);

    std::function<Load()> load_;
    bool underSystemd_ = false;
    std::optional<std::chrono::milliseconds> watchdog_;
    QTimer* statusTimer_ = nullptr;
    QTimer* watchdogTimer_ = nullptr;
    std::uint64_t lastCount_ = 0;
    std::chrono::steady_clock::time_point lastAt_{};
};

}  // namespace velmaro::systemd
