// zlv: a command-line client for the ZLV bus hub.
#include "zlv/app/Befehle.h"
#include "zlv/app/Sicher.h"
#include "zlv/core/Argumente.h"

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

void Abbruch(const char* was) noexcept
{
    std::fprintf(stderr, "zlv: internal failure: %s\n", was);
    QCoreApplication::exit(ExitIntern);
}

}  // namespace zlv

namespace {

int signalPaar[2] = {-1, -1};

void AufSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPaar[0], &c, 1);
}

// SIGINT and SIGTERM end a command through the event loop, so that ping can
// print its statistics and listen can end with 0.
void SignaleUmleiten(zlv::Kommando* k)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPaar) != 0)
        return;
    auto* n = new QSocketNotifier(signalPaar[1], QSocketNotifier::Read, k);
    QObject::connect(n, &QSocketNotifier::activated, k, zlv::Sicher([k] {
                         char c;
                         [[maybe_unused]] const auto r = ::read(signalPaar[1], &c, 1);
                         k->unterbrochen();
                     }));
    struct sigaction sa {};
    sa.sa_handler = AufSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const zlv::Ergebnis e = zlv::Parse(args);
    if (!e.aufruf) {
        std::fprintf(stderr, "zlv: %s%s%s\n", e.befehlName.c_str(), e.befehlName.empty() ? "" : ": ", e.fehler.c_str());
        std::fprintf(stderr, "Try 'zlv %s--help'.\n", e.befehlName.empty() ? "" : (e.befehlName + " ").c_str());
        return zlv::ExitAufruf;
    }
    if (e.aufruf->befehl == zlv::Befehl::Hilfe) {
        std::fputs(e.aufruf->hilfe.c_str(), stdout);
        return zlv::ExitOk;
    }

    QCoreApplication app(argc, argv);
    zlv::Kommando* k = zlv::MacheKommando(*e.aufruf, &app);
    SignaleUmleiten(k);
    QTimer::singleShot(0, k, zlv::Sicher([k] { k->start(); }));
    return app.exec();
}
