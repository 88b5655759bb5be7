#include "FakeHub.h"

#include <QNetworkDatagram>
#include <QTest>

namespace testhub {

Discovery::Discovery()
{
    uhr.start();
    udp_.bind(QHostAddress::AnyIPv4, 57111);
    QObject::connect(&udp_, &QUdpSocket::readyRead, &udp_, [this] {
        while (udp_.hasPendingDatagrams()) {
            const QNetworkDatagram d = udp_.receiveDatagram();
            Anfrage a{d.data(), d.senderAddress(), static_cast<quint16>(d.senderPort()), d.destinationAddress(),
                      uhr.elapsed()};
            anfragen.push_back(a);
            if (beiAnfrage)
                beiAnfrage(a);
        }
    });
}

void Discovery::antworte(const Anfrage& a, const QByteArray& text) { udp_.writeDatagram(text, a.von, a.vonPort); }

Gegenstelle::Gegenstelle(quint16 port)
{
    server_.listen(QHostAddress::AnyIPv4, port);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { annehmen(); });
}

Gegenstelle::Gegenstelle(Uebernimm lauschend)
{
    server_.setSocketDescriptor(lauschend.fd);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { annehmen(); });
}

void Gegenstelle::annehmen()
{
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        verbindungen.push_back({s, {}, false});
        const std::size_t i = verbindungen.size() - 1;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, i] {
            verbindungen[i].empfangen += verbindungen[i].socket->readAll();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, i] { verbindungen[i].getrennt = true; });
    }
}

bool warte(const std::function<bool()>& cond, int ms) { return QTest::qWaitFor(cond, ms); }

quint16 freierPort()
{
    QTcpServer s;
    s.listen(QHostAddress::AnyIPv4, 0);
    return s.serverPort();
}

}  // namespace testhub
