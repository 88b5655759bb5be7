#include "Sockets.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <typeinfo>

#include <cxxabi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmaro {

namespace {

// Pending connections the kernel keeps per listener (capped by somaxconn);
// a burst of connects is then accepted at once instead of being refused.
constexpr int Rueckstau = 4096;
constexpr int WiederholungMs = 100;
constexpr qint64 MeldeAbstandMs = 1000;

void schliesse(int fd)
{
    // Linux releases the descriptor even when close reports EINTR.
    ::close(fd);
}

// The class name of a failure, for the log line.
std::string klasseVon(const std::exception& e)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string r = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    return r;
}

}  // namespace

std::int64_t SystemUhr::jetztMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

Verbindungen::Verbindungen(ProtokollSenke& log, QObject* parent)
    : QObject(parent), hub_(*this, log, uhr_), nachzuegler_(new QTimer(this))
{
    // Queued output goes out when the loop is about to wait again: once per
    // turn, and without a posted event, whose wake-up costs system calls per
    // telegram at low rates. The zero timer covers loops that never get
    // there (posted events keep coming, or processEvents without waiting).
    nachzuegler_->setSingleShot(true);
    nachzuegler_->setInterval(0);
    connect(nachzuegler_, &QTimer::timeout, this, &Verbindungen::schreibeAlle);
    if (auto* d = QAbstractEventDispatcher::instance(thread()))
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &Verbindungen::schreibeAlle);
}

Verbindungen::~Verbindungen()
{
    // Program end: connections close without disconnect lines; pending
    // releases die with this object (their queued calls are dropped).
    for (Verbindung* v : alle_) {
        if (v->fd >= 0)
            schliesse(v->fd);
        v->fd = -1;
        delete v;
    }
    alle_.clear();
}

void Verbindungen::annehmen(int fd, const sockaddr_in& peer, telegram::Format format)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const int eins = 1;
    // Output is already gathered per event-loop turn; Nagle would only add delay.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);

    auto* v = new Verbindung(fd);
    v->lesen = new QSocketNotifier(fd, QSocketNotifier::Read, v);
    connect(v->lesen, &QSocketNotifier::activated, this, [this, v] { lesen(v); });
    alle_.insert(v);
    try {
        v->client = &hub_.ClientConnect(format, text, ntohs(peer.sin_port), v);
    } catch (...) {
        alle_.erase(v);
        v->lesen->setEnabled(false);
        schliesse(fd);
        delete v;
        throw;
    }
}

void Verbindungen::lesen(Verbindung* v)
{
    if (!v->client || v->client->Beendet)
        return;
    // One read per readiness event; more data raises the notifier again.
    const ssize_t n = ::recv(v->fd, puffer_, sizeof puffer_, MSG_DONTWAIT);
    if (n > 0) {
        try {
            hub_.ClientDataAvailable(*v->client, std::string_view(puffer_, static_cast<std::size_t>(n)));
        } catch (...) {
            // A failure inside a telegram's handling neither closes the
            // connection nor stops the hub.
        }
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    beende(v);  // EOF after all data, reset or error
}

void Verbindungen::ausgabeWartet(TInternerClient& c)
{
    auto* v = static_cast<Verbindung*>(c.handle);
    if (!v || c.AusgangZu || v->vorgemerkt || (v->schreiben && v->schreiben->isEnabled()))
        return;
    v->vorgemerkt = true;
    vorgemerkt_.push_back(v);
    if (!schreibenGeplant_) {
        // Runs after the socket events of this loop turn, so each receiver
        // gets one send for everything queued to it meanwhile.
        schreibenGeplant_ = true;
        nachzuegler_->start();
    }
}

void Verbindungen::schreibeAlle()
{
    if (!schreibenGeplant_)
        return;  // every turn calls this; usually nothing waits
    schreibenGeplant_ = false;
    nachzuegler_->stop();
    inArbeit_.swap(vorgemerkt_);
    for (Verbindung* v : inArbeit_) {
        if (!v->vorgemerkt)
            continue;
        v->vorgemerkt = false;
        schreiben(v);
    }
    inArbeit_.clear();
}

void Verbindungen::schreiben(Verbindung* v)
{
    if (!v->client || v->client->AusgangZu)
        return;
    TInternerClient& c = *v->client;
    const std::size_t wartend = c.wartend();
    ssize_t n = 0;
    if (wartend > 0) {
        do
            n = ::send(v->fd, c.Ausgang.data() + c.AusgangPos, wartend, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ausgabeVerloren(v);  // ECONNRESET, EPIPE...
            return;
        }
        if (n > 0)
            c.geschrieben(static_cast<std::size_t>(n));
    }
    // A short write means the kernel's buffer is full: wait until it drains.
    const bool rest = c.wartend() > 0;
    if (rest && !v->schreiben) {
        v->schreiben = new QSocketNotifier(v->fd, QSocketNotifier::Write, v);
        connect(v->schreiben, &QSocketNotifier::activated, this, [this, v] { schreiben(v); });
    } else if (v->schreiben && v->schreiben->isEnabled() != rest) {
        v->schreiben->setEnabled(rest);
    }
}

void Verbindungen::ausgabeVerloren(Verbindung* v)
{
    // The peer may have sent its last telegrams just before the reset. The
    // kernel hands over what is queued before it reports the end, so reading
    // goes on and ends the connection; only sending stops here.
    hub_.AusgangBeendet(*v->client);
    if (v->schreiben)
        v->schreiben->setEnabled(false);
    // The read side reports the end only once the kernel knows of it, as after
    // a reset or a timeout; for anything else end now rather than never.
    pollfd p{v->fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        beende(v);
}

void Verbindungen::abbrechen(TInternerClient& c)
{
    // The hub has ended c already.
    if (auto* v = static_cast<Verbindung*>(c.handle))
        schliessen(v, true);
}

void Verbindungen::beende(Verbindung* v)
{
    if (v->client->Beendet)
        return;
    hub_.ClientBeendet(*v->client);
    schliessen(v, false);
}

void Verbindungen::schliessen(Verbindung* v, bool zuruecksetzen)
{
    if (v->fd < 0)
        return;
    v->lesen->setEnabled(false);
    if (v->schreiben)
        v->schreiben->setEnabled(false);
    if (zuruecksetzen) {
        // The kernel drops what is still buffered for the peer.
        const linger sofort{1, 0};
        ::setsockopt(v->fd, SOL_SOCKET, SO_LINGER, &sofort, sizeof sofort);
    }
    schliesse(v->fd);
    v->fd = -1;
    if (v->vorgemerkt) {
        v->vorgemerkt = false;
        vorgemerkt_.erase(std::remove(vorgemerkt_.begin(), vorgemerkt_.end(), v), vorgemerkt_.end());
    }
    // The release runs in an event of its own, never in the one that noticed the end.
    QMetaObject::invokeMethod(this, [this, v] { freigeben(v); }, Qt::QueuedConnection);
}

void Verbindungen::freigeben(Verbindung* v)
{
    alle_.erase(v);
    try {
        hub_.ClientDisconnect(*v->client);
    } catch (const std::exception& e) {
        try {
            hub_.ServerBgException(klasseVon(e), e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    v->client = nullptr;
    v->deleteLater();
}

Lauscher::Lauscher(Verbindungen& verbindungen, telegram::Format format, QObject* parent)
    : QTcpServer(parent), verbindungen_(verbindungen), format_(format), wieder_(new QTimer(this))
{
    setListenBacklogSize(Rueckstau);
    wieder_->setSingleShot(true);
    connect(wieder_, &QTimer::timeout, this, [this] {
        if (bereit_)
            bereit_->setEnabled(true);
    });
}

Lauscher::~Lauscher()
{
    delete bereit_;  // before QTcpServer closes the descriptor it watches
}

QString Lauscher::starte(quint16 port)
{
    if (!listen(QHostAddress::AnyIPv4, port))
        return QStringLiteral("listen on 0.0.0.0:%1: %2").arg(port).arg(errorString());
    pauseAccepting();  // from here on the descriptors are taken below
    bereit_ = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(bereit_, &QSocketNotifier::activated, this, &Lauscher::annehmen);
    return {};
}

void Lauscher::annehmen()
{
    // A burst is taken at once, with a bound so other events get their turn.
    for (int i = 0; i < 1024; ++i) {
        sockaddr_in peer{};
        socklen_t laenge = sizeof peer;
        const int fd = ::accept4(static_cast<int>(socketDescriptor()), reinterpret_cast<sockaddr*>(&peer), &laenge,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK)
                return;
            // These concern one connection only (Linux passes pending
            // network errors on to accept): take the next.
            if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == ENOPROTOOPT || e == EHOSTDOWN ||
                e == ENONET || e == EHOSTUNREACH || e == ENETDOWN || e == ENETUNREACH || e == ETIMEDOUT)
                continue;
            annahmeFehler(e);  // out of descriptors or memory, or worse
            return;
        }
        try {
            verbindungen_.annehmen(fd, peer, format_);
        } catch (const std::exception& e) {
            try {
                verbindungen_.hub().ServerBgException(klasseVon(e), e.what());
            } catch (...) {
            }
        } catch (...) {
        }
    }
}

void Lauscher::annahmeFehler(int fehler)
{
    // Out of descriptors or memory the connection stays queued in the
    // kernel: pause, retry shortly instead of spinning, log once a second.
    bereit_->setEnabled(false);
    wieder_->start(WiederholungMs);
    try {
        const std::int64_t jetzt = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
        if (gemeldet_ && jetzt - letzteMeldungMs_ < MeldeAbstandMs)
            return;
        gemeldet_ = true;
        letzteMeldungMs_ = jetzt;
        const std::string meldung =
            "accept on 0.0.0.0:" + std::to_string(serverPort()) + ": " + std::strerror(fehler);
        verbindungen_.hub().ServerBgException("ESocketException", meldung);
    } catch (...) {
    }
}

void hebeDateiGrenze()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == r.rlim_max)
        return;
    rlim_t ziel = r.rlim_max;
    if (ziel == RLIM_INFINITY) {
        // The kernel takes no more than fs.nr_open for this limit.
        unsigned long nrOpen = 0;
        std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
        if (nrOpen == 0 || nrOpen <= r.rlim_cur)
            return;
        ziel = nrOpen;
    }
    r.rlim_cur = ziel;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace velmaro
