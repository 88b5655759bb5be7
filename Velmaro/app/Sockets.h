#pragma once
// The hub's TCP socket layer over QtNetwork, on one thread. Each accepted
// connection runs on its raw descriptor with QSocketNotifier and
// non-blocking recv/send; queued output of all receivers is written once per
// event-loop turn.
#include "Velmaro/core/Hub.h"

#include <QObject>
#include <QTcpServer>

#include <cstdint>
#include <unordered_set>
#include <vector>

struct sockaddr_in;
class QSocketNotifier;
class QTimer;

namespace velmaro {

// The adapter of one connection. Its TInternerClient is owned by the Hub;
// that client's Beendet flag marks the end here too.
class Verbindung : public QObject {
public:
    explicit Verbindung(int f) : fd(f) {}

    int fd;                            // -1 once closed
    TInternerClient* client = nullptr; // null once released
    QSocketNotifier* lesen = nullptr;
    QSocketNotifier* schreiben = nullptr;  // created on the first full send buffer
    bool vorgemerkt = false;  // in the list of connections to write out
};

class SystemUhr final : public Uhr {
public:
    std::int64_t jetztMs() const override;
};

// Owns the Hub and every connection adapter; carries out the hub's Transport.
class Verbindungen : public QObject, public Transport {
    Q_OBJECT
public:
    explicit Verbindungen(ProtokollSenke& log, QObject* parent = nullptr);
    // Closes the remaining connections without disconnect handling.
    ~Verbindungen() override;

    Hub& hub() { return hub_; }

    // Takes over an accepted descriptor of the old or new format.
    void annehmen(int fd, const sockaddr_in& peer, telegram::Format format);

    void ausgabeWartet(TInternerClient& c) override;
    void abbrechen(TInternerClient& c) override;

private:
    void lesen(Verbindung* v);
    void schreiben(Verbindung* v);
    void schreibeAlle();
    // Sending to v failed for good; the read side ends it.
    void ausgabeVerloren(Verbindung* v);
    // The peer closed or reset, or reading failed: Hub::ClientBeendet, then close.
    void beende(Verbindung* v);
    // Closes v's socket (with a reset when asked) and releases v in a later event.
    void schliessen(Verbindung* v, bool zuruecksetzen);
    void freigeben(Verbindung* v);

    SystemUhr uhr_;
    Hub hub_;
    std::unordered_set<Verbindung*> alle_;
    std::vector<Verbindung*> vorgemerkt_;
    std::vector<Verbindung*> inArbeit_;
    bool schreibenGeplant_ = false;
    QTimer* nachzuegler_;  // writes out in loops that never wait
    char puffer_[64 * 1024];
};

// One TCP listener on every local IPv4 address. QTcpServer binds and listens;
// the descriptors are taken with accept4 here, because QTcpServer (Qt 6.4)
// keeps the first error of its socket engine: after one EAGAIN it treats
// EMFILE as temporary and spins on the readable listener. Accept failures
// are logged at most once per second, and accepting resumes as soon as it can.
class Lauscher : public QTcpServer {
    Q_OBJECT
public:
    Lauscher(Verbindungen& verbindungen, telegram::Format format, QObject* parent = nullptr);
    ~Lauscher() override;
    // Empty on success, else the failing operation and the system's reason.
    QString starte(quint16 port);

private:
    void annehmen();
    void annahmeFehler(int fehler);

    Verbindungen& verbindungen_;
    telegram::Format format_;
    QSocketNotifier* bereit_ = nullptr;
    QTimer* wieder_;
    std::int64_t letzteMeldungMs_ = 0;
    bool gemeldet_ = false;
};

// Raises the soft limit of open descriptors to the hard limit.
void hebeDateiGrenze();

}  // namespace velmaro
