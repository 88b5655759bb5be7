// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/Subcommand.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstdlib>

namespace zlv {

// Gives the subcommands their shared output, ending, connection options and creation. Data lines
// go to stdout and messages to stderr, so the two can be piped apart. A command ends through
// finish(), directly or by way of fail(), and the first call decides the exit code.
void printLine(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// exit() only tells the event loop to leave, so slots may still run afterwards; finished_ keeps a
// later call from replacing the code.
void Subcommand::finish(int code)
{
    if (finished_)
        return;
    finished_ = true;
    QCoreApplication::exit(code);
}

void Subcommand::fail(int code, const QString& text)
{
    // Checked here as well as in finish(), so that a failure after the end prints no message.
    if (finished_)
        return;
    printError(text);
    finish(code);
}

void Subcommand::printError(const QString& text) { std::fprintf(stderr, "zlv: %s\n", text.toLocal8Bit().constData()); }

void Subcommand::status(const QString& text)
{
    if (!inv_.quiet && !finished_)
        std::fprintf(stderr, "zlv: %s\n", text.toLocal8Bit().constData());
}

std::string localIsoTime()
{
    // As the hub writes its log times: the offset always as +HH:MM, also for UTC.
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    // The sign is printed separately because the hours alone would lose it: -1800 s gives 30
    // minutes, printed as -00:30.
    const int minutes = std::abs(offset) / 60;
    char b[48];
    std::snprintf(b, sizeof b, "%s%c%02d:%02d", now.toString("yyyy-MM-ddTHH:mm:ss.zzz").toLatin1().constData(),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return b;
}

QString formatText(telegram::Format f) { return f == telegram::Format::Old ? "old format" : "new format"; }

HubConnection::Options connectionOptions(const Invocation& inv, telegram::Format f, bool reconnect)
{
    HubConnection::Options o;
    o.target = inv.target;
    o.format = f;
    // The port is chosen for f, which may differ from inv.format: replay passes the format of its
    // first entry.
    Invocation withFormat = inv;
    withFormat.format = f;
    o.port = targetPort(withFormat);
    o.id = inv.id;
    o.reconnect = reconnect;
    o.searchMs = inv.searchMs;
    return o;
}

// Help and Version have no subcommand and give nullptr, which the caller must expect. History goes
// to the console command unless NATS URLs are given.
Subcommand* makeSubcommand(const Invocation& inv, QObject* parent)
{
    switch (inv.command) {
    case Command::Discover:
        return makeDiscoverCommand(inv, parent);
    case Command::Listen:
    case Command::Record:
        return makeCaptureCommand(inv, parent);
    case Command::Send:
        return makeSendCommand(inv, parent);
    case Command::Ping:
        return makePingCommand(inv, parent);
    case Command::Replay:
        return makeReplayCommand(inv, parent);
    case Command::Bridge:
        return makeBridgeCommand(inv, parent);
    case Command::History:
        if (inv.natsUrls.empty())
            return makeConsoleCommand(inv, parent);
        return makeHistoryCommand(inv, parent);
    case Command::Status:
    case Command::Clients:
    case Command::Board:
        return makeConsoleCommand(inv, parent);
    case Command::Help:
    case Command::Version:
        break;
    }
    return nullptr;
}

}  // namespace zlv
