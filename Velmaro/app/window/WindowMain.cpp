#include "Velmaro/app/window/WindowMain.h"

#include "Velmaro/app/LogWriter.h"
#include "Velmaro/app/Signals.h"
#include "Velmaro/app/TextLog.h"
#include "Velmaro/app/window/TMainForm.h"

#include <QApplication>

#include <chrono>
#include <csignal>
#include <memory>

int runWindow(int& argc, char** argv, const std::string& logFile, bool standby)
{
    QApplication app(argc, argv);
    // The title heads the message boxes (passed to each) and names the program
    // to the desktop (WM_CLASS). No display name: Qt would append it to the
    // window caption.
    QApplication::setApplicationName(velmaro::ApplicationTitle);
    QApplication::setWindowIcon(velmaro::hubIcon());

    std::unique_ptr<velmaro::LogWriter> file;
    std::unique_ptr<velmaro::TextLog> fileLog;
    velmaro::SignalEvents signalEvents;
    if (!logFile.empty()) {
        file = std::make_unique<velmaro::LogWriter>(logFile);
        fileLog = std::make_unique<velmaro::TextLog>(nullptr, file.get());
        // SIGHUP opens the file again (logrotate); without the handler it would end the hub.
        signalEvents.install({SIGHUP}, [&file](int) { file->reopen(); });
    }
    int rc = 0;
    {
        const velmaro::ServiceFactory service = standby ? velmaro::standbyService : velmaro::realService;
        velmaro::TMainForm window(service, nullptr, velmaro::window::ProtoLogModel::DefaultLimit, fileLog.get());
        window.show();
        rc = app.exec();
    }
    if (fileLog) {
        fileLog->flush();
        file->finish(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    }
    return rc;
}
