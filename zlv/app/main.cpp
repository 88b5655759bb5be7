// SPDX-License-Identifier: GPL-3.0-or-later
// zlv: a command-line client for the ZLV bus hub.
#include "zlv/app/EndProgram.h"
#include "zlv/app/Subcommand.h"
#include "zlv/core/CommandLine.h"

#include "common/SignalEvents.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zlv {

// Qt ignores exit() unless an event loop is running, so this ends the program only for failures
// raised from within app.exec(). It is noexcept because it is the last resort: nothing above it
// handles a second failure.
void internalFailure(const char* what) noexcept
{
    std::fprintf(stderr, "zlv: internal failure: %s\n", what);
    QCoreApplication::exit(ExitInternal);
}

}  // namespace zlv

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    zlv::Environment env;
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // the host is taken over only when there is one.
    if (const char* host = std::getenv("ZLV_HOST"))
        env.zlvHost = host;
    const zlv::ParseResult result = zlv::parseCommandLine(args, env);
    if (!result.invocation) {
        std::fprintf(stderr, "zlv: %s%s%s\n", result.commandName.c_str(), result.commandName.empty() ? "" : ": ",
                     result.error.c_str());
        std::fprintf(stderr, "Try 'zlv %s--help'.\n",
                     result.commandName.empty() ? "" : (result.commandName + " ").c_str());
        return zlv::ExitUsage;
    }
    if (result.invocation->command == zlv::Command::Help || result.invocation->command == zlv::Command::Version) {
        std::fputs(result.invocation->helpText.c_str(), stdout);
        return zlv::ExitOk;
    }

    // Bad calls, help and version have returned by now, so they need no Qt application.
    QCoreApplication app(argc, argv);
    zlv::Subcommand* cmd = zlv::makeSubcommand(*result.invocation, &app);
    // SIGINT and SIGTERM end a command through the event loop, so that ping
    // can print its statistics and listen can end with 0.
    common::SignalEvents signalEvents;
    if (!signalEvents.install({SIGINT, SIGTERM},
                              [cmd](int) { common::guard(zlv::EndProgram, [cmd] { cmd->interrupted(); }); }))
        std::fputs("zlv: cannot install the signal handlers; SIGINT and SIGTERM end it at once\n", stderr);
    // The zero timer defers start() until exec() runs, so that an exit requested while starting
    // already finds a loop to end.
    QTimer::singleShot(0, cmd, common::guarded(zlv::EndProgram, [cmd] { cmd->start(); }));
    return app.exec();
}
