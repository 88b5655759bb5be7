#include "Velmaro/app/HubService.h"

#include "Velmaro/app/Listener.h"
#include "Velmaro/app/SocketLayer.h"
#include "common/DatagramReader.h"
#include "common/Guard.h"
#include "telegram/Telegram.h"

#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include <exception>
#include <string>

namespace velmaro {

namespace dsc = telegram::discovery;

HubService::HubService(LogSink& log, QObject* parent)
    : QObject(parent), log_(log), sockets_(std::make_unique<SocketLayer>(log))
{
    listenerAlt_ = new Listener(*sockets_, telegram::Format::Old, this);
    listenerNeu_ = new Listener(*sockets_, telegram::Format::New, this);
    responder_ = new QUdpSocket(this);
    connect(responder_, &QUdpSocket::readyRead, this, &HubService::readResponder);
    UDPSuche = new QUdpSocket(this);
    connect(UDPSuche, &QUdpSocket::readyRead, this, &HubService::readWatch);
    timer_ = new QTimer(this);
    timer_->setInterval(dsc::WatchIntervalMs);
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
    // A failure is logged and the next datagram handled.
    const auto logFailure = [this](const std::exception* e) {
        if (e)
            log_.Protokoll(std::string("UDP-Fehler: ") + e->what());
    };
    common::readDatagrams(*responder_, [&](const common::Datagram& d) {
        common::guard(logFailure, [&] {
            const dsc::ResponderAnswer a = dsc::respond(d.payload, d.payload.size(), d.sender.toString().toStdString(),
                                                           d.senderPort, telegram::PortNeu);
            if (a.action == dsc::ResponderAnswer::Action::Answer)
                responder_->writeDatagram(a.data.data(), static_cast<qint64>(a.data.size()), d.sender, d.senderPort);
            else if (a.action == dsc::ResponderAnswer::Action::Log)
                log_.Protokoll(a.data);
        });
    });
}

void HubService::readWatch()
{
    // The watch fails silently.
    common::guard(common::DropFailure, [this] {
        common::readDatagrams(*UDPSuche, [this](const common::Datagram& d) {
            watch_.datagram(d.payload, d.payload.size(), d.sender.toString().toStdString());
        });
    });
}

void HubService::runWatchCycle()
{
    // The watch fails silently.
    common::guard(common::DropFailure, [this] {
        watch_.cycle();
        if (UDPSuche->state() != QAbstractSocket::BoundState)
            UDPSuche->bind(QHostAddress::AnyIPv4, 0);
        if (UDPSuche->state() == QAbstractSocket::BoundState)
            UDPSuche->writeDatagram(dsc::Query.data(), static_cast<qint64>(dsc::Query.size()),
                                    QHostAddress(QHostAddress::Broadcast), telegram::DiscoveryPortNr);
    });
    emit watchCycleDone();
}

}  // namespace velmaro
