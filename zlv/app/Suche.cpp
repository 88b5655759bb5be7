/*
 * Broadcasts a discovery query at a fixed interval and emits a signal for each valid reply.
 * start() binds one UDP socket, sends at once and leaves the repeats to the timer. stopp() halts
 * only the timer and leaves the socket bound, so lies() uses the running timer as the sign that
 * replies still count.
 */
#include "zlv/app/Suche.h"

#include "telegram/Discovery.h"
#include "telegram/Telegramm.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

namespace zlv {

namespace dc = telegram::discovery;

Suche::Suche(int intervallMs, QObject* parent) : QObject(parent), udp_(new QUdpSocket(this)), timer_(new QTimer(this))
{
    timer_->setInterval(intervallMs);
    connect(timer_, &QTimer::timeout, this, &Suche::sende);
    connect(udp_, &QUdpSocket::readyRead, this, &Suche::lies);
}

bool Suche::start(QString* fehler)
{
    // A restart keeps the socket it has. Port 0 lets the system pick a free one.
    if (udp_->state() != QAbstractSocket::BoundState && !udp_->bind(QHostAddress::AnyIPv4, 0)) {
        if (fehler)
            *fehler = udp_->errorString();
        return false;
    }
    gesendet_ = 0;
    letzterFehler_.clear();
    timer_->start();
    sende();
    return true;
}

void Suche::stopp() { timer_->stop(); }

void Suche::sende()
{
    // Each query is a datagram of its own; one that fails is not sent later.
    const QByteArray query(dc::Query.data(), static_cast<qsizetype>(dc::Query.size()));
    if (udp_->writeDatagram(query, QHostAddress::Broadcast, telegram::DiscoveryPortNr) == query.size()) {
        ++gesendet_;
        return;
    }
    letzterFehler_ = udp_->errorString();
    emit sendefehler(letzterFehler_);
}

void Suche::lies()
{
    while (udp_->hasPendingDatagrams()) {
        const qint64 groesse = udp_->pendingDatagramSize();
        // The datagram is taken out even if it is then dropped; left in place, it would keep this
        // loop running forever.
        const QNetworkDatagram d = udp_->receiveDatagram(dc::MaxDaten + 1);
        // A slot on antwort may call stopp(), and the rest of the queue is then emptied without
        // further signals.
        if (groesse < 0 || static_cast<std::size_t>(groesse) > dc::MaxDaten || !timer_->isActive())
            continue;
        const QByteArray& daten = d.data();
        const std::string_view text = dc::Text(std::string_view(daten.constData(), static_cast<std::size_t>(daten.size())));
        if (!dc::IstReply(text))
            continue;
        const long port = dc::ReplyPort(text);
        QHostAddress absender = d.senderAddress();
        // An IPv4 address in IPv6 form is turned into plain IPv4; ok stays false for other IPv6
        // senders, which are passed on as they are.
        if (bool ok = false; absender.protocol() == QAbstractSocket::IPv6Protocol) {
            const quint32 v4 = absender.toIPv4Address(&ok);
            if (ok)
                absender = QHostAddress(v4);
        }
        emit antwort(absender, port);
    }
}

}  // namespace zlv
