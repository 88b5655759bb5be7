#include "Velmaro/app/Headless.h"

#include "Velmaro/app/HubService.h"
#include "Velmaro/app/LogWriter.h"
#include "Velmaro/app/Signals.h"
#include "Velmaro/app/TextLog.h"
#include "common/Guard.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace velmaro {

namespace {

// What the outputs may still take at the end; SIGINT/SIGTERM must end the hub
// within a second, whatever a reader of the log does.
constexpr std::chrono::milliseconds FinalDrain{500};

void tell(LogWriter& err, std::string line)
{
    err.hand(line, 1);
}

}  // namespace

std::string watchLine(const std::vector<std::string>& listed, std::size_t replies)
{
    std::string z = "watch: " + std::to_string(replies);
    for (const std::string& a : listed)
        z += ' ' + a;
    if (replies > listed.size())
        z += " (" + std::to_string(replies - listed.size()) + " more)";
    z += '\n';
    return z;
}

int runHeadless(int& argc, char** argv, const HeadlessOptions& options)
{
    QCoreApplication app(argc, argv);
    LogWriter err(STDERR_FILENO);
    LogWriter out(STDOUT_FILENO);
    std::unique_ptr<LogWriter> file;
    if (!options.logFile.empty())
        file = std::make_unique<LogWriter>(options.logFile);

    SignalEvents signalEvents;
    if (!signalEvents.install({SIGINT, SIGTERM, SIGHUP}, [&](int sig) {
            if (sig == SIGHUP) {
                if (file)
                    file->reopen();
            } else {
                QCoreApplication::quit();
            }
        })) {
        tell(err, "velmaro: cannot install the signal handlers\n");
        err.finish(std::chrono::steady_clock::now() + FinalDrain);
        return 1;
    }

    int rc = 0;
    {
        TextLog textLog(&out, file.get());
        // The console's ring grows to some 18 MB: only when there is a console.
        std::optional<console::ConsoleLog> consoleLog;
        std::optional<TeeLog> both;
        if (!options.http.off) {
            consoleLog.emplace();
            both.emplace(textLog, *consoleLog);
        }
        LogSink& sink = both ? static_cast<LogSink&>(*both) : textLog;
        HubService service(sink, nullptr, options.standby);
        TextLog& log = textLog;
        log.handAtLoopEnd();
        std::optional<std::pair<std::vector<std::string>, std::size_t>> shown;
        QObject::connect(&service, &HubService::watchCycleDone, &app, common::guarded(common::DropFailure, [&] {
                             const auto& w = service.watch();
                             if (shown && shown->first == w.ServerListe2() && shown->second == w.replies2())
                                 return;
                             shown.emplace(w.ServerListe2(), w.replies2());
                             tell(err, watchLine(w.ServerListe2(), w.replies2()));
                         }));

        const auto tellRole = [&] { tell(err, "role: " + service.role().toStdString() + '\n'); };
        if (options.standby)
            QObject::connect(&service, &HubService::roleChanged, &app, common::guarded(common::DropFailure, tellRole));

        QString failure;
        if (service.StarteServer(&failure)) {
            if (options.standby)
                tellRole();
            // The bus runs on without the console when its port cannot be had.
            std::unique_ptr<console::Console> web;
            if (!options.http.off) {
                web = std::make_unique<console::Console>(service.hub(), service.watch(), *consoleLog);
                web->setRole([&service] { return service.role().toStdString(); });
                QString why;
                if (!web->listen(options.http, &why)) {
                    tell(err, ("QJ-Server-KT: http: " + why.toUtf8() + '\n').toStdString());
                    web.reset();
                }
            }
            rc = app.exec();
        } else {
            // A hub that cannot serve ends, so that a service manager sees it.
            const QByteArray z = "QJ-Server-KT: " + failure.toUtf8() + '\n';
            tell(err, z.toStdString());
            rc = 1;
        }
        log.flush();
    }  // open connections close here, without disconnect lines
    const auto deadline = std::chrono::steady_clock::now() + FinalDrain;
    out.finish(deadline);
    if (file)
        file->finish(deadline);
    err.finish(deadline);
    return rc;
}

}  // namespace velmaro
