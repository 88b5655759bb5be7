// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/Subcommand.h"

#include "telegram/Telegram.h"
#include "zlv/app/EndProgram.h"
#include "zlv/app/HubConnection.h"
#include "zlv/core/Output.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <utility>

namespace zlv {

namespace {

// Measures round-trip times to the hub by sending numbered ping lines at an interval and timing
// the answers. Once connected, a repeating timer drives ping(), which queues each number with its
// send time; incoming bytes pass through the framer, and a line recognised as a PONG makes pong()
// take the oldest queue entry. The run ends through done() on the last expected answer, when the
// wait after the last ping runs out, or on interruption. A lost connection prints the statistics
// and fails instead.
class PingCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        total_ = inv_.count.value_or(4);
        connection_ = new HubConnection(connectionOptions(inv_, telegram::Format::New, false), this);
        tick_ = new QTimer(this);
        tick_->setInterval(inv_.intervalMs);
        connect(tick_, &QTimer::timeout, this, common::guarded(EndProgram, [this] { ping(); }));
        answerWait_ = new QTimer(this);
        answerWait_->setSingleShot(true);
        connect(answerWait_, &QTimer::timeout, this, common::guarded(EndProgram, [this] { done(); }));

        connect(connection_, &HubConnection::connected, this, common::guarded(EndProgram, [this] {
                    // The timer starts before the first ping because ping() may stop it: with a
                    // total of 1, the reverse order would leave it running and send a second ping.
                    tick_->start();
                    ping();
                }));
        connect(connection_, &HubConnection::data, this, common::guarded(EndProgram, [this](const QByteArray& b) {
                    framing_.feed(telegram::Format::New,
                                  std::string_view(b.constData(), static_cast<std::size_t>(b.size())),
                                  [this](std::string_view line, std::string_view) {
                                      if (isPong(line))
                                          pong();
                                  });
                }));
        connect(connection_, &HubConnection::dropped, this, common::guarded(EndProgram, [this](const QString& reason) {
                    // Statistics come first, since fail() marks the command finished and
                    // printStatistics() then prints nothing.
                    printStatistics();
                    fail(ExitNoConnection, "connection to " + connection_->peer() + " lost: " + reason);
                }));
        connect(connection_, &HubConnection::note, this,
                common::guarded(EndProgram, [this](const QString& t) { status(t); }));
        connect(connection_, &HubConnection::failed, this,
                common::guarded(EndProgram, [this](int code, const QString& text) { fail(code, text); }));
        clock_.start();
        connection_->start();
    }
    void interrupted() override { done(); }

private:
    void ping()
    {
        ++sent_;
        pending_.push_back({sent_, clock_.nsecsElapsed()});
        connection_->send(pingLine(sent_));
        // With a total of 4, one ping goes out on connecting and three on ticks; the fourth stops
        // the ticks, so the answer wait counts from the last ping.
        if (sent_ >= total_) {
            tick_->stop();
            answerWait_->start(inv_.answerWaitMs);
        }
    }

    void pong()
    {
        if (pending_.empty() || finished())
            return;  // PONGs come back in order, one per PING
        const auto [number, sentAt] = pending_.front();
        pending_.pop_front();
        const double ms = static_cast<double>(clock_.nsecsElapsed() - sentAt) / 1e6;
        ++received_;
        sum_ += ms;
        // min_ starts at 0, which no positive time could undercut, so the first answer sets it
        // outright.
        min_ = received_ == 1 ? ms : std::min(min_, ms);
        max_ = std::max(max_, ms);
        char line[160];
        std::snprintf(line, sizeof line, "PONG from %s: seq=%ld time=%.3f ms",
                      connection_->peer().toLocal8Bit().constData(), number, ms);
        printLine(line);
        if (received_ >= total_)
            done();
    }

    void printStatistics()
    {
        // Without a ping sent, the percentage below would divide by zero.
        if (finished() || sent_ == 0)
            return;
        printLine("--- " + connection_->peer().toStdString() + " ping statistics ---");
        char line[160];
        // Whole-number division drops the fraction: 3 sent and 2 received gives 100 / 3, shown as
        // 33%.
        std::snprintf(line, sizeof line, "%ld sent, %ld received, %ld%% lost", sent_, received_,
                      (sent_ - received_) * 100 / sent_);
        printLine(line);
        if (received_ > 0) {
            std::snprintf(line, sizeof line, "rtt min/avg/max = %.3f/%.3f/%.3f ms", min_, sum_ / received_, max_);
            printLine(line);
        }
    }

    // Reached from the last answer, the wait timer and interrupted(), so a call after the end must
    // do nothing. One answer is enough for ExitOk; none gives ExitNotFound.
    void done()
    {
        if (finished())
            return;
        tick_->stop();
        answerWait_->stop();
        if (!connection_->isConnected()) {
            finish(ExitInterrupted);  // interrupted before the connection stood
            return;
        }
        printStatistics();
        if (received_ > 0)
            finish(ExitOk);
        else
            fail(ExitNotFound, "no answer from " + connection_->peer());
    }

    HubConnection* connection_ = nullptr;
    QTimer* tick_ = nullptr;
    QTimer* answerWait_ = nullptr;
    QElapsedTimer clock_;
    telegram::Framer framing_;
    std::deque<std::pair<long, qint64>> pending_;
    long total_ = 4, sent_ = 0, received_ = 0;
    double sum_ = 0, min_ = 0, max_ = 0;
};

}  // namespace

Subcommand* makePingCommand(const Invocation& inv, QObject* parent) { return new PingCommand(inv, parent); }

}  // namespace zlv
