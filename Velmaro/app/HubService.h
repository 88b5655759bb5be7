// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hub as a running service: it owns the core and hands it to its sockets
// (two TCP listeners, the discovery responder, the duplicate-hub watch) on
// one Qt event loop. Shared by window mode and `velmaro --headless`.
#include "Velmaro/core/DuplicateHubWatch.h"
#include "Velmaro/core/Hub.h"
#include "Velmaro/core/StandbyRole.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class QTimer;
class QUdpSocket;

namespace velmaro {

class SocketLayer;
class Listener;
class HubLinks;

class HubService : public QObject {
    Q_OBJECT
public:
    // The watch timer starts ticking here: a cycle every 2000 ms from creation.
    // `standby`: answer no discovery query while the watch sees another hub.
    explicit HubService(LogSink& log, QObject* parent = nullptr, bool standby = false);
    ~HubService() override;

    Hub& hub();
    const DuplicateHubWatch& watch() const;
    // "active" (answers discovery queries) or "standby".
    std::string role() const;
    bool answers() const;
    bool standbyMode() const;

    // Listens on 0.0.0.0:50099 (old format), 0.0.0.0:50100 (new format), binds
    // UDP 0.0.0.0:57111, in this order, then runs the first watch cycle. Stops
    // at the first failure: returns false with the failing operation and the
    // system reason in `error`; later steps and the first cycle are skipped.
    // Call once.
    bool StarteServer(QString* error);
    // The first of the three bus sockets that is not bound, as "TCP 50099",
    // "TCP 50100" or "UDP 57111"; empty when all are.
    std::string unbound() const;

signals:
    // After every watch cycle.
    void watchCycleDone();
    // The role changed; emitted before the cycle's watchCycleDone.
    void roleChanged();

private:
    void readResponder();
    void readWatch();
    void runWatchCycle();
    // After the role saw an event: its link orders carried out; a spare that
    // stepped back ends its clients' connections. Emits roleChanged on a change.
    void roleEvent(bool changed);

    LogSink& log_;
    SystemClock clock_;
    Hub hub_;
    std::unique_ptr<SocketLayer> sockets_;
    Listener* listenerAlt_ = nullptr;
    Listener* listenerNeu_ = nullptr;
    QUdpSocket* responder_ = nullptr;
    QUdpSocket* UDPSuche = nullptr;
    QTimer* timer_ = nullptr;
    DuplicateHubWatch watch_;
    StandbyRole role_;
    HubLinks* links_ = nullptr;  // a spare's only
    bool querySent_ = false;     // by the last cycle: only then does a cycle show anything
    bool sweepClients_ = false;  // stepped back at the last cycle
};

}  // namespace velmaro
