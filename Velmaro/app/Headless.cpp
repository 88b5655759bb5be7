#include "Velmaro/app/Headless.h"

#include "Velmaro/app/HubService.h"
#include "common/Guard.h"
#include "common/TurnFlush.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velmaro {

namespace {

// Writes all of `daten` to `fd`; gives up when the reader has gone.
void schreibeGanz(int fd, std::string_view daten)
{
    while (!daten.empty()) {
        const ssize_t n = ::write(fd, daten.data(), daten.size());
        if (n > 0)
            daten.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

// The protocol log on standard output: lines are gathered and written out
// once per event-loop turn, not one system call per line.
class StdoutProtokoll final : public QObject, public LogSink {
public:
    static constexpr std::size_t Hoechstens = 1u << 20;

    StdoutProtokoll() : runde_([this] { ausgeben(); }) {}
    ~StdoutProtokoll() override { ausgeben(); }

    // From here on the lines go out when the loop is about to wait, without a
    // wake-up of their own. Called after the sockets have hooked in, so the
    // file write comes after the telegrams' sends in each turn.
    void amSchleifenEnde() { runde_.runBeforeWait(); }

    void Protokoll(std::string_view zeile) override
    {
        appendEscapedLine(puffer_, zeile);
        if (puffer_.size() >= Hoechstens)
            ausgeben();
        else
            runde_.request();
    }

    void ausgeben()
    {
        runde_.cancel();
        if (puffer_.empty())
            return;
        schreibeGanz(STDOUT_FILENO, puffer_);
        puffer_.clear();
    }

private:
    std::string puffer_;
    common::TurnFlush runde_;
};

int signalRohr[2] = {-1, -1};

void signalEmpfangen(int)
{
    const int gespeichert = errno;
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalRohr[1], &b, 1);
    errno = gespeichert;
}

bool signaleUmleiten()
{
    if (::pipe2(signalRohr, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa{};
    sa.sa_handler = signalEmpfangen;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

std::string watchZeile(const std::vector<std::string>& liste)
{
    std::string z = "watch: " + std::to_string(liste.size());
    for (const std::string& a : liste)
        z += ' ' + a;
    z += '\n';
    return z;
}

}  // namespace

int laufeOhneFenster(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!signaleUmleiten()) {
        schreibeGanz(STDERR_FILENO, "velmaro: cannot install the signal handlers\n");
        return 1;
    }
    QSocketNotifier signalMelder(signalRohr[0], QSocketNotifier::Read);
    QObject::connect(&signalMelder, &QSocketNotifier::activated, &app, [] {
        char b[16];
        while (::read(signalRohr[0], b, sizeof b) > 0) {
        }
        QCoreApplication::quit();
    });

    int rc = 0;
    {
        StdoutProtokoll log;
        HubService dienst(log);
        log.amSchleifenEnde();
        std::optional<std::vector<std::string>> gezeigt;
        QObject::connect(&dienst, &HubService::watchCycleDone, &app, common::guarded(common::DropFailure, [&] {
                             const auto& liste = dienst.watch().ServerListe2();
                             if (gezeigt && *gezeigt == liste)
                                 return;
                             gezeigt = liste;
                             schreibeGanz(STDERR_FILENO, watchZeile(liste));
                         }));

        QString fehler;
        if (!dienst.StarteServer(&fehler)) {
            // Goes on with what started; the watch keeps running.
            const QByteArray z = "QJ-Server-KT: " + fehler.toUtf8() + '\n';
            schreibeGanz(STDERR_FILENO, std::string_view(z.constData(), static_cast<std::size_t>(z.size())));
        }
        rc = app.exec();
        log.ausgeben();
    }  // open connections close here, without disconnect lines
    return rc;
}

}  // namespace velmaro
