// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/HubLinks.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmaro {

namespace {

// Keeps one socket per address in links_ and turns socket events and a timer into the callbacks
// answered_ and lost_. open makes the link with a fresh id and a first deadline, connected sends
// the announcement and the first PING, read cuts the bytes into lines and clears the deadline on a
// PONG, and tick sends the next PING or ends overdue links. The handlers carry the id instead of a
// pointer, so an event that comes after its link was dropped or replaced finds nothing. A link is
// dropped before lost_ is called, which leaves the callback free to open a new one.
qint64 steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1;  // never 0, which means "nothing due"
}

}  // namespace

HubLinks::HubLinks(Answered answered, Lost lost, QObject* parent)
    : QObject(parent),
      answered_(std::move(answered)),
      lost_(std::move(lost)),
      timer_(new QTimer(this))
{
    // Four ticks per PING interval, one each 250 ms, so a PING or an overdue report can come about
    // a quarter of a second late.
    timer_->setInterval(PingIntervalMs / 4);
    connect(timer_, &QTimer::timeout, this, &HubLinks::tick);
}

HubLinks::~HubLinks()
{
    for (auto& [address, l] : links_) {
        // Disconnected first, so that abort cannot call back into an object being destroyed.
        l.socket->disconnect(this);
        l.socket->abort();
        delete l.socket;
    }
}

void HubLinks::open(const HubReply& reply)
{
    close(reply.address);
    auto* s = new QTcpSocket(this);
    Link l;
    l.id = ++lastId_;
    l.socket = s;
    // Covers the connecting; connected sets the deadline anew with the first PING. Opened at 1000,
    // it is 2500; connected at 2200, it becomes 3700.
    l.due = steadyMs() + AnswerDueMs;
    const std::uint64_t id = l.id;
    links_.emplace(reply.address, std::move(l));
    connect(s, &QTcpSocket::connected, this, [this, id] { connected(id); });
    connect(s, &QTcpSocket::readyRead, this, [this, id] { read(id); });
    // Queued: a failure is never reported from within open.
    connect(
        s, &QTcpSocket::disconnected, this, [this, id] { ended(id); }, Qt::QueuedConnection);
    connect(
        s, &QTcpSocket::errorOccurred, this,
        [this, id](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::SocketTimeoutError)
                ended(id);
        },
        Qt::QueuedConnection);
    s->connectToHost(QHostAddress(QString::fromStdString(reply.address)), reply.port);
    if (!timer_->isActive())
        timer_->start();
}

void HubLinks::close(const std::string& address)
{
    const auto it = links_.find(address);
    if (it != links_.end())
        drop(it);
}

void HubLinks::drop(std::map<std::string, Link>::iterator it)
{
    QTcpSocket* s = it->second.socket;
    links_.erase(it);
    s->disconnect(this);
    s->abort();
    s->deleteLater();  // it may be the sender of the event being handled
    if (links_.empty()) {
        timer_->stop();
        // Otherwise the pause without links would look to tick like a hold-up once the next one
        // opens.
        lastTick_ = 0;
    }
}

std::map<std::string, HubLinks::Link>::iterator HubLinks::find(std::uint64_t id)
{
    for (auto it = links_.begin(); it != links_.end(); ++it)
        if (it->second.id == id)
            return it;
    return links_.end();
}

void HubLinks::connected(std::uint64_t id)
{
    const auto it = find(id);
    if (it == links_.end())
        return;
    it->second.socket->write(spare::IdLine.data(), static_cast<qint64>(spare::IdLine.size()));
    sendPing(it->second, steadyMs());
}

void HubLinks::sendPing(Link& l, qint64 now)
{
    l.socket->write(spare::PingLine.data(), static_cast<qint64>(spare::PingLine.size()));
    l.due = now + AnswerDueMs;
    l.nextPing = now + PingIntervalMs;
}

void HubLinks::read(std::uint64_t id)
{
    auto it = find(id);
    if (it == links_.end())
        return;
    const std::string address = it->first;
    QTcpSocket* s = it->second.socket;
    // Gathered here and reported after the loop, when no reference into links_ is in use any more.
    std::vector<PeerKind> pongs;
    {
        Link& l = it->second;
        char buffer[4096];
        qint64 n;
        while ((n = s->read(buffer, sizeof buffer)) > 0) {
            for (qint64 i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (c == '\n') {
                    if (!l.dropping) {
                        if (l.line.endsWith('\r'))
                            l.line.chop(1);
                        if (const auto kind =
                                pongKind(std::string_view(l.line.constData(), static_cast<std::size_t>(l.line.size()))))
                            pongs.push_back(*kind);
                    }
                    l.line.clear();
                    l.dropping = false;
                } else if (!l.dropping) {
                    // A line may hold MaxLine characters, its \r included; one more discards it up
                    // to the line end, which bounds the memory.
                    if (l.line.size() >= MaxLine) {
                        l.dropping = true;
                        l.line.clear();
                    } else {
                        l.line.append(c);
                    }
                }
            }
        }
        if (!pongs.empty())
            l.due = 0;
    }
    // The callbacks may close this link or open others.
    for (const PeerKind k : pongs) {
        // The id is compared too: a callback may have closed the link and opened another to the
        // same address.
        const auto now = links_.find(address);
        if (now == links_.end() || now->second.id != id)
            return;
        answered_(address, k);
    }
}

void HubLinks::ended(std::uint64_t id)
{
    const auto it = find(id);
    if (it == links_.end())
        return;
    // Copied because drop frees the key. An error and a disconnect can both be queued for one
    // link; the second finds no id and reports nothing.
    const std::string address = it->first;
    drop(it);
    lost_(address, false);
}

void HubLinks::tick()
{
    const qint64 now = steadyMs();
    std::vector<std::string> overdue;
    // This hub was held up itself: a PONG may be waiting unread, and the
    // socket's own event comes after this one. Every answer gets a moment more.
    if (lastTick_ != 0 && now - lastTick_ > PingIntervalMs)
        for (auto& [address, l] : links_)
            if (l.due != 0)
                l.due = std::max(l.due, now + PingIntervalMs / 2);
    // Stored after the comparison above, which needs the old value. With the last tick at 10000,
    // now 13000 and an answer due at 11400, that deadline has moved to 13500.
    lastTick_ = now;
    for (auto& [address, l] : links_) {
        if (l.due != 0 && now > l.due)
            overdue.push_back(address);
        else if (l.due == 0 && now >= l.nextPing && l.socket->state() == QAbstractSocket::ConnectedState)
            sendPing(l, now);
    }
    // Ended after the walk, since drop erases from links_ and lost_ may change it as well.
    for (const std::string& a : overdue) {
        const auto it = links_.find(a);
        if (it == links_.end())
            continue;
        drop(it);
        lost_(a, true);
    }
}

}  // namespace velmaro
