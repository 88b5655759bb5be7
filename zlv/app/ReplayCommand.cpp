// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/Subcommand.h"

#include "telegram/Telegram.h"
#include "zlv/app/EndProgram.h"
#include "zlv/app/HubConnection.h"
#include "zlv/core/Record.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zlv {

namespace {

// A timer takes at most 2^31 - 1 ms; longer waits are waited in steps.
constexpr qint64 MaxStepMs = 3600 * 1000;

// Plays a recording back to the hub at the times in plan_. start() reads, parses and schedules the
// whole recording before it connects, so an unreadable file ends the command without contacting
// the hub. After that, sendDue() and the single-shot timer take turns until the last telegram is
// out and the connection closes.
class ReplayCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        std::string content;
        if (!readFile(content))
            return;
        Recording recording = parseRecording(content);
        if (!recording.error.empty()) {
            fail(ExitFile, QString::fromStdString(inv_.file + ": " + recording.error));
            return;
        }
        // entries_.front() further down picks the connection's format and needs at least one
        // entry.
        if (recording.entries.empty()) {
            status(QString::fromStdString(inv_.file + ": no telegrams to replay"));
            finish(ExitOk);
            return;
        }
        entries_ = std::move(recording.entries);
        // plan_ runs parallel to entries_: sendDue() uses one index for both and compares plan_
        // with the milliseconds since connecting.
        plan_ = schedule(entries_, inv_.speed);

        tick_ = new QTimer(this);
        tick_->setSingleShot(true);
        tick_->setTimerType(Qt::PreciseTimer);
        connect(tick_, &QTimer::timeout, this, common::guarded(EndProgram, [this] { sendDue(); }));

        connection_ = new HubConnection(connectionOptions(inv_, entries_.front().format, false), this);
        connect(connection_, &HubConnection::connected, this, common::guarded(EndProgram, [this] {
                    // The clock starts here so that time spent connecting does not make telegrams
                    // due early.
                    clock_.start();
                    sendDue();
                }));
        connect(connection_, &HubConnection::closed, this, common::guarded(EndProgram, [this] { finish(ExitOk); }));
        connect(connection_, &HubConnection::dropped, this, common::guarded(EndProgram, [this](const QString& reason) {
                    tick_->stop();
                    // next_ is the index of the next telegram and so also the number already
                    // passed to send().
                    fail(ExitNoConnection, "connection to " + connection_->peer() + " lost after "
                                               + QString::number(next_) + " of " + QString::number(entries_.size())
                                               + " telegrams: " + reason);
                }));
        connect(connection_, &HubConnection::note, this,
                common::guarded(EndProgram, [this](const QString& t) { status(t); }));
        connect(connection_, &HubConnection::failed, this,
                common::guarded(EndProgram, [this](int code, const QString& text) { fail(code, text); }));
        connection_->start();
    }

private:
    bool readFile(std::string& content)
    {
        std::FILE* f = inv_.file == "-" ? stdin : std::fopen(inv_.file.c_str(), "rb");
        if (!f) {
            fail(ExitFile, QString::fromStdString("cannot read " + inv_.file + ": " + std::strerror(errno)));
            return false;
        }
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            content.append(buffer, n);
        // fread returns 0 both at the end and on an error, and ferror tells them apart; it must be
        // asked before fclose, after which the stream is no longer valid.
        const bool broken = std::ferror(f);
        if (f != stdin)
            std::fclose(f);
        if (broken) {
            fail(ExitFile, QString::fromStdString("cannot read " + inv_.file));
            return false;
        }
        return true;
    }

    // Sends everything that is due, then sleeps until the next one is due or
    // for one step, whichever comes first.
    void sendDue()
    {
        // Time is read once for the whole pass. With plan times 0, 100 and 250 and a first pass at
        // 120, two telegrams go out and the timer is set to 130 ms.
        const qint64 nowMs = clock_.elapsed();
        while (next_ < entries_.size() && plan_[next_] <= nowMs) {
            std::string line = entries_[next_].text;
            line += telegram::CRLF;
            connection_->send(line);
            ++next_;
        }
        // After the last telegram the timer stays off and the closed signal ends the command.
        // Otherwise the next time lies beyond nowMs, so the wait is at least 1 ms; 90 minutes
        // become a step of 60 that sends nothing, then one of 30.
        if (next_ == entries_.size())
            connection_->closeWhenSent();
        else
            tick_->start(static_cast<int>(std::min(plan_[next_] - nowMs, MaxStepMs)));
    }

    std::vector<RecordEntry> entries_;
    std::vector<std::int64_t> plan_;
    std::size_t next_ = 0;
    HubConnection* connection_ = nullptr;
    QTimer* tick_ = nullptr;
    QElapsedTimer clock_;
};

}  // namespace

Subcommand* makeReplayCommand(const Invocation& inv, QObject* parent) { return new ReplayCommand(inv, parent); }

}  // namespace zlv
