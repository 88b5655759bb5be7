// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/Headless.h"

#include "Velmaro/app/HubRuntime.h"
#include "Velmaro/app/HubService.h"
#include "common/Guard.h"
#include "common/SignalEvents.h"

#include <QCoreApplication>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmaro {

// Runs the hub on a QCoreApplication and reports through runtime.tell. runHeadless sets up the
// process, the signal handlers and the service and connects the reports before it starts the
// server, so that no report from the start-up is missed. A failure to install the handlers or to
// start the server returns 1; otherwise the result of the event loop is the exit code.
std::string watchLine(const std::vector<std::string>& listed, std::size_t replies)
{
    std::string z = "watch: " + std::to_string(replies);
    for (const std::string& a : listed)
        z += ' ' + a;
    // Three addresses listed for 5 replies end in "(2 more)". The test also keeps the unsigned
    // difference from wrapping.
    if (replies > listed.size())
        z += " (" + std::to_string(replies - listed.size()) + " more)";
    z += '\n';
    return z;
}

int runHeadless(int& argc, char** argv, const HubOptions& options)
{
    HubRuntime::prepareProcess();
    QCoreApplication app(argc, argv);
    HubRuntime runtime(options, true);

    common::SignalEvents signalEvents;
    if (!signalEvents.install({SIGINT, SIGTERM, SIGHUP}, [&](int sig) {
            if (sig == SIGHUP)
                runtime.reopenLogFile();
            else
                QCoreApplication::quit();
        })) {
        runtime.tell("velmaro: cannot install the signal handlers\n");
        return 1;
    }

    // Open connections close at its end, without disconnect lines.
    const std::unique_ptr<HubService> service = runtime.makeService(*runtime.log());
    runtime.handLogAtLoopEnd();
    // Empty until the first cycle, so the first result is printed even if nobody answered; after
    // that a line appears when the addresses or the count change.
    std::optional<std::pair<std::vector<std::string>, std::size_t>> shown;
    QObject::connect(service.get(), &HubService::watchCycleDone, &app, common::guarded(common::DropFailure, [&] {
                         const auto& w = service->watch();
                         if (shown && shown->first == w.answeredLastCycle() && shown->second == w.repliesLastCycle())
                             return;
                         shown.emplace(w.answeredLastCycle(), w.repliesLastCycle());
                         runtime.tell(watchLine(w.answeredLastCycle(), w.repliesLastCycle()));
                     }));

    const auto tellRole = [&] { runtime.tell("role: " + runtime.role() + '\n'); };
    if (options.standby)
        QObject::connect(service.get(), &HubService::roleChanged, &app, common::guarded(common::DropFailure, tellRole));

    QString failure;
    if (!service->StarteServer(&failure)) {
        // A hub that cannot serve ends, so that a service manager sees it.
        runtime.tell(("QJ-Server-KT: " + failure.toUtf8() + '\n').toStdString());
        return 1;
    }
    // roleChanged reports changes; this line gives the role the hub starts with.
    if (options.standby)
        tellRole();
    return runtime.exec();
}

}  // namespace velmaro
