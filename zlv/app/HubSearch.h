// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The broadcast search for hubs: "QJSERVER?" to 255.255.255.255:57111, again
// every interval, and every discovery reply reported as it arrives.
#include <QHostAddress>
#include <QObject>

class QTimer;
class QUdpSocket;

namespace zlv {

class HubSearch : public QObject {
    Q_OBJECT
public:
    HubSearch(int intervalMs, QObject* parent = nullptr);

    // Binds the socket once and sends the first query now. False with the
    // reason when the socket cannot be bound. Starts the counts below afresh.
    bool start(QString* reason);
    void stop();

    // Queries that went out since start, and why the last failed one did not.
    int queriesSent() const { return sent_; }
    const QString& lastError() const { return lastError_; }

signals:
    // Every discovery reply: its sender and the port as read from it, which
    // may be 0 or beyond 65535 (see telegram::discovery::isPort).
    void replied(const QHostAddress& sender, long port);
    // A query could not be sent (no network); the next one is tried all the same.
    void sendFailed(const QString& reason);

private:
    void send();
    void read();

    QUdpSocket* udp_;
    QTimer* timer_;
    int sent_ = 0;
    QString lastError_;
};

}  // namespace zlv
