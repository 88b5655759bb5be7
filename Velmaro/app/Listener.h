// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One TCP listener on every local IPv4 address. QTcpServer binds and listens;
// the descriptors are taken with accept4 here, because QTcpServer (Qt 6.4)
// keeps the first error of its socket engine: after one EAGAIN it treats
// EMFILE as temporary and spins on the readable listener. Accept failures
// are logged at most once per second, and accepting resumes as soon as it can.
#include "telegram/Framer.h"

#include <QTcpServer>

#include <cstdint>

class QSocketNotifier;
class QTimer;

namespace velmaro {

class Hub;
class SocketLayer;

class Listener : public QTcpServer {
    Q_OBJECT
public:
    // Hands each accepted connection to `sockets`; failures go into `hub`'s log.
    Listener(SocketLayer& sockets, Hub& hub, telegram::Format format, QObject* parent = nullptr);
    ~Listener() override;
    // Empty on success, else the failing operation and the system's reason.
    QString start(quint16 port);

private:
    void acceptPending();
    void acceptFailed(int error);

    SocketLayer& sockets_;
    Hub& hub_;
    telegram::Format format_;
    QSocketNotifier* ready_ = nullptr;
    QTimer* retry_;
    std::int64_t lastReportMs_ = 0;
    bool reported_ = false;
};

}  // namespace velmaro
