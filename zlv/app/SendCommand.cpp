#include "zlv/app/Subcommand.h"

#include "zlv/app/HubConnection.h"
#include "zlv/app/Sicher.h"
#include "zlv/core/Output.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zlv {

namespace {

class SendCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        connection_ = new HubConnection(connectionOptions(inv_, inv_.format, false), this);
        connect(connection_, &HubConnection::connected, this, Sicher([this] {
                    if (!inv_.fromStdin) {
                        connection_->send(stationLine(inv_.format, inv_.Typ, inv_.ZugNr, inv_.Adresse));
                        connection_->closeWhenSent();
                        return;
                    }
                    stdinReader_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
                    connect(stdinReader_, &QSocketNotifier::activated, this, Sicher([this] { read(); }));
                }));
        connect(connection_, &HubConnection::closed, this, Sicher([this] { finish(ExitOk); }));
        connect(connection_, &HubConnection::dropped, this, Sicher([this](const QString& reason) {
                    fail(ExitNoConnection, "connection to " + connection_->peer() + " lost: " + reason);
                }));
        connect(connection_, &HubConnection::note, this, Sicher([this](const QString& t) { status(t); }));
        connect(connection_, &HubConnection::failed, this,
                Sicher([this](int code, const QString& text) { fail(code, text); }));
        connection_->start();
    }

private:
    void read()
    {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                return;
            stdinReader_->setEnabled(false);
            fail(ExitFile, QString("cannot read standard input: ") + std::strerror(errno));
            return;
        }
        auto line = [this](std::string_view piece) {
            // A line longer than the splitter's limit goes out once, cut; the hub keeps less anyway.
            const bool whole = piece.ends_with('\n');
            if (!skipRest_)
                connection_->send(inputLine(inv_.format, withoutLineEnd(piece)));
            skipRest_ = !whole;
        };
        if (n == 0) {
            stdinReader_->setEnabled(false);
            splitter_.flush(line);
            connection_->closeWhenSent();
            return;
        }
        splitter_.push(std::string_view(buffer, static_cast<std::size_t>(n)), line);
    }

    HubConnection* connection_ = nullptr;
    QSocketNotifier* stdinReader_ = nullptr;
    LineSplitter splitter_;
    bool skipRest_ = false;
};

}  // namespace

Subcommand* makeSendCommand(const Invocation& inv, QObject* parent) { return new SendCommand(inv, parent); }

}  // namespace zlv
