#pragma once
// A stand-in hub for bus-link tests: answers discovery queries on UDP 57111
// the way a test wants, and a TCP listener that records what arrives.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace testhub {

struct Anfrage {
    QByteArray daten;
    QHostAddress von;
    quint16 vonPort = 0;
    QHostAddress an;  // null when the system does not tell
    qint64 ms = 0;    // since the hub was made
};

class Discovery {
public:
    Discovery();
    bool gebunden() const { return udp_.state() == QAbstractSocket::BoundState; }

    // Called for each query; by default nothing is answered.
    std::function<void(const Anfrage&)> beiAnfrage;
    void antworte(const Anfrage& a, const QByteArray& text);

    std::vector<Anfrage> anfragen;
    QElapsedTimer uhr;

private:
    QUdpSocket udp_;
};

struct Verbindung {
    QTcpSocket* socket = nullptr;
    QByteArray empfangen;
    bool getrennt = false;
};

class Gegenstelle {
public:
    // port 0: any free port
    explicit Gegenstelle(quint16 port = 0);
    // Takes over a listening socket made elsewhere (e.g. with a tiny backlog).
    struct Uebernimm {
        qintptr fd;
    };
    explicit Gegenstelle(Uebernimm lauschend);
    bool lauscht() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QTcpServer& server() { return server_; }

    std::deque<Verbindung> verbindungen;

private:
    void annehmen();
    QTcpServer server_;
};

// Waits until cond holds, handling events meanwhile; false after `ms`.
bool warte(const std::function<bool()>& cond, int ms);

// A TCP port that nothing listens on right now.
quint16 freierPort();

}  // namespace testhub
