#pragma once
// The hub as a running service: the core plus its sockets (two TCP listeners,
// the discovery responder, the duplicate-server watch) on one Qt event loop.
// Shared by window mode and `velmaro --headless`.
#include "Velmaro/core/Hub.h"
#include "telegram/Discovery.h"

#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class QUdpSocket;

namespace velmaro {

class Verbindungen;   // the TCP socket layer (Sockets.h)
class Lauscher;       // one TCP listener (Sockets.h)

class HubDienst : public QObject {
    Q_OBJECT
public:
    // The watch timer starts ticking here: a cycle every 2000 ms from creation.
    explicit HubDienst(ProtokollSenke& log, QObject* parent = nullptr);
    ~HubDienst() override;

    Hub& hub();
    const telegram::discovery::Watch& watch() const;

    // Listens on 0.0.0.0:50099 (old format), 0.0.0.0:50100 (new format), binds
    // UDP 0.0.0.0:57111, in this order, then runs the first watch cycle. Stops
    // at the first failure: returns false with the failing operation and the
    // system reason in `fehler`; later steps and the first cycle are skipped.
    // Call once.
    bool StarteServer(QString* fehler);

signals:
    // After every watch cycle.
    void watchZyklus();

private:
    void responderLesen();
    void sucheLesen();
    void watchZyklusAusfuehren();

    ProtokollSenke& log_;
    std::unique_ptr<Verbindungen> verbindungen_;  // owns the Hub
    Lauscher* lauscherAlt_ = nullptr;
    Lauscher* lauscherNeu_ = nullptr;
    QUdpSocket* responder_ = nullptr;
    QUdpSocket* UDPSuche = nullptr;
    bool sucheGebunden_ = false;
    QTimer* timer_ = nullptr;
    telegram::discovery::Watch watch_;
};

}  // namespace velmaro
