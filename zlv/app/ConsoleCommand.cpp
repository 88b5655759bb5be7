// zlv status, zlv clients: the hub's console API read over HTTP.
#include "zlv/app/Subcommand.h"

#include "zlv/app/EndProgram.h"
#include "zlv/app/HttpGet.h"
#include "zlv/core/HubReport.h"

#include <QDateTime>

#include <cstdio>

namespace zlv {

namespace {

class ConsoleCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        http_ = new HttpGet(this);
        connect(http_, &HttpGet::done, this, common::guarded(EndProgram, [this](const QByteArray& body) { show(body); }));
        connect(http_, &HttpGet::failed, this, common::guarded(EndProgram, [this](const QString& reason, bool answered) {
                    if (answered)
                        fail(ExitNoConnection, "no usable answer from " + http_->url() + ": " + reason);
                    else
                        fail(ExitNoConnection, "cannot reach the hub's console at " + http_->url() + ": " + reason +
                                                   " (is the hub running, with its console on? see --http)");
                }));
        http_->get(inv_.http, inv_.command == Command::Status ? "/api/status" : "/api/clients");
    }

private:
    void show(const QByteArray& body)
    {
        const std::string_view text(body.constData(), static_cast<std::size_t>(body.size()));
        Report r;
        if (inv_.command == Command::Status)
            r = inv_.json ? statusJsonLine(text) : statusReport(text);
        else
            r = inv_.json ? clientsJsonLines(text) : clientsReport(text, QDateTime::currentMSecsSinceEpoch());
        if (!r.error.empty()) {
            fail(ExitNoConnection, "no usable answer from " + http_->url() + ": " + QString::fromStdString(r.error));
            return;
        }
        std::fwrite(r.text.data(), 1, r.text.size(), stdout);
        std::fflush(stdout);
        finish(ExitOk);
    }

    HttpGet* http_ = nullptr;
};

}  // namespace

Subcommand* makeConsoleCommand(const Invocation& inv, QObject* parent) { return new ConsoleCommand(inv, parent); }

}  // namespace zlv
