// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tessora/app/BusLink.h"

#include "common/DatagramReader.h"
#include "common/Guard.h"
#include "telegram/Discovery.h"
#include "telegram/Telegram.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <string>

namespace tessora {

namespace discovery = telegram::discovery;

int winsockError(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return 10061;  // WSAECONNREFUSED
    case QAbstractSocket::SocketTimeoutError:
        return 10060;  // WSAETIMEDOUT
    case QAbstractSocket::NetworkError:
        return 10065;  // WSAEHOSTUNREACH; Qt folds net and host unreachable together
    case QAbstractSocket::RemoteHostClosedError:
        return 10054;  // WSAECONNRESET
    case QAbstractSocket::HostNotFoundError:
        return 11001;  // WSAHOST_NOT_FOUND
    case QAbstractSocket::SocketAccessError:
        return 10013;  // WSAEACCES
    case QAbstractSocket::SocketResourceError:
        return 10055;  // WSAENOBUFS
    case QAbstractSocket::AddressInUseError:
        return 10048;  // WSAEADDRINUSE
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;  // WSAEADDRNOTAVAIL
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10047;  // WSAEAFNOSUPPORT
    default:
        return 10022;  // WSAEINVAL: anything Winsock has no closer word for
    }
}

BusLink::BusLink(Ticks ticks, QObject* parent)
    : QObject(parent),
      ConnectTimer(new QTimer(this)),
      UDP(new QUdpSocket(this)),
      ZLVBusClient(new QTcpSocket(this)),
      ticks_(ticks),
      lines_([this](const telegram::ZlvFields& f) {
          if (receiver_)
              receiver_(f);
      })
{
    ConnectTimer->setInterval(discovery::StationIntervalMs);
    connect(ConnectTimer, &QTimer::timeout, this, [this] { tick(); });
    // Failures are dropped: the station shows only what the link reports.
    const auto drop = common::DropFailure;
    connect(UDP, &QUdpSocket::readyRead, this, common::guarded(drop, [this] { UDPDataAvailable(); }));
    connect(ZLVBusClient, &QTcpSocket::connected, this,
            common::guarded(drop, [this] { ZLVBusClientSessionConnected(); }));
    connect(ZLVBusClient, &QTcpSocket::errorOccurred, this,
            common::guarded(drop, [this](QAbstractSocket::SocketError e) { ZLVBusClientError(e); }));
    // A broken connection may end without `disconnected`; the state always tells.
    connect(ZLVBusClient, &QTcpSocket::stateChanged, this,
            common::guarded(drop, [this](QAbstractSocket::SocketState s) {
                if (s == QAbstractSocket::UnconnectedState)
                    ZLVBusClientSessionClosed();
            }));
    connect(ZLVBusClient, &QTcpSocket::readyRead, this, common::guarded(drop, [this] { ZLVBusClientDataAvailable(); }));
}

BusLink::~BusLink()
{
    // No signals into a half-destroyed link.
    ZLVBusClient->disconnect(this);
    UDP->disconnect(this);
}

void BusLink::setReceiver(Receiver receiver) { receiver_ = std::move(receiver); }

void BusLink::setStationId(const StationId& id) { idLine_ = idLine(id); }

void BusLink::start()
{
    if (ticks_ == Ticks::Timer)
        ConnectTimer->start();
}

void BusLink::tick()
{
    common::guard(common::DropFailure, [this] { ConnectTimerTimer(); });
}

void BusLink::ConnectTimerTimer()
{
    if (state_ == State::Connected)
        return;
    // Safety net: an attempt that ended without reporting must not block the search.
    if (state_ == State::Connecting && ZLVBusClient->state() == QAbstractSocket::UnconnectedState)
        state_ = State::Searching;
    // Bound once, on the first tick, and kept: replies to every later query
    // reach the same port. A failed bind is retried on the next tick.
    if (UDP->state() != QAbstractSocket::BoundState && !UDP->bind(QHostAddress::AnyIPv4, 0))
        return;
    // A query that cannot go out is dropped, never sent later.
    UDP->writeDatagram(discovery::Query.data(), static_cast<qint64>(discovery::Query.size()), QHostAddress::Broadcast,
                       telegram::DiscoveryPortNr);
}

void BusLink::UDPDataAvailable()
{
    common::readDatagrams(*UDP, [this](const common::Datagram& d) {
        common::guard(common::DropFailure, [&] { takeReply(discovery::payloadText(d.payload), d.sender); });
    });
}

void BusLink::takeReply(std::string_view text, const QHostAddress& from)
{
    if (!discovery::isReply(text))
        return;
    const long port = discovery::replyPort(text);
    if (state_ == State::Connected)
        return;
    setStatus(QStringLiteral("Server: %1:%2").arg(from.toString()).arg(port));
    // During an attempt the first one goes on; the reply only showed itself.
    if (state_ == State::Connecting)
        return;
    // An attempt that cannot even start leaves the link searching, so the next
    // reply gets its chance.
    if (!discovery::isPort(port))
        return;
    if (ZLVBusClient->state() != QAbstractSocket::UnconnectedState)
        ZLVBusClient->abort();
    state_ = State::Connecting;
    ZLVBusClient->connectToHost(from, static_cast<quint16>(port));
}

void BusLink::ZLVBusClientSessionConnected()
{
    if (state_ != State::Connecting)
        return;
    state_ = State::Connected;
    ZLVBusClient->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // The tail of the last connection's unfinished line is not part of this one.
    lines_.newConnection();
    ZLVBusClient->write(idLine_.data(), static_cast<qint64>(idLine_.size()));
    emit connectedToHub();
}

void BusLink::ZLVBusClientError(QAbstractSocket::SocketError e)
{
    // A connection that ends later shows nothing; only a failed attempt does.
    if (state_ != State::Connecting)
        return;
    state_ = State::Searching;
    setStatus(QStringLiteral("Can't connect, error #%1").arg(winsockError(e)));
}

void BusLink::ZLVBusClientSessionClosed()
{
    if (state_ != State::Connected)
        return;
    // Complete lines that came with the close still count.
    ZLVBusClientDataAvailable();
    state_ = State::Searching;
    emit connectionLost();
}

void BusLink::ZLVBusClientDataAvailable()
{
    if (state_ != State::Connected)
        return;
    const QByteArray bytes = ZLVBusClient->readAll();
    if (!bytes.isEmpty())
        lines_.receive(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

bool BusLink::SendeZLV(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    // Nothing is kept for later: a telegram dropped now is lost.
    if (state_ != State::Connected)
        return false;
    const std::string line = telegram::zlvLine(Typ, ZugNr, Adresse);
    ZLVBusClient->write(line.data(), static_cast<qint64>(line.size()));
    return true;
}

void BusLink::setStatus(const QString& text)
{
    status_ = text;
    emit statusChanged(status_);
}

}  // namespace tessora
