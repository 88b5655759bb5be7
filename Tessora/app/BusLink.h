#pragma once
// The station's link to the hub: searches by UDP broadcast, connects to the
// first hub that answers, announces itself and exchanges "ZLV" lines. No
// widgets: the window shows what it reports, and tests drive it on its own.
//
//   Suchen     query every StationIntervallMs; a reply starts an attempt
//   Verbinden  attempt under way; queries go on, further replies only change
//              the status text, SendeZLV drops its telegram
//   Verbunden  no queries, replies ignored, lines in and out
// An ended or failed connection goes back to Suchen.
#include "Tessora/core/Felder.h"
#include "Tessora/core/ZLVEmpfang.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <string_view>

class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace tessora {

// The Winsock number an operator knows for a failed connection attempt.
int WinsockFehler(QAbstractSocket::SocketError e);

class BusLink : public QObject {
    Q_OBJECT
public:
    enum class Zustand { Suchen, Verbinden, Verbunden };
    using Empfang = std::function<void(const ZLVFelder&)>;

    explicit BusLink(QObject* parent = nullptr);
    ~BusLink() override;

    // Receives every decoded "ZLV" line. Must not destroy the link.
    void setEmpfang(Empfang empfang);

    // Starts ConnectTimer; the first query goes out one interval later.
    void start();

    // One "ZLV" line to the hub while connected; otherwise dropped.
    void SendeZLV(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse);

    Zustand zustand() const { return zustand_; }
    // The last "Server: ..." or "Can't connect, error #..." text; never cleared.
    const QString& status() const { return status_; }

signals:
    void statusGeaendert(const QString& text);
    void verbunden();
    void getrennt();

private:
    void ConnectTimerTimer();
    void UDPDataAvailable();
    void ZLVBusClientSessionConnected();
    void ZLVBusClientError(QAbstractSocket::SocketError e);
    void ZLVBusClientSessionClosed();
    void ZLVBusClientDataAvailable();

    void nimmAntwort(std::string_view text, const QHostAddress& von);
    void setzeStatus(const QString& text);

    QTimer* ConnectTimer;
    QUdpSocket* UDP;
    QTcpSocket* ZLVBusClient;
    Zustand zustand_ = Zustand::Suchen;
    QString status_;
    Empfang empfang_;
    ZLVEmpfang puffer_;
};

}  // namespace tessora
