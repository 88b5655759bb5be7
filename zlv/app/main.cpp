// zlv: a command-line client for the ZLV bus hub.
#include "zlv/app/Subcommand.h"
#include "zlv/app/EndProgram.h"
#include "zlv/core/CommandLine.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zlv {

// exit() only tells the event loop to stop, so this returns to its caller, and main() returns
// ExitInternal once exec() has ended.
void internalFailure(const char* what) noexcept
{
    std::fprintf(stderr, "zlv: internal failure: %s\n", what);
    QCoreApplication::exit(ExitInternal);
}

}  // namespace zlv

namespace {

// The signal handler writes to [0] and the notifier reads from [1]. They are global because a
// handler gets no pointer to the command.
int signalPair[2] = {-1, -1};

void onSignal(int)
{
    // A handler may call only async-signal-safe functions such as write(), so Qt is left to the
    // notifier. The value of the byte does not matter.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPair[0], &c, 1);
}

// SIGINT and SIGTERM end a command through the event loop, so that ping can
// print its statistics and listen can end with 0.
void routeSignals(zlv::Subcommand* cmd)
{
    // Without the pair the signals keep their default action and end the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPair) != 0)
        return;
    auto* n = new QSocketNotifier(signalPair[1], QSocketNotifier::Read, cmd);
    QObject::connect(n, &QSocketNotifier::activated, cmd, common::guarded(zlv::EndProgram, [cmd] {
                         char c;
                         // Takes one byte per signal; left unread, it would make the notifier fire
                         // again and again.
                         [[maybe_unused]] const auto r = ::read(signalPair[1], &c, 1);
                         cmd->interrupted();
                     }));
    // The handlers are installed last, when the pair and its notifier are ready.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const zlv::ParseResult result = zlv::parseCommandLine(args);
    if (!result.invocation) {
        // For the command "send" this prints "zlv: send: ..." and then "Try 'zlv send --help'.";
        // without a command name both parts fall away.
        std::fprintf(stderr, "zlv: %s%s%s\n", result.commandName.c_str(), result.commandName.empty() ? "" : ": ", result.error.c_str());
        std::fprintf(stderr, "Try 'zlv %s--help'.\n", result.commandName.empty() ? "" : (result.commandName + " ").c_str());
        return zlv::ExitUsage;
    }
    if (result.invocation->command == zlv::Command::Help || result.invocation->command == zlv::Command::Version) {
        std::fputs(result.invocation->helpText.c_str(), stdout);
        return zlv::ExitOk;
    }

    QCoreApplication app(argc, argv);
    zlv::Subcommand* cmd = zlv::makeSubcommand(*result.invocation, &app);
    routeSignals(cmd);
    // start() has to run inside exec(): an exit() called before the loop runs has no effect, so a
    // replay of an unreadable file would otherwise never end.
    QTimer::singleShot(0, cmd, common::guarded(zlv::EndProgram, [cmd] { cmd->start(); }));
    return app.exec();
}
