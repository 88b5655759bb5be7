#include "zlv/app/HubSearch.h"

#include "telegram/Discovery.h"
#include "telegram/Telegramm.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

namespace zlv {

namespace dc = telegram::discovery;

HubSearch::HubSearch(int intervalMs, QObject* parent) : QObject(parent), udp_(new QUdpSocket(this)), timer_(new QTimer(this))
{
    timer_->setInterval(intervalMs);
    connect(timer_, &QTimer::timeout, this, &HubSearch::send);
    connect(udp_, &QUdpSocket::readyRead, this, &HubSearch::read);
}

bool HubSearch::start(QString* reason)
{
    if (udp_->state() != QAbstractSocket::BoundState && !udp_->bind(QHostAddress::AnyIPv4, 0)) {
        if (reason)
            *reason = udp_->errorString();
        return false;
    }
    sent_ = 0;
    lastError_.clear();
    timer_->start();
    send();
    return true;
}

void HubSearch::stop() { timer_->stop(); }

void HubSearch::send()
{
    // Each query is a datagram of its own; one that fails is not sent later.
    const QByteArray query(dc::Query.data(), static_cast<qsizetype>(dc::Query.size()));
    if (udp_->writeDatagram(query, QHostAddress::Broadcast, telegram::DiscoveryPortNr) == query.size()) {
        ++sent_;
        return;
    }
    lastError_ = udp_->errorString();
    emit sendFailed(lastError_);
}

void HubSearch::read()
{
    while (udp_->hasPendingDatagrams()) {
        const qint64 size = udp_->pendingDatagramSize();
        const QNetworkDatagram d = udp_->receiveDatagram(dc::MaxDaten + 1);
        if (size < 0 || static_cast<std::size_t>(size) > dc::MaxDaten || !timer_->isActive())
            continue;
        const QByteArray& data = d.data();
        const std::string_view text = dc::Text(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        if (!dc::IstReply(text))
            continue;
        const long port = dc::ReplyPort(text);
        QHostAddress sender = d.senderAddress();
        if (bool ok = false; sender.protocol() == QAbstractSocket::IPv6Protocol) {
            const quint32 v4 = sender.toIPv4Address(&ok);
            if (ok)
                sender = QHostAddress(v4);
        }
        emit replied(sender, port);
    }
}

}  // namespace zlv
