// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/window/WindowMain.h"

#include "Velmaro/app/HubRuntime.h"
#include "Velmaro/app/HubService.h"
#include "Velmaro/app/window/TMainForm.h"
#include "common/SignalEvents.h"

#include <QApplication>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmaro {

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// True when `path` (a leading '@' meaning the abstract namespace) accepts a connection.
bool acceptsConnection(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
    socklen_t length = sizeof a;
    if (path[0] == '@') {
        a.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    }
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
    ::close(fd);
    return ok;
}

// Why no window can be opened, or empty when one probably can. Only a local X
// display is probed; a remote or Wayland display is left for Qt to judge.
std::string whyNoDisplay(int argc, char** argv)
{
    if (isSet("QT_QPA_PLATFORM"))
        return {};
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return {};
    if (isSet("WAYLAND_DISPLAY"))
        return {};
    if (!isSet("DISPLAY"))
        return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    const std::string d = std::getenv("DISPLAY");
    std::string number;
    if (d.rfind(':', 0) == 0)
        number = d.substr(1);
    else if (d.rfind("unix:", 0) == 0)
        number = d.substr(5);
    else
        return {};
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return {};
    const std::string path = "/tmp/.X11-unix/X" + number;
    if (acceptsConnection("@" + path) || acceptsConnection(path))
        return {};
    return "cannot open display " + d + " (nothing accepts connections at " + path + ")";
}

}  // namespace

int runWindow(int& argc, char** argv, const HubOptions& options)
{
    HubRuntime::prepareProcess();
    const std::string reason = whyNoDisplay(argc, argv);
    if (!reason.empty()) {
        std::fprintf(stderr, "velmaro: %s; run `velmaro --headless` to run the hub without a window\n", reason.c_str());
        return 1;
    }

    QApplication app(argc, argv);
    // The title heads the message boxes (passed to each) and names the program
    // to the desktop (WM_CLASS). No display name: Qt would append it to the
    // window caption.
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setWindowIcon(hubIcon());

    HubRuntime runtime(options, false);
    common::SignalEvents signalEvents;
    // SIGINT and SIGTERM close the window, so that the hub ends as it does
    // then (its clients' ends reach the archive). SIGHUP opens the file again
    // (logrotate) when there is one.
    const auto on = [&runtime](int sig) {
        if (sig == SIGHUP)
            runtime.reopenLogFile();
        else
            QApplication::quit();
    };
    if (!options.logFile.empty())
        signalEvents.install({SIGINT, SIGTERM, SIGHUP}, on);
    else
        signalEvents.install({SIGINT, SIGTERM}, on);

    // The window owns the hub; the runtime serves it for as long as the loop runs.
    TMainForm window([&runtime](LogSink& log) { return windowService(runtime.makeService(log)); }, nullptr,
                     window::ProtoLogModel::DefaultLimit, runtime.log());
    window.show();
    return runtime.exec();
}

}  // namespace velmaro
