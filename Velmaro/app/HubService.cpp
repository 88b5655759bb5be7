#include "HubService.h"

#include "Listener.h"
#include "SocketLayer.h"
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
std::string dottedAddress(const QHostAddress& a)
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
void forEachDatagram(QUdpSocket& s, Fn&& fn)
{
    char buffer[dsc::MaxDaten + 1];
    while (s.hasPendingDatagrams()) {
        const qint64 size = s.pendingDatagramSize();
        QHostAddress from;
        quint16 port = 0;
        const qint64 n = s.readDatagram(buffer, sizeof buffer, &from, &port);
        if (n < 0)
            break;  // a failed receive is dropped
        const std::size_t real = size > n ? static_cast<std::size_t>(size) : static_cast<std::size_t>(n);
        fn(std::string_view(buffer, static_cast<std::size_t>(n)), real, from, port);
    }
}

}  // namespace

HubService::HubService(LogSink& log, QObject* parent)
    : QObject(parent), log_(log), sockets_(std::make_unique<SocketLayer>(log))
{
    listenerAlt_ = new Listener(*sockets_, telegram::Format::Alt, this);
    listenerNeu_ = new Listener(*sockets_, telegram::Format::Neu, this);
    responder_ = new QUdpSocket(this);
    connect(responder_, &QUdpSocket::readyRead, this, &HubService::readResponder);
    UDPSuche = new QUdpSocket(this);
    connect(UDPSuche, &QUdpSocket::readyRead, this, &HubService::readWatch);
    timer_ = new QTimer(this);
    timer_->setInterval(dsc::WatchIntervallMs);
    connect(timer_, &QTimer::timeout, this, &HubService::runWatchCycle);
    timer_->start();
}

HubService::~HubService()
{
    // Listeners first: nothing may hand over a connection once the layer is gone.
    delete listenerAlt_;
    delete listenerNeu_;
    sockets_.reset();
}

Hub& HubService::hub()
{
    return sockets_->hub();
}

const dsc::Watch& HubService::watch() const
{
    return watch_;
}

bool HubService::StarteServer(QString* error)
{
    QString f = listenerAlt_->start(telegram::PortAltNr);
    if (f.isEmpty())
        f = listenerNeu_->start(telegram::PortNeuNr);
    // No address sharing: a second hub on this machine must fail here.
    if (f.isEmpty() &&
        !responder_->bind(QHostAddress::AnyIPv4, telegram::DiscoveryPortNr, QAbstractSocket::DontShareAddress))
        f = QStringLiteral("bind UDP 0.0.0.0:%1: %2").arg(telegram::DiscoveryPortNr).arg(responder_->errorString());
    if (!f.isEmpty()) {
        if (error)
            *error = f;
        return false;
    }
    runWatchCycle();
    return true;
}

void HubService::readResponder()
{
    forEachDatagram(*responder_, [this](std::string_view data, std::size_t size, const QHostAddress& from,
                                        quint16 port) {
        try {
            const dsc::ResponderAntwort a = dsc::Responder(data, size, dottedAddress(from), port, telegram::PortNeu);
            if (a.art == dsc::ResponderAntwort::Art::Antworten)
                responder_->writeDatagram(a.daten.data(), static_cast<qint64>(a.daten.size()), from, port);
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

void HubService::readWatch()
{
    try {
        forEachDatagram(*UDPSuche, [this](std::string_view data, std::size_t size, const QHostAddress& from,
                                          quint16) { watch_.datagramm(data, size, dottedAddress(from)); });
    } catch (...) {
        // The watch fails silently.
    }
}

void HubService::runWatchCycle()
{
    try {
        watch_.zyklus();
        if (UDPSuche->state() != QAbstractSocket::BoundState)
            UDPSuche->bind(QHostAddress::AnyIPv4, 0);
        if (UDPSuche->state() == QAbstractSocket::BoundState)
            UDPSuche->writeDatagram(dsc::Query.data(), static_cast<qint64>(dsc::Query.size()),
                                    QHostAddress(QHostAddress::Broadcast), telegram::DiscoveryPortNr);
    } catch (...) {
        // The watch fails silently.
    }
    emit watchCycleDone();
}

}  // namespace velmaro
