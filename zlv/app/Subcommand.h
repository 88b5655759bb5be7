// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The subcommands as small state machines on the Qt event loop. Each ends the
// loop with its exit code through QCoreApplication::exit.
#include "zlv/app/HubConnection.h"
#include "zlv/core/CommandLine.h"

#include <QObject>
#include <QString>

#include <string_view>

namespace zlv {

class Subcommand : public QObject {
public:
    explicit Subcommand(const Invocation& inv, QObject* parent = nullptr)
        : QObject(parent),
          inv_(inv)
    {
    }
    // Runs from the event loop once it is up.
    virtual void start() = 0;
    // SIGINT or SIGTERM.
    virtual void interrupted() { finish(ExitInterrupted); }

protected:
    void finish(int code);
    void fail(int code, const QString& text);  // "zlv: text" on stderr, then finish
    void printError(const QString& text);      // "zlv: text" on stderr, going on
    void status(const QString& text);          // stderr, unless --quiet
    bool finished() const { return finished_; }

    Invocation inv_;

private:
    bool finished_ = false;
};

// One line of data on stdout, flushed so that pipes see it at once.
void printLine(std::string_view line);

// Now, local time in ISO 8601 with milliseconds and the UTC offset:
// "2027-01-03T14:03:07.412+01:00".
std::string localIsoTime();

// "new format" or "old format", for status lines.
QString formatText(telegram::Format f);

// How a command connects: to its target or by search, in format `f`.
HubConnection::Options connectionOptions(const Invocation& inv, telegram::Format f, bool reconnect);

Subcommand* makeSubcommand(const Invocation& inv, QObject* parent);

// One per command, each in its own file.
Subcommand* makeDiscoverCommand(const Invocation& inv, QObject* parent);
Subcommand* makeCaptureCommand(const Invocation& inv, QObject* parent);  // listen, record
Subcommand* makeSendCommand(const Invocation& inv, QObject* parent);
Subcommand* makePingCommand(const Invocation& inv, QObject* parent);
Subcommand* makeReplayCommand(const Invocation& inv, QObject* parent);
Subcommand* makeBridgeCommand(const Invocation& inv, QObject* parent);
Subcommand* makeHistoryCommand(const Invocation& inv, QObject* parent);
Subcommand* makeConsoleCommand(const Invocation& inv, QObject* parent);  // status, clients, board, history

}  // namespace zlv
