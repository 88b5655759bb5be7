// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/Listener.h"

#include "Velmaro/app/SocketLayer.h"
#include "Velmaro/core/FailureLog.h"
#include "common/Guard.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace velmaro {

namespace {

// Pending connections the kernel keeps per listener (capped by somaxconn);
// a burst of connects is then accepted at once instead of being refused.
constexpr int Backlog = 4096;
constexpr int RetryMs = 100;
constexpr std::int64_t ReportIntervalMs = 1000;
// A burst is taken at once, with a bound so other events get their turn.
constexpr int MaxAcceptsPerEvent = 1024;

// Errors that concern one connection only (Linux passes pending network
// errors on to accept): take the next.
bool onlyThisConnection(int e)
{
    return e == EINTR || e == ECONNABORTED || e == EPROTO || e == ENOPROTOOPT || e == EHOSTDOWN || e == ENONET
           || e == EHOSTUNREACH || e == ENETDOWN || e == ENETUNREACH || e == ETIMEDOUT;
}

}  // namespace

Listener::Listener(SocketLayer& sockets, Hub& hub, telegram::Format format, QObject* parent)
    : QTcpServer(parent),
      sockets_(sockets),
      hub_(hub),
      format_(format),
      retry_(new QTimer(this))
{
    setListenBacklogSize(Backlog);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, [this] {
        if (ready_)
            ready_->setEnabled(true);
    });
}

Listener::~Listener()
{
    delete ready_;  // before QTcpServer closes the descriptor it watches
}

QString Listener::start(quint16 port)
{
    if (!listen(QHostAddress::AnyIPv4, port))
        return QStringLiteral("listen on 0.0.0.0:%1: %2").arg(port).arg(errorString());
    pauseAccepting();  // from here on the descriptors are taken below
    ready_ = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(ready_, &QSocketNotifier::activated, this, &Listener::acceptPending);
    return {};
}

void Listener::acceptPending()
{
    for (int i = 0; i < MaxAcceptsPerEvent; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(static_cast<int>(socketDescriptor()), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK)
                return;
            if (onlyThisConnection(e))
                continue;
            acceptFailed(e);  // out of descriptors or memory, or worse
            return;
        }
        common::guard(LogAsServerFailure{hub_}, [&] { sockets_.adopt(fd, peer, format_); });
    }
}

void Listener::acceptFailed(int error)
{
    // Out of descriptors or memory the connection stays queued in the
    // kernel: pause, retry shortly instead of spinning, log once a second.
    ready_->setEnabled(false);
    retry_->start(RetryMs);
    common::guard(common::DropFailure, [&] {
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        if (reported_ && now - lastReportMs_ < ReportIntervalMs)
            return;
        reported_ = true;
        lastReportMs_ = now;
        const std::string message = "accept on 0.0.0.0:" + std::to_string(serverPort()) + ": " + std::strerror(error);
        hub_.ServerBgException("ESocketException", message);
    });
}

}  // namespace velmaro
