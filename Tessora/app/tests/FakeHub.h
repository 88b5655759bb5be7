// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stand-in hub for bus-link tests: answers discovery queries on UDP 57111
// the way a test wants, and a TCP listener that records what arrives.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace testhub {

struct Query {
    QByteArray data;
    QHostAddress from;
    quint16 fromPort = 0;
    QHostAddress to;  // null when the system does not tell
};

class FakeDiscovery {
public:
    FakeDiscovery();
    bool bound() const { return udp_.state() == QAbstractSocket::BoundState; }

    // Called for each query; by default nothing is answered.
    void setOnQuery(std::function<void(const Query&)> onQuery) { onQuery_ = std::move(onQuery); }
    void answer(const Query& a, const QByteArray& text);

    // Every query received so far, in order.
    const std::vector<Query>& queries() const { return queries_; }

private:
    QUdpSocket udp_;
    std::function<void(const Query&)> onQuery_;
    std::vector<Query> queries_;
};

struct Connection {
    QTcpSocket* socket = nullptr;
    QByteArray received;
    bool closed = false;
};

class FakeListener {
public:
    // port 0: any free port
    explicit FakeListener(quint16 port = 0);
    // Takes over a listening socket made elsewhere (e.g. with a tiny backlog).
    struct TakeOver {
        qintptr fd;
    };
    explicit FakeListener(TakeOver listening);
    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QTcpServer& server() { return server_; }

    // Every connection accepted so far, in order.
    std::deque<Connection>& connections() { return connections_; }
    const std::deque<Connection>& connections() const { return connections_; }

private:
    void accept();
    // Declared before the server: the server's sockets report their close to
    // these records while the server is destroyed.
    std::deque<Connection> connections_;
    QTcpServer server_;
};

// Waits until cond holds, handling events meanwhile; false after `ms`.
bool waitFor(const std::function<bool()>& cond, int ms);

// A TCP port that nothing listens on right now.
quint16 freePort();

}  // namespace testhub
