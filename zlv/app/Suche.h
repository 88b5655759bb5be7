#pragma once
// The broadcast search for hubs: "QJSERVER?" to 255.255.255.255:57111, again
// every interval, and every discovery reply reported as it arrives.
#include <QHostAddress>
#include <QObject>

class QTimer;
class QUdpSocket;

namespace zlv {

class Suche : public QObject {
    Q_OBJECT
public:
    Suche(int intervallMs, QObject* parent = nullptr);

    // Binds the socket once and sends the first query now. False with the
    // reason when the socket cannot be bound. Starts the counts below afresh.
    bool start(QString* fehler);
    void stopp();

    // Queries that went out since start, and why the last failed one did not.
    int gesendet() const { return gesendet_; }
    const QString& letzterFehler() const { return letzterFehler_; }

signals:
    // Every discovery reply: its sender and the port as read from it, which
    // may be 0 or beyond 65535 (see telegram::discovery::IstPort).
    void antwort(const QHostAddress& absender, long port);
    // A query could not be sent (no network); the next one is tried all the same.
    void sendefehler(const QString& grund);

private:
    void sende();
    void lies();

    QUdpSocket* udp_;
    QTimer* timer_;
    int gesendet_ = 0;
    QString letzterFehler_;
};

}  // namespace zlv
