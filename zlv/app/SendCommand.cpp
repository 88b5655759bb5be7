// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/Subcommand.h"

#include "zlv/app/EndProgram.h"
#include "zlv/app/HubConnection.h"
#include "zlv/core/Output.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>

namespace zlv {

namespace {

// Standard input is read in pieces of at most ReadPiece bytes, and only while
// fewer than MaxQueued bytes wait to be written to the hub: a hub that does
// not read holds zlv at MaxQueued plus the lines of one piece (with --old each
// line is filled to 22 bytes, so one piece gives at most 11 times its size).
constexpr qint64 MaxQueued = 256 * 1024;
constexpr std::size_t ReadPiece = 16 * 1024;
// Lines the hub would drop are named one by one up to this many, then counted.
constexpr long MaxDropsNamed = 10;

class SendCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        connection_ = new HubConnection(connectionOptions(inv_, inv_.format, false), this);
        connect(connection_, &HubConnection::connected, this, common::guarded(EndProgram, [this] {
                    clock_.start();
                    if (inv_.rate) {
                        pump_ = new QTimer(this);
                        pump_->setTimerType(Qt::PreciseTimer);
                        pump_->setInterval(static_cast<int>(std::clamp(1000 / *inv_.rate, 1.0, 10.0)));
                        connect(pump_, &QTimer::timeout, this, common::guarded(EndProgram, [this] { pump(); }));
                    }
                    if (!inv_.fromStdin) {
                        copiesLeft_ = inv_.count.value_or(1);
                        wantClose_ = true;
                        pump();
                        return;
                    }
                    stdinReader_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
                    connect(stdinReader_, &QSocketNotifier::activated, this,
                            common::guarded(EndProgram, [this] { read(); }));
                }));
        connect(connection_, &HubConnection::written, this, common::guarded(EndProgram, [this] {
                    pump();
                    resumeReading();
                }));
        connect(connection_, &HubConnection::closed, this, common::guarded(EndProgram, [this] {
                    if (dropped_ > MaxDropsNamed)
                        printError(
                            QString("%1 more lines the hub would drop were not sent").arg(dropped_ - MaxDropsNamed));
                    if (inv_.count || inv_.rate) {
                        const double s = std::max<qint64>(1, clock_.elapsed()) / 1000.0;
                        status(QString("sent %1 %2 in %3 s, %4 a second")
                                   .arg(sent_)
                                   .arg(inv_.fromStdin ? "lines" : "telegrams")
                                   .arg(s, 0, 'f', 3)
                                   .arg(sent_ / s, 0, 'f', 1));
                    }
                    finish(exitCode_);
                }));
        connect(connection_, &HubConnection::dropped, this, common::guarded(EndProgram, [this](const QString& reason) {
                    fail(ExitNoConnection, "connection to " + connection_->peer() + " lost: " + reason);
                }));
        connect(connection_, &HubConnection::note, this,
                common::guarded(EndProgram, [this](const QString& t) { status(t); }));
        connect(connection_, &HubConnection::failed, this,
                common::guarded(EndProgram, [this](int code, const QString& text) { fail(code, text); }));
        connection_->start();
    }

private:
    void read()
    {
        char buffer[ReadPiece];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                return;
            stdinReader_->setEnabled(false);
            fail(ExitFile, QString("cannot read standard input: ") + std::strerror(errno));
            return;
        }
        const auto piece = [this](std::string_view p) { sendPiece(p); };
        if (n == 0) {
            endOfInput();
            splitter_.flush(piece);
            wantClose_ = true;
            pump();
            return;
        }
        splitter_.push(std::string_view(buffer, static_cast<std::size_t>(n)), piece);
        if (full())
            stdinReader_->setEnabled(false);  // written() or the pump resumes
    }

    // Bytes waiting for the hub, or for their turn under --rate.
    bool full() const { return connection_->unsent() + waitingBytes_ >= MaxQueued; }

    void resumeReading()
    {
        if (stdinReader_ && !endOfInput_ && !full())
            stdinReader_->setEnabled(true);
    }

    // A line (or telegram) for the hub: at once, or in its turn under --rate.
    void out(std::string bytes)
    {
        if (!inv_.rate) {
            connection_->send(bytes);
            ++sent_;
            return;
        }
        waitingBytes_ += static_cast<qint64>(bytes.size());
        waiting_.push_back(std::move(bytes));
        pump();
    }

    // Sends what is due: under --rate as many as the time since connecting
    // allows, else as much as the hub takes; closes once all is out.
    void pump()
    {
        if (finished() || !clock_.isValid())
            return;
        const auto due = [this] {
            return !inv_.rate || sent_ < static_cast<long>(std::floor(clock_.elapsed() / 1000.0 * *inv_.rate)) + 1;
        };
        while (!waiting_.empty() && due() && connection_->unsent() < MaxQueued) {
            waitingBytes_ -= static_cast<qint64>(waiting_.front().size());
            connection_->send(waiting_.front());
            waiting_.pop_front();
            ++sent_;
        }
        while (copiesLeft_ > 0 && due() && connection_->unsent() < MaxQueued) {
            connection_->send(stationLine(inv_.format, inv_.Typ, inv_.ZugNr, inv_.Adresse));
            --copiesLeft_;
            ++sent_;
        }
        resumeReading();
        const bool idle = waiting_.empty() && copiesLeft_ == 0;
        if (pump_) {
            if (idle)
                pump_->stop();
            else if (!pump_->isActive())
                pump_->start();
        }
        if (idle && wantClose_ && !closing_) {
            closing_ = true;
            connection_->closeWhenSent();
        }
    }

    void endOfInput()
    {
        endOfInput_ = true;
        stdinReader_->setEnabled(false);
    }

    // One piece of a line: a whole line with its LF, or a part of a longer one.
    void sendPiece(std::string_view piece)
    {
        if (refused_)
            return;
        const bool whole = piece.ends_with('\n');
        const bool lineStart = !midLine_;
        midLine_ = !whole;
        if (lineStart)
            ++lineNumber_;
        if (inv_.lenient) {
            // A line longer than the splitter's limit goes out once, cut; the hub keeps less anyway.
            if (lineStart && !withoutLineEnd(piece).empty())
                out(inputLine(inv_.format, withoutLineEnd(piece)));
            return;
        }
        const std::string_view line = withoutLineEnd(piece);
        if (lineStart && line.empty())
            return;
        // A piece without LF is the last line, or the first 4096 bytes of a longer one.
        const bool complete = whole || endOfInput_;
        const auto error = inputLineError(inv_.format, line);
        if (!error && lineStart && complete) {
            if (const auto drop = inv_.raw ? std::nullopt : hubDropsLine(inv_.format, line)) {
                // The hub would take it in and pass nothing on: say so, send the rest.
                exitCode_ = ExitFile;
                if (++dropped_ <= MaxDropsNamed)
                    printError("standard input line " + QString::number(lineNumber_) + " "
                               + QString::fromStdString(*drop)
                               + ": the hub drops it, so it is not sent (--raw sends it all the same)");
                return;
            }
            out(inputLine(inv_.format, line));
            return;
        }
        // Refused: what came before goes out, this line and the rest do not.
        refused_ = true;
        exitCode_ = ExitFile;
        endOfInput();
        printError(
            "standard input line " + QString::number(lineNumber_) + " "
            + QString::fromStdString(error.value_or("has more than 256 characters; the hub keeps only the first 256"))
            + "; it and the lines after it are not sent (--lenient sends them as read)");
        wantClose_ = true;
        pump();
    }

    HubConnection* connection_ = nullptr;
    QSocketNotifier* stdinReader_ = nullptr;
    LineSplitter splitter_;
    long lineNumber_ = 0;
    bool midLine_ = false;
    bool endOfInput_ = false;
    bool refused_ = false;
    int exitCode_ = ExitOk;
    long dropped_ = 0;                 // lines the hub would drop, not sent
    QElapsedTimer clock_;              // since connecting
    QTimer* pump_ = nullptr;           // --rate
    std::deque<std::string> waiting_;  // lines waiting for their turn under --rate
    qint64 waitingBytes_ = 0;
    long copiesLeft_ = 0;  // of the one telegram
    long sent_ = 0;
    bool wantClose_ = false;  // close once everything is out
    bool closing_ = false;
};

}  // namespace

Subcommand* makeSendCommand(const Invocation& inv, QObject* parent) { return new SendCommand(inv, parent); }

}  // namespace zlv
