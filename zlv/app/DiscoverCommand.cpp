// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/Subcommand.h"

#include "zlv/app/EndProgram.h"
#include "zlv/app/HubSearch.h"

#include <QSet>
#include <QTimer>

namespace zlv {

namespace {

// Searches for hubs for a fixed time and prints each distinct address and port as its reply
// arrives. start() begins the search and sets the timer; the timer or an interruption leads to
// done(), which picks the exit code from seen_ and from whether a query went out.
class DiscoverCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        search_ = new HubSearch(1000, this);
        // Every reply counts, whatever port it names; the port is shown as read.
        connect(search_, &HubSearch::replied, this,
                common::guarded(EndProgram, [this](const QHostAddress& sender, long port) {
                    // Hubs may answer repeated queries, so an entry is printed once. The port is
                    // part of the key: one address naming two ports gives two lines.
                    const QString entry = sender.toString() + ':' + QString::number(port);
                    if (finished() || seen_.contains(entry))
                        return;
                    seen_.insert(entry);
                    printLine(entry.toStdString());
                }));
        QString reason;
        if (!search_->start(&reason)) {
            fail(ExitNoConnection, "cannot search for hubs: " + reason);
            return;
        }
        QTimer::singleShot(inv_.searchMs, this, common::guarded(EndProgram, [this] { done(); }));
    }
    void interrupted() override
    {
        // An interruption ends the search early by the same rules as the timer, so hubs already
        // found still mean success.
        if (search_)
            done();
        else
            finish(ExitNotFound);  // interrupted before the search began
    }

private:
    void done()
    {
        if (!seen_.isEmpty()) {
            finish(ExitOk);
            return;
        }
        // With no query sent, silence says nothing about hubs, so this counts as a connection
        // failure and not as "not found".
        if (search_->queriesSent() == 0) {
            fail(ExitNoConnection, "cannot search for hubs: the query could not be sent: " + search_->lastError());
            return;
        }
        // For example, 2500 ms is shown as "2.5 s".
        QString text = "no hub answered within " + QString::number(inv_.searchMs / 1000.0, 'g', 4) + " s";
        if (!search_->lastError().isEmpty())
            text += " (a query could not be sent: " + search_->lastError() + ")";
        fail(ExitNotFound, text);
    }

    HubSearch* search_ = nullptr;
    QSet<QString> seen_;
};

}  // namespace

Subcommand* makeDiscoverCommand(const Invocation& inv, QObject* parent) { return new DiscoverCommand(inv, parent); }

}  // namespace zlv
