// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/Subcommand.h"

#include "telegram/Telegram.h"
#include "zlv/app/EndProgram.h"
#include "zlv/app/HubConnection.h"
#include "zlv/core/Output.h"
#include "zlv/core/Record.h"

#include <QElapsedTimer>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zlv {

namespace {

// Listens to a hub and prints its telegrams, or records them to a file or stdout. start() opens
// the output, then builds the connection whose signals drive the rest: bytes go to receive(),
// which splits them into raw pieces or telegrams, and each accepted one is written and passed to
// countOne(). The run ends through finish() or fail(), on a signal, the time limit, the wanted
// count or a lost connection that is not to be renewed. Once stopping_ is set, the count is
// complete and later input is ignored while the connection closes.
class CaptureCommand : public Subcommand {
public:
    using Subcommand::Subcommand;
    ~CaptureCommand() override
    {
        // stdout belongs to the process, so it is left open when "-" was given as the file.
        if (file_ && file_ != stdout)
            std::fclose(file_);
    }

    void start() override
    {
        if (inv_.command == Command::Record) {
            file_ = inv_.file == "-" ? stdout : std::fopen(inv_.file.c_str(), "wb");
            if (!file_) {
                fail(ExitFile, QString::fromStdString("cannot write " + inv_.file + ": " + std::strerror(errno)));
                return;
            }
            // The header goes out before any connection is made, so an unwritable file ends the
            // command early. write() has already reported the failure.
            if (!write(RecordHeader))
                return;
        }
        connection_ = new HubConnection(connectionOptions(inv_, inv_.format, !inv_.once), this);
        connect(connection_, &HubConnection::connected, this, common::guarded(EndProgram, [this] {
                    // Drops the incomplete telegram of an earlier connection; its bytes would
                    // otherwise run into the first telegram of the new one.
                    framing_.reset();
                    status("connected to " + connection_->peer() + " (" + formatText(inv_.format) + ")");
                }));
        connect(connection_, &HubConnection::data, this,
                common::guarded(EndProgram, [this](const QByteArray& b) { receive(b); }));
        connect(connection_, &HubConnection::dropped, this, common::guarded(EndProgram, [this](const QString& reason) {
                    // The unfinished piece is printed now, as the rest of it will not come over a
                    // new connection.
                    if (inv_.raw)
                        rawSplitter_.flush([this](std::string_view s) { rawPiece(s); });
                    if (inv_.once) {
                        status("connection to " + connection_->peer() + " ended: " + reason);
                        finish(ExitOk);
                    } else {
                        status("connection to " + connection_->peer() + " ended: " + reason + "; reconnecting");
                    }
                }));
        connect(connection_, &HubConnection::note, this,
                common::guarded(EndProgram, [this](const QString& t) { status(t); }));
        connect(connection_, &HubConnection::failed, this,
                common::guarded(EndProgram, [this](int code, const QString& text) { fail(code, text); }));
        connection_->start();
        // The time runs from here, so searching and connecting use it up too.
        if (inv_.endAfterMs) {
            auto* timeout = new QTimer(this);
            timeout->setSingleShot(true);
            connect(timeout, &QTimer::timeout, this, common::guarded(EndProgram, [this] { timedOut(); }));
            timeout->start(*inv_.endAfterMs);
        }
    }
    void interrupted() override
    {
        if (inv_.raw)
            rawSplitter_.flush([this](std::string_view s) { rawPiece(s); });
        finish(ExitOk);
    }

private:
    // -W: the time is up. With -c, fewer telegrams than asked for is a failure.
    void timedOut()
    {
        // With stopping_ set the count was reached and a clean close is under way; its closed
        // signal finishes the command.
        if (stopping_ || finished())
            return;
        // Flushing comes before the check below because the last piece may be the one that
        // completes the count.
        if (inv_.raw)
            rawSplitter_.flush([this](std::string_view s) { rawPiece(s); });
        if (inv_.count && counted_ < *inv_.count) {
            fail(ExitNotFound, QString("%1 of %2 telegrams came within %3 s")
                                   .arg(counted_)
                                   .arg(*inv_.count)
                                   .arg(*inv_.endAfterMs / 1000.0));
            return;
        }
        finish(ExitOk);
    }

    void receive(const QByteArray& b)
    {
        const std::string_view bytes(b.constData(), static_cast<std::size_t>(b.size()));
        if (inv_.raw) {
            rawSplitter_.push(bytes, [this](std::string_view s) { rawPiece(s); });
            return;
        }
        framing_.feed(inv_.format, bytes, [this](std::string_view t, std::string_view) { onTelegram(t); });
    }

    void rawPiece(std::string_view s)
    {
        if (finished() || stopping_)
            return;
        printLine(now() + ' ' + escapeBytes(s));
        countOne();
    }

    void onTelegram(std::string_view t)
    {
        // One chunk can hold several telegrams, so those behind the last wanted one still arrive
        // here and are dropped. Filtered telegrams are not counted.
        if (finished() || stopping_ || !inv_.filter.matches(inv_.format, t))
            return;
        if (inv_.command == Command::Listen) {
            printLine(inv_.json ? jsonLine(inv_.format, t, localIsoTime()) : now() + ' ' + describe(inv_.format, t));
        } else {
            // The clock starts at the first recorded telegram, so waiting for traffic adds nothing
            // to the times. It runs on through reconnections, which keeps the gaps.
            if (!clock_.isValid()) {
                clock_.start();
                if (!write(startLine(localIsoTime())))
                    return;
            }
            if (!write(recordLine({clock_.elapsed(), inv_.format, std::string(t)})))
                return;
        }
        countOne();
    }

    void countOne()
    {
        // counted_ moves only when a count was asked for. With a count of 3, the third telegram
        // makes it 3, and 3 >= 3 starts the close.
        if (inv_.count && ++counted_ >= *inv_.count) {
            // Leave only once the hub has seen a clean end, not mid-stream.
            stopping_ = true;
            // Connected before the close is requested, since a socket with nothing queued can
            // report its end within that call.
            connect(connection_, &HubConnection::closed, this, common::guarded(EndProgram, [this] { finish(ExitOk); }));
            connection_->closeWhenSent();
        }
    }

    bool write(std::string_view text)
    {
        if (stopping_)
            return false;
        // Flushing after every write puts each record in the file at once and brings out errors,
        // such as a full disk, that buffering would hide.
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
            fail(ExitFile, QString::fromStdString("cannot write " + inv_.file + ": " + std::strerror(errno)));
            return false;
        }
        return true;
    }

    static std::string now()
    {
        const QTime t = QTime::currentTime();
        return clockText(t.hour(), t.minute(), t.second(), t.msec());
    }

    HubConnection* connection_ = nullptr;
    telegram::Framer framing_;
    LineSplitter rawSplitter_;
    std::FILE* file_ = nullptr;
    QElapsedTimer clock_;
    long counted_ = 0;
    bool stopping_ = false;
};

}  // namespace

Subcommand* makeCaptureCommand(const Invocation& inv, QObject* parent) { return new CaptureCommand(inv, parent); }

}  // namespace zlv
