// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/HubSearch.h"

#include "common/DatagramReader.h"
#include "telegram/Discovery.h"
#include "telegram/Telegram.h"

#include <QTimer>
#include <QUdpSocket>

namespace zlv {

namespace discovery = telegram::discovery;

HubSearch::HubSearch(int intervalMs, QObject* parent)
    : QObject(parent),
      udp_(new QUdpSocket(this)),
      timer_(new QTimer(this))
{
    timer_->setInterval(intervalMs);
    connect(timer_, &QTimer::timeout, this, &HubSearch::send);
    connect(udp_, &QUdpSocket::readyRead, this, &HubSearch::read);
}

bool HubSearch::start(QString* reason)
{
    // A later start() finds the socket still bound and keeps its port; port 0 lets the system pick
    // a free one. If binding fails, the timer and the counts stay as they were.
    if (udp_->state() != QAbstractSocket::BoundState && !udp_->bind(QHostAddress::AnyIPv4, 0)) {
        if (reason)
            *reason = udp_->errorString();
        return false;
    }
    sent_ = 0;
    lastError_.clear();
    timer_->start();
    // The timer first fires after a full interval, so the first query goes out here. If it fails,
    // sendFailed is emitted before start() returns, and the result is still true.
    send();
    return true;
}

// The socket stays bound, so late replies can still arrive; read() drops them.
void HubSearch::stop() { timer_->stop(); }

void HubSearch::send()
{
    // Each query is a datagram of its own; one that fails is not sent later.
    const QByteArray query(discovery::Query.data(), static_cast<qsizetype>(discovery::Query.size()));
    if (udp_->writeDatagram(query, QHostAddress::Broadcast, telegram::DiscoveryPortNr) == query.size()) {
        ++sent_;
        return;
    }
    lastError_ = udp_->errorString();
    emit sendFailed(lastError_);
}

void HubSearch::read()
{
    common::readDatagrams(*udp_, [this](const common::Datagram& d) {
        // Checked for each datagram, so a directly connected slot that calls stop() on one reply
        // also silences those read after it.
        if (!timer_->isActive())
            return;
        const std::string_view text = discovery::payloadText(d.payload);
        if (discovery::isReply(text))
            emit replied(d.sender, discovery::replyPort(text));
    });
}

}  // namespace zlv
