// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's link to the hub: searches by UDP broadcast, connects to the
// first hub that answers, announces itself and exchanges "ZLV" lines. No
// widgets: the window shows what it reports, and tests drive it on its own.
//
//   Searching   a query on every tick; a reply starts an attempt
//   Connecting  attempt under way; queries go on, further replies only change
//               the status text, SendeZLV drops its telegram
//   Connected   no queries, replies ignored, lines in and out
// An ended or failed connection goes back to Searching.
#include "Tessora/core/Fields.h"
#include "Tessora/core/StationId.h"
#include "Tessora/core/ZlvReceiver.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace tessora {

// The Winsock number an operator knows for a failed connection attempt.
int winsockError(QAbstractSocket::SocketError e);

class BusLink : public QObject {
    Q_OBJECT
public:
    enum class State { Searching, Connecting, Connected };
    // Where the search ticks come from: ConnectTimer, or only the caller's
    // tick() (tests, and a window that must not search by itself).
    enum class Ticks { Timer, Manual };
    using Receiver = std::function<void(const telegram::ZlvFields&)>;

    explicit BusLink(Ticks ticks = Ticks::Timer, QObject* parent = nullptr);
    ~BusLink() override;

    // Receives every decoded "ZLV" line. Must not destroy the link.
    void setReceiver(Receiver receiver);

    // The names announced after every connect (parseStationId has checked them).
    void setStationId(const StationId& id);

    // With timer ticks, starts ConnectTimer: the first query goes out one
    // interval later. With manual ticks, does nothing.
    void start();

    // One tick of the search, now: what ConnectTimer does every interval.
    void tick();

    // One "ZLV" line to the hub while connected; otherwise dropped. Returns
    // whether the line went out.
    bool SendeZLV(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse);

    State state() const { return state_; }
    // The last "Server: ..." or "Can't connect, error #..." text; never cleared.
    const QString& status() const { return status_; }
    const QTimer& connectTimer() const { return *ConnectTimer; }

signals:
    void statusChanged(const QString& text);
    void connectedToHub();
    // A connection that was up has ended; a failed attempt does not count.
    void connectionLost();

private:
    void ConnectTimerTimer();
    void UDPDataAvailable();
    void ZLVBusClientSessionConnected();
    void ZLVBusClientError(QAbstractSocket::SocketError e);
    void ZLVBusClientSessionClosed();
    void ZLVBusClientDataAvailable();

    void takeReply(std::string_view text, const QHostAddress& from);
    void setStatus(const QString& text);

    QTimer* ConnectTimer;
    QUdpSocket* UDP;
    QTcpSocket* ZLVBusClient;
    Ticks ticks_;
    State state_ = State::Searching;
    QString status_;
    std::string idLine_ = idLine(defaultStationId());
    Receiver receiver_;
    ZlvReceiver lines_;
};

}  // namespace tessora
