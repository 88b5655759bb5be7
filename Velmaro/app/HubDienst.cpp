/*
 * Ties the TCP layer to UDP discovery: the constructor creates sockets and timer, StarteServer
 * opens the fixed ports, and from then on the event loop drives everything. Two UDP sockets keep
 * the roles apart: responder_ answers or logs what arrives on the discovery port, while UDPSuche
 * broadcasts a query each cycle and feeds whatever comes back to watch_. Both read through
 * jedesDatagramm, and their handlers catch exceptions so that none escapes into Qt's event loop.
 */
#include "HubDienst.h"

#include "Sockets.h"
#include "telegram/Telegramm.h"

#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include <exception>
#include <string>

namespace velmaro {

namespace dsc = telegram::discovery;

namespace {

// Dotted IPv4 text, also for an address Qt holds in mapped form.
std::string punktAdresse(const QHostAddress& a)
{
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    if (!ok)
        return a.toString().toStdString();
    return std::to_string(v4 >> 24) + '.' + std::to_string((v4 >> 16) & 255) + '.' +
           std::to_string((v4 >> 8) & 255) + '.' + std::to_string(v4 & 255);
}

// Reads every waiting datagram of `s` and hands each to `fn(payload, size, sender, port)`.
// The buffer takes one byte more than a receiver keeps, so longer datagrams show as such.
template <class Fn>
void jedesDatagramm(QUdpSocket& s, Fn&& fn)
{
    char puffer[dsc::MaxDaten + 1];
    while (s.hasPendingDatagrams()) {
        const qint64 groesse = s.pendingDatagramSize();
        QHostAddress von;
        quint16 port = 0;
        const qint64 n = s.readDatagram(puffer, sizeof puffer, &von, &port);
        if (n < 0)
            break;  // a failed receive is dropped
        // readDatagram cuts at the buffer's end, so the size asked for beforehand wins when
        // larger: a datagram of MaxDaten + 500 bytes gives n = MaxDaten + 1 but echt = MaxDaten +
        // 500.
        const std::size_t echt = groesse > n ? static_cast<std::size_t>(groesse) : static_cast<std::size_t>(n);
        fn(std::string_view(puffer, static_cast<std::size_t>(n)), echt, von, port);
    }
}

}  // namespace

HubDienst::HubDienst(ProtokollSenke& log, QObject* parent)
    : QObject(parent), log_(log), verbindungen_(std::make_unique<Verbindungen>(log))
{
    lauscherAlt_ = new Lauscher(*verbindungen_, telegram::Format::Alt, this);
    lauscherNeu_ = new Lauscher(*verbindungen_, telegram::Format::Neu, this);
    responder_ = new QUdpSocket(this);
    connect(responder_, &QUdpSocket::readyRead, this, &HubDienst::responderLesen);
    UDPSuche = new QUdpSocket(this);
    connect(UDPSuche, &QUdpSocket::readyRead, this, &HubDienst::sucheLesen);
    timer_ = new QTimer(this);
    timer_->setInterval(dsc::WatchIntervallMs);
    connect(timer_, &QTimer::timeout, this, &HubDienst::watchZyklusAusfuehren);
    timer_->start();
}

// Deleting a child by hand also takes it off this object's child list, so QObject's destructor
// does not delete it again.
HubDienst::~HubDienst()
{
    // Listeners first: nothing may hand over a connection once the layer is gone.
    delete lauscherAlt_;
    delete lauscherNeu_;
    verbindungen_.reset();
}

Hub& HubDienst::hub()
{
    return verbindungen_->hub();
}

const dsc::Watch& HubDienst::watch() const
{
    return watch_;
}

bool HubDienst::StarteServer(QString* fehler)
{
    // An empty text means success; f keeps the first failure, and each later step runs only while
    // it is still empty.
    QString f = lauscherAlt_->starte(telegram::PortAltNr);
    if (f.isEmpty())
        f = lauscherNeu_->starte(telegram::PortNeuNr);
    // No address sharing: a second hub on this machine must fail here.
    if (f.isEmpty() &&
        !responder_->bind(QHostAddress::AnyIPv4, telegram::DiscoveryPortNr, QAbstractSocket::DontShareAddress))
        f = QStringLiteral("bind UDP 0.0.0.0:%1: %2").arg(telegram::DiscoveryPortNr).arg(responder_->errorString());
    if (!f.isEmpty()) {
        if (fehler)
            *fehler = f;
        return false;
    }
    watchZyklusAusfuehren();
    return true;
}

void HubDienst::responderLesen()
{
    jedesDatagramm(*responder_, [this](std::string_view daten, std::size_t groesse, const QHostAddress& von,
                                       quint16 port) {
        // Caught per datagram, so one bad query does not stop the loop from serving those behind
        // it. Logging has a try of its own because building or writing the message can throw too.
        try {
            const std::string absender = punktAdresse(von);
            const dsc::ResponderAntwort a = dsc::Responder(daten, groesse, absender, port, telegram::PortNeu);
            if (a.art == dsc::ResponderAntwort::Art::Antworten)
                responder_->writeDatagram(a.daten.data(), static_cast<qint64>(a.daten.size()), von, port);
            else if (a.art == dsc::ResponderAntwort::Art::Protokollieren)
                log_.Protokoll(a.daten);
        } catch (const std::exception& e) {
            try {
                log_.Protokoll(std::string("UDP-Fehler: ") + e.what());
            } catch (...) {
            }
        } catch (...) {
        }
    });
}

void HubDienst::sucheLesen()
{
    try {
        jedesDatagramm(*UDPSuche, [this](std::string_view daten, std::size_t groesse, const QHostAddress& von,
                                         quint16) { watch_.datagramm(daten, groesse, punktAdresse(von)); });
    } catch (...) {
        // The watch fails silently.
    }
}

void HubDienst::watchZyklusAusfuehren()
{
    try {
        // Runs before the query goes out, so replies to this query reach watch_ only after the new
        // cycle has begun.
        watch_.zyklus();
        // Port 0 lets the system pick a free port. Replies come back to it because the query
        // leaves from this same socket. A failed bind is tried again at the next cycle.
        if (UDPSuche->state() != QAbstractSocket::BoundState)
            UDPSuche->bind(QHostAddress::AnyIPv4, 0);
        if (UDPSuche->state() == QAbstractSocket::BoundState)
            UDPSuche->writeDatagram(dsc::Query.data(), static_cast<qint64>(dsc::Query.size()),
                                    QHostAddress(QHostAddress::Broadcast), telegram::DiscoveryPortNr);
    } catch (...) {
        // The watch fails silently.
    }
    // Outside the try, so listeners get the signal even after a failed cycle.
    emit watchZyklus();
}

}  // namespace velmaro
