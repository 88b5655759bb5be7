// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/HubService.h"

#include "Velmaro/app/HubLinks.h"
#include "Velmaro/app/Listener.h"
#include "Velmaro/app/SocketLayer.h"
#include "common/DatagramReader.h"
#include "common/Guard.h"
#include "telegram/Discovery.h"
#include "telegram/Telegram.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

#include <exception>
#include <string>
#include <vector>

namespace velmaro {

namespace discovery = telegram::discovery;

namespace {

// This machine's IPv4 addresses: replies from them are this hub's own.
std::vector<std::string> ownAddresses()
{
    std::vector<std::string> own;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            own.push_back(a.toString().toStdString());
    return own;
}

}  // namespace

HubService::HubService(LogSink& log, QObject* parent, bool standby)
    : QObject(parent),
      log_(log),
      hub_(log, clock_),
      sockets_(std::make_unique<SocketLayer>(hub_)),
      role_(standby)
{
    listenerAlt_ = new Listener(*sockets_, hub_, telegram::Format::Old, this);
    listenerNeu_ = new Listener(*sockets_, hub_, telegram::Format::New, this);
    responder_ = new QUdpSocket(this);
    connect(responder_, &QUdpSocket::readyRead, this, &HubService::readResponder);
    UDPSuche = new QUdpSocket(this);
    connect(UDPSuche, &QUdpSocket::readyRead, this, &HubService::readWatch);
    timer_ = new QTimer(this);
    timer_->setInterval(discovery::WatchIntervalMs);
    connect(timer_, &QTimer::timeout, this, &HubService::runWatchCycle);
    timer_->start();
    if (standby) {
        // The links fail silently, as the watch does.
        links_ = new HubLinks(
            [this](const std::string& a, PeerKind k) {
                common::guard(common::DropFailure, [&] { roleEvent(role_.linkAnswered(a, k)); });
            },
            [this](const std::string& a, bool unanswered) {
                common::guard(common::DropFailure, [&] { roleEvent(role_.linkLost(a, unanswered)); });
            },
            this);
        hub_.setRoleAnswer(spare::PongSilent);
    }
}

HubService::~HubService()
{
    // The links report into the role: gone before it.
    delete links_;
    // Listeners first: nothing may hand over a connection once the layer is
    // gone; the layer before the core it feeds.
    delete listenerAlt_;
    delete listenerNeu_;
    // Every client ends as "hub stopping" while the core and its observer
    // (the archive, owned by the runtime) are still there.
    sockets_->stop();
    sockets_.reset();
}

Hub& HubService::hub() { return hub_; }

const DuplicateHubWatch& HubService::watch() const { return watch_; }

std::string HubService::role() const { return role_.name(); }

bool HubService::answers() const { return role_.answers(); }

bool HubService::standbyMode() const { return role_.standbyMode(); }

bool HubService::StarteServer(QString* error)
{
    QString f = listenerAlt_->start(telegram::PortAltNr);
    if (f.isEmpty())
        f = listenerNeu_->start(telegram::PortNeuNr);
    // No address sharing: a second hub on this machine must fail here.
    if (f.isEmpty()
        && !responder_->bind(QHostAddress::AnyIPv4, telegram::DiscoveryPortNr, QAbstractSocket::DontShareAddress))
        f = QStringLiteral("bind UDP 0.0.0.0:%1: %2").arg(telegram::DiscoveryPortNr).arg(responder_->errorString());
    if (!f.isEmpty()) {
        if (error)
            *error = f;
        return false;
    }
    runWatchCycle();
    return true;
}

std::string HubService::unbound() const
{
    if (!listenerAlt_->isListening())
        return "TCP " + std::to_string(telegram::PortAltNr);
    if (!listenerNeu_->isListening())
        return "TCP " + std::to_string(telegram::PortNeuNr);
    if (responder_->state() != QAbstractSocket::BoundState)
        return "UDP " + std::to_string(telegram::DiscoveryPortNr);
    return {};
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
            const discovery::ResponderAnswer a = discovery::respond(
                d.payload, d.payload.size(), d.sender.toString().toStdString(), d.senderPort, telegram::PortNeu);
            // A standby is silent, so that stations find only the active hub.
            if (a.action == discovery::ResponderAnswer::Action::Answer && role_.answers())
                responder_->writeDatagram(a.data.data(), static_cast<qint64>(a.data.size()), d.sender, d.senderPort);
            else if (a.action == discovery::ResponderAnswer::Action::Log)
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
        // Clients of a hub that steps back search again and find the one that
        // stays. The next cycle ends those as well that had its last reply
        // in hand and connected just after.
        if (sweepClients_ && !role_.answers())
            sockets_->endAll();
        sweepClients_ = false;
        // Decided before this cycle's query goes out, so that its replies show the new role.
        if (querySent_ && role_.standbyMode()) {
            std::vector<HubReply> replies;
            const auto& addresses = watch_.answeredLastCycle();
            const auto& ports = watch_.portsLastCycle();
            for (std::size_t i = 0; i < addresses.size() && i < ports.size(); ++i)
                replies.push_back({addresses[i], ports[i]});
            roleEvent(role_.cycle(replies, ownAddresses()));
        }
        querySent_ = false;
        if (UDPSuche->state() != QAbstractSocket::BoundState)
            UDPSuche->bind(QHostAddress::AnyIPv4, 0);
        if (UDPSuche->state() == QAbstractSocket::BoundState)
            querySent_ = UDPSuche->writeDatagram(discovery::Query.data(), static_cast<qint64>(discovery::Query.size()),
                                                 QHostAddress(QHostAddress::Broadcast), telegram::DiscoveryPortNr)
                         >= 0;
    });
    emit watchCycleDone();
}

void HubService::roleEvent(bool changed)
{
    if (!links_)
        return;
    for (const std::string& a : role_.takeClose())
        links_->close(a);
    for (const HubReply& r : role_.takeOpen())
        links_->open(r);
    if (!changed)
        return;
    hub_.setRoleAnswer(role_.answers() ? spare::PongAnswering : spare::PongSilent);
    if (!role_.answers()) {
        // Swept again at the next cycle (see runWatchCycle).
        sockets_->endAll();
        sweepClients_ = true;
    }
    emit roleChanged();
}

}  // namespace velmaro
