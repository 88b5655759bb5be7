#include "zlv/app/Subcommand.h"

#include "zlv/app/HubConnection.h"
#include "zlv/app/EndProgram.h"
#include "zlv/core/Output.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zlv {

namespace {

// Standard input is read in pieces of at most ReadPiece bytes, and only while
// fewer than MaxQueued bytes wait to be written to the hub: a hub that does
// not read holds zlv at MaxQueued plus the lines of one piece (with --old each
// line is filled to 22 bytes, so one piece gives at most 11 times its size).
constexpr qint64 MaxQueued = 256 * 1024;
constexpr std::size_t ReadPiece = 16 * 1024;

class SendCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        connection_ = new HubConnection(connectionOptions(inv_, inv_.format, false), this);
        connect(connection_, &HubConnection::connected, this, common::guarded(EndProgram, [this] {
                    if (!inv_.fromStdin) {
                        connection_->send(stationLine(inv_.format, inv_.Typ, inv_.ZugNr, inv_.Adresse));
                        connection_->closeWhenSent();
                        return;
                    }
                    stdinReader_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
                    connect(stdinReader_, &QSocketNotifier::activated, this, common::guarded(EndProgram, [this] { read(); }));
                }));
        connect(connection_, &HubConnection::written, this, common::guarded(EndProgram, [this] { resumeReading(); }));
        connect(connection_, &HubConnection::closed, this, common::guarded(EndProgram, [this] { finish(exitCode_); }));
        connect(connection_, &HubConnection::dropped, this, common::guarded(EndProgram, [this](const QString& reason) {
                    fail(ExitNoConnection, "connection to " + connection_->peer() + " lost: " + reason);
                }));
        connect(connection_, &HubConnection::note, this, common::guarded(EndProgram, [this](const QString& t) { status(t); }));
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
            if (!refused_)
                connection_->closeWhenSent();
            return;
        }
        splitter_.push(std::string_view(buffer, static_cast<std::size_t>(n)), piece);
        if (connection_->unsent() >= MaxQueued)
            stdinReader_->setEnabled(false);  // written() resumes
    }

    void resumeReading()
    {
        if (stdinReader_ && !endOfInput_ && connection_->unsent() < MaxQueued)
            stdinReader_->setEnabled(true);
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
            if (lineStart)
                connection_->send(inputLine(inv_.format, withoutLineEnd(piece)));
            return;
        }
        const std::string_view line = withoutLineEnd(piece);
        if (lineStart && line.empty())
            return;
        // A piece without LF is the last line, or the first 4096 bytes of a longer one.
        const bool complete = whole || endOfInput_;
        const auto error = inputLineError(inv_.format, line);
        if (!error && lineStart && complete) {
            connection_->send(inputLine(inv_.format, line));
            return;
        }
        // Refused: what came before goes out, this line and the rest do not.
        refused_ = true;
        exitCode_ = ExitFile;
        endOfInput();
        printError("standard input line " + QString::number(lineNumber_) + " " +
                   QString::fromStdString(error.value_or("has more than 256 characters; the hub keeps only the first 256")) +
                   "; it and the lines after it are not sent (--lenient sends them as read)");
        connection_->closeWhenSent();
    }

    HubConnection* connection_ = nullptr;
    QSocketNotifier* stdinReader_ = nullptr;
    LineSplitter splitter_;
    long lineNumber_ = 0;
    bool midLine_ = false;
    bool endOfInput_ = false;
    bool refused_ = false;
    int exitCode_ = ExitOk;
};

}  // namespace

Subcommand* makeSendCommand(const Invocation& inv, QObject* parent) { return new SendCommand(inv, parent); }

}  // namespace zlv
