// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tessora/app/tests/FakeHub.h"

#include <QNetworkDatagram>
#include <QTest>

namespace testhub {

// Plays the hub's UDP and TCP ends for tests by recording what arrives: datagrams are stored and
// then offered to the test's callback, and accepted sockets append their bytes to a connection
// record. Qt signals drive the recording, so a test has to let events run, as waitFor does.
FakeDiscovery::FakeDiscovery()
{
    udp_.bind(QHostAddress::AnyIPv4, 57111);
    QObject::connect(&udp_, &QUdpSocket::readyRead, &udp_, [this] {
        while (udp_.hasPendingDatagrams()) {
            const QNetworkDatagram d = udp_.receiveDatagram();
            Query a{d.data(), d.senderAddress(), static_cast<quint16>(d.senderPort()), d.destinationAddress()};
            // Stored before the callback runs, so the callback already finds this query in
            // queries().
            queries_.push_back(a);
            if (onQuery_)
                onQuery_(a);
        }
    });
}

void FakeDiscovery::answer(const Query& a, const QByteArray& text) { udp_.writeDatagram(text, a.from, a.fromPort); }

FakeListener::FakeListener(quint16 port)
{
    server_.listen(QHostAddress::AnyIPv4, port);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
}

FakeListener::FakeListener(TakeOver listening)
{
    server_.setSocketDescriptor(listening.fd);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
}

void FakeListener::accept()
{
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        connections_.push_back({s, {}, false});
        // The handlers below find their record by this index, so erasing an earlier record would
        // misdirect the bytes.
        const std::size_t i = connections_.size() - 1;
        QObject::connect(s, &QTcpSocket::readyRead, s,
                         [this, i] { connections_[i].received += connections_[i].socket->readAll(); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, i] { connections_[i].closed = true; });
    }
}

bool waitFor(const std::function<bool()>& cond, int ms) { return QTest::qWaitFor(cond, ms); }

quint16 freePort()
{
    QTcpServer s;
    // Port 0 makes the system choose; s closes on return, which releases the number for the
    // caller.
    s.listen(QHostAddress::AnyIPv4, 0);
    return s.serverPort();
}

}  // namespace testhub
