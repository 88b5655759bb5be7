// SPDX-License-Identifier: GPL-3.0-or-later
// zlv status, clients, board, history (without --nats): the hub's console
// API read over HTTP.
#include "zlv/app/Subcommand.h"

#include "zlv/app/EndProgram.h"
#include "zlv/app/HttpGet.h"
#include "zlv/core/HubReport.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace zlv {

namespace {

// How often board --watch asks.
constexpr int WatchIntervalMs = 1000;

// Fetches one console path over HTTP, turns the answer into text or JSON and prints it. ask()
// starts a request for path(), and its result comes back to show() or ends the command with a
// failure. Normally one answer finishes the command; with a watched board, show() schedules the
// next ask() after each answer, so requests never overlap. http_ holds the current request and
// last_ the board last printed.
class ConsoleCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override { ask(); }

    // --watch runs until SIGINT or SIGTERM, which is its normal end.
    void interrupted() override { finish(inv_.watch ? ExitOk : ExitInterrupted); }

private:
    QString path() const
    {
        switch (inv_.command) {
        case Command::Status:
            return "/api/status";
        case Command::Clients:
            return "/api/clients";
        case Command::Board:
            return "/api/board";
        default:
            break;
        }
        // Percent-encoding keeps the train within its path segment: "1/2" becomes "1%2F2" instead
        // of adding a segment.
        QString p = "/api/trains/" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(inv_.train)))
                    + "?limit=10000";
        // Encoded as well, because a bare "+" or "&" in the value could change how the query is
        // read.
        if (!inv_.since.empty())
            p += "&from=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(inv_.since)));
        return p;
    }

    void ask()
    {
        // An HttpGet serves a single request, as its end state is never cleared, so each round
        // takes a new one. deleteLater() leaves the old one alive until control is back in the
        // event loop.
        if (http_)
            http_->deleteLater();
        http_ = new HttpGet(this);
        connect(http_, &HttpGet::done, this,
                common::guarded(EndProgram, [this](const QByteArray& body) { show(body); }));
        // No further ask() is scheduled here, so a failed request ends --watch as well.
        connect(http_, &HttpGet::failed, this,
                common::guarded(EndProgram, [this](const QString& reason, bool answered) {
                    if (answered)
                        fail(ExitNoConnection, "no usable answer from " + http_->url() + ": " + reason);
                    else
                        fail(ExitNoConnection, "cannot reach the hub's console at " + http_->url() + ": " + reason
                                                   + " (is the hub running, with its console on? see --http)");
                }));
        http_->get(inv_.http, path());
    }

    void show(const QByteArray& body)
    {
        const std::string_view text(body.constData(), static_cast<std::size_t>(body.size()));
        Report r;
        switch (inv_.command) {
        case Command::Status:
            r = inv_.json ? statusJsonLine(text) : statusReport(text);
            break;
        case Command::Clients:
            r = inv_.json ? clientsJsonLines(text) : clientsReport(text, QDateTime::currentMSecsSinceEpoch());
            break;
        case Command::Board:
            r = inv_.json ? statusJsonLine(text) : boardReport(text);
            break;
        default:
            r = historyReport(text);
            break;
        }
        // The answer arrived but could not be used as a report; this too ends a watch.
        if (!r.error.empty()) {
            fail(ExitNoConnection, "no usable answer from " + http_->url() + ": " + QString::fromStdString(r.error));
            return;
        }
        if (inv_.watch && inv_.command == Command::Board) {
            // An unchanged board prints nothing. A changed one is set off by a blank line, except
            // the first.
            if (r.text != last_) {
                if (!last_.empty())
                    r.text = '\n' + r.text;
                std::fwrite(r.text.data(), 1, r.text.size(), stdout);
                std::fflush(stdout);
                last_ = std::move(r.text);
                // The separator is taken off again so that the next comparison is between plain
                // reports. After "A" and then "B", "\nB" is printed but "B" is kept, and another
                // "B" stays silent.
                if (!last_.empty() && last_.front() == '\n')
                    last_.erase(0, 1);
            }
            // The interval starts after the answer was handled, so a slow hub is asked less often
            // than once a second.
            QTimer::singleShot(WatchIntervalMs, this, common::guarded(EndProgram, [this] { ask(); }));
            return;
        }
        std::fwrite(r.text.data(), 1, r.text.size(), stdout);
        std::fflush(stdout);
        finish(ExitOk);
    }

    HttpGet* http_ = nullptr;
    std::string last_;  // board --watch: what was printed last
};

}  // namespace

Subcommand* makeConsoleCommand(const Invocation& inv, QObject* parent) { return new ConsoleCommand(inv, parent); }

}  // namespace zlv
