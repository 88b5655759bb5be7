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
    // reason when the socket cannot be bound.
    bool start(QString* fehler);
    void stopp();

signals:
    // A discovery reply: its sender and the port read from it (0 when it names none).
    void antwort(const QHostAddress& absender, quint16 port);
    // A query could not be sent (no network); the next one is tried all the same.
    void sendefehler(const QString& grund);

private:
    void sende();
    void lies();

    QUdpSocket* udp_;
    QTimer* timer_;
};

}  // namespace zlv
