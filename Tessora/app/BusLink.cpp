#include "Tessora/app/BusLink.h"

#include "Tessora/app/Sicher.h"
#include "telegram/Discovery.h"
#include "telegram/Telegramm.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <array>
#include <string>

namespace tessora {

namespace dis = telegram::discovery;

int WinsockFehler(QAbstractSocket::SocketError e)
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

BusLink::BusLink(QObject* parent)
    : QObject(parent),
      ConnectTimer(new QTimer(this)),
      UDP(new QUdpSocket(this)),
      ZLVBusClient(new QTcpSocket(this)),
      puffer_([this](const ZLVFelder& f) {
          if (empfang_)
              empfang_(f);
      })
{
    ConnectTimer->setInterval(dis::StationIntervallMs);
    connect(ConnectTimer, &QTimer::timeout, this, [this] { Sicher([this] { ConnectTimerTimer(); }); });
    connect(UDP, &QUdpSocket::readyRead, this, [this] { Sicher([this] { UDPDataAvailable(); }); });
    connect(ZLVBusClient, &QTcpSocket::connected, this,
            [this] { Sicher([this] { ZLVBusClientSessionConnected(); }); });
    connect(ZLVBusClient, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { Sicher([this, e] { ZLVBusClientError(e); }); });
    // A broken connection may end without `disconnected`; the state always tells.
    connect(ZLVBusClient, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::UnconnectedState)
            Sicher([this] { ZLVBusClientSessionClosed(); });
    });
    connect(ZLVBusClient, &QTcpSocket::readyRead, this,
            [this] { Sicher([this] { ZLVBusClientDataAvailable(); }); });
}

BusLink::~BusLink()
{
    // No signals into a half-destroyed link.
    ZLVBusClient->disconnect(this);
    UDP->disconnect(this);
}

void BusLink::setEmpfang(Empfang empfang) { empfang_ = std::move(empfang); }

void BusLink::start() { ConnectTimer->start(); }

void BusLink::ConnectTimerTimer()
{
    if (zustand_ == Zustand::Verbunden)
        return;
    // Safety net: an attempt that ended without reporting must not block the search.
    if (zustand_ == Zustand::Verbinden && ZLVBusClient->state() == QAbstractSocket::UnconnectedState)
        zustand_ = Zustand::Suchen;
    // Bound once, on the first tick, and kept: replies to every later query
    // reach the same port. A failed bind is retried on the next tick.
    if (UDP->state() != QAbstractSocket::BoundState && !UDP->bind(QHostAddress::AnyIPv4, 0))
        return;
    // A query that cannot go out is dropped, never sent later.
    UDP->writeDatagram(dis::Query.data(), static_cast<qint64>(dis::Query.size()), QHostAddress::Broadcast,
                       telegram::DiscoveryPortNr);
}

void BusLink::UDPDataAvailable()
{
    std::array<char, dis::MaxDaten> puffer;
    // Bounded per notification; the socket reports again while more is waiting.
    for (int i = 0; i < 64 && UDP->hasPendingDatagrams(); ++i) {
        const qint64 groesse = UDP->pendingDatagramSize();
        QHostAddress von;
        const qint64 n = UDP->readDatagram(puffer.data(), static_cast<qint64>(puffer.size()), &von);
        // Longer datagrams fail to be received at all, like a short receive buffer.
        if (n < 0 || groesse < 0 || groesse > static_cast<qint64>(dis::MaxDaten))
            continue;
        Sicher([&] { nimmAntwort(dis::Text(std::string_view(puffer.data(), static_cast<std::size_t>(n))), von); });
    }
}

void BusLink::nimmAntwort(std::string_view text, const QHostAddress& von)
{
    if (!dis::IstReply(text))
        return;
    const long port = dis::ReplyPort(text);
    if (zustand_ == Zustand::Verbunden)
        return;
    bool ok = false;
    const QHostAddress adresse(von.toIPv4Address(&ok));
    setzeStatus(QStringLiteral("Server: %1:%2").arg(ok ? adresse.toString() : von.toString()).arg(port));
    // During an attempt the first one goes on; the reply only showed itself.
    if (zustand_ == Zustand::Verbinden)
        return;
    // An attempt that cannot even start leaves the link searching, so the next
    // reply gets its chance.
    if (!ok || !dis::IstPort(port))
        return;
    if (ZLVBusClient->state() != QAbstractSocket::UnconnectedState)
        ZLVBusClient->abort();
    zustand_ = Zustand::Verbinden;
    ZLVBusClient->connectToHost(adresse, static_cast<quint16>(port));
}

void BusLink::ZLVBusClientSessionConnected()
{
    if (zustand_ != Zustand::Verbinden)
        return;
    zustand_ = Zustand::Verbunden;
    ZLVBusClient->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // The tail of the last connection's unfinished line is not part of this one.
    puffer_.neueVerbindung();
    std::string id(telegram::StationKennung);
    id.append(telegram::CRLF);
    ZLVBusClient->write(id.data(), static_cast<qint64>(id.size()));
    emit verbunden();
}

void BusLink::ZLVBusClientError(QAbstractSocket::SocketError e)
{
    // A connection that ends later shows nothing; only a failed attempt does.
    if (zustand_ != Zustand::Verbinden)
        return;
    zustand_ = Zustand::Suchen;
    setzeStatus(QStringLiteral("Can't connect, error #%1").arg(WinsockFehler(e)));
    emit getrennt();
}

void BusLink::ZLVBusClientSessionClosed()
{
    if (zustand_ != Zustand::Verbunden)
        return;
    // Complete lines that came with the close still count.
    ZLVBusClientDataAvailable();
    zustand_ = Zustand::Suchen;
    emit getrennt();
}

void BusLink::ZLVBusClientDataAvailable()
{
    if (zustand_ != Zustand::Verbunden)
        return;
    const QByteArray daten = ZLVBusClient->readAll();
    if (!daten.isEmpty())
        puffer_.empfange(std::string_view(daten.constData(), static_cast<std::size_t>(daten.size())));
}

void BusLink::SendeZLV(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    if (zustand_ != Zustand::Verbunden)
        return;
    const std::string zeile = ZLVZeile(Typ, ZugNr, Adresse);
    ZLVBusClient->write(zeile.data(), static_cast<qint64>(zeile.size()));
}

void BusLink::setzeStatus(const QString& text)
{
    status_ = text;
    emit statusGeaendert(status_);
}

}  // namespace tessora
