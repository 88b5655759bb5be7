#include "Velmaro/app/window/WindowMain.h"

#include "Velmaro/app/LogWriter.h"
#include "Velmaro/app/Signals.h"
#include "Velmaro/app/TextLog.h"
#include "Velmaro/app/window/TMainForm.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <memory>

int runWindow(int& argc, char** argv, const std::string& logFile, const velmaro::console::HttpOption& http,
              bool standby)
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
    // The console's ring grows to some 18 MB: only when there is a console.
    std::unique_ptr<velmaro::console::ConsoleLog> consoleLog;
    std::unique_ptr<velmaro::TeeLog> both;
    velmaro::LogSink* alsoTo = fileLog.get();
    if (!http.off) {
        consoleLog = std::make_unique<velmaro::console::ConsoleLog>();
        if (fileLog)
            both = std::make_unique<velmaro::TeeLog>(*fileLog, *consoleLog);
        alsoTo = fileLog ? static_cast<velmaro::LogSink*>(both.get()) : consoleLog.get();
    }
    int rc = 0;
    {
        const velmaro::ServiceFactory service = standby ? velmaro::standbyService : velmaro::realService;
        velmaro::TMainForm window(service, nullptr, velmaro::window::ProtoLogModel::DefaultLimit, alsoTo);
        std::unique_ptr<velmaro::console::Console> web;
        if (!http.off) {
            web = std::make_unique<velmaro::console::Console>(window.service().hub(), window.service().watch(),
                                                               *consoleLog);
            velmaro::WindowService& s = window.service();
            web->setRole([&s] { return std::string(s.answering() ? "active" : "standby"); });
            QString why;
            // Standard error only: the bus ports matter more than a message box about the console.
            if (!web->listen(http, &why)) {
                std::fprintf(stderr, "QJ-Server-KT: http: %s\n", why.toLocal8Bit().constData());
                web.reset();
            }
        }
        window.show();
        rc = app.exec();
    }
    if (fileLog) {
        fileLog->flush();
        file->finish(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    }
    return rc;
}
