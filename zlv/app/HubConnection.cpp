// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/HubConnection.h"

#include "telegram/Discovery.h"
#include "telegram/Telegram.h"
#include "zlv/app/EndProgram.h"
#include "zlv/app/HubSearch.h"
#include "zlv/core/Output.h"

#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

namespace zlv {

namespace {

// Keeps one TCP connection to a hub, found by search or given as a target, and reports its life
// through signals. state_ decides what each socket, timer or search event means, and events that
// do not fit it are ignored. start() leads through Searching or straight to Connecting, then
// Connected. With reconnect set, a failed attempt or a lost connection goes to Waiting and starts
// over after a pause; otherwise it ends in Idle. closeWhenSent() ends everything in an orderly
// way.
constexpr int ConnectMs = 5000;  // an unreachable host would otherwise take minutes
constexpr int PauseMs = telegram::discovery::StationIntervalMs;
constexpr int OnceSearchIntervalMs = 1000;

// Four significant digits without trailing zeros: 5000 gives "5 s" and 2500 gives "2.5 s".
QString secondsText(int ms) { return QString::number(ms / 1000.0, 'g', 4) + " s"; }

}  // namespace

// deadline_ limits both a search and a connection attempt, and its handler tells them apart by
// state_. pause_ has a fixed interval and is used between attempts.
HubConnection::HubConnection(Options o, QObject* parent)
    : QObject(parent),
      options_(std::move(o)),
      tcp_(new QTcpSocket(this)),
      deadline_(new QTimer(this)),
      pause_(new QTimer(this))
{
    deadline_->setSingleShot(true);
    pause_->setSingleShot(true);
    pause_->setInterval(PauseMs);

    connect(tcp_, &QTcpSocket::connected, this, common::guarded(EndProgram, [this] { onConnected(); }));
    connect(tcp_, &QTcpSocket::errorOccurred, this,
            common::guarded(EndProgram, [this](QAbstractSocket::SocketError) { onError(); }));
    connect(tcp_, &QTcpSocket::disconnected, this, common::guarded(EndProgram, [this] { onDisconnected(); }));
    connect(tcp_, &QTcpSocket::bytesWritten, this, common::guarded(EndProgram, [this](qint64) {
                if (state_ == State::Connected || state_ == State::Closing)
                    emit written();
            }));
    connect(tcp_, &QTcpSocket::readyRead, this, common::guarded(EndProgram, [this] {
                // Read before the state is checked, so bytes that arrive while closing are taken
                // from the socket and dropped.
                const QByteArray b = tcp_->readAll();
                if (state_ == State::Connected && !b.isEmpty())
                    emit data(b);
            }));
    connect(deadline_, &QTimer::timeout, this, common::guarded(EndProgram, [this] {
                if (state_ == State::Searching) {
                    searchDeadline();
                } else if (state_ == State::Connecting) {
                    attemptFailed("timed out");
                }
            }));
    connect(pause_, &QTimer::timeout, this, common::guarded(EndProgram, [this] {
                if (state_ != State::Waiting)
                    return;
                // Without a fixed target the hub is searched for again, so one that returns at
                // another address is still found.
                if (options_.target)
                    connectTo(QString::fromStdString(options_.target->host), options_.port);
                else
                    search();
            }));
}

void HubConnection::start()
{
    if (options_.target)
        connectTo(QString::fromStdString(options_.target->host), options_.port);
    else
        search();
}

bool HubConnection::isConnected() const { return state_ == State::Connected; }

// Bytes given while not connected are dropped, not queued for the next connection. That holds
// during Closing too, so nothing is added behind the last output.
void HubConnection::send(std::string_view bytes)
{
    if (state_ == State::Connected)
        tcp_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void HubConnection::flush()
{
    if (state_ == State::Connected)
        tcp_->flush();
}

// Counts what waits in Qt's write buffer; bytes already handed to the system are not included.
qint64 HubConnection::unsent() const { return tcp_->bytesToWrite(); }

QString HubConnection::peer() const { return host_ + ':' + QString::number(port_); }
QString HubConnection::localAddress() const { return tcp_->localAddress().toString(); }
quint16 HubConnection::localPort() const { return tcp_->localPort(); }

void HubConnection::closeWhenSent()
{
    // The lookup, both timers and the search are stopped first, so none of them can start a new
    // attempt after the close.
    abortLookup();
    deadline_->stop();
    pause_->stop();
    if (search_)
        search_->stop();
    if (state_ == State::Connected) {
        // Set before disconnecting, because the socket may signal its end within the call and
        // onDisconnected() must then see Closing.
        state_ = State::Closing;
        tcp_->disconnectFromHost();  // writes what is queued first
        return;
    }
    state_ = State::Idle;
    tcp_->abort();
    // closed is sent from the event loop, so the caller's handler does not run inside this call.
    QTimer::singleShot(0, this, common::guarded(EndProgram, [this] { emit closed(); }));
}

void HubConnection::search()
{
    state_ = State::Searching;
    // The search object and its signal connections are made once and reused by later searches;
    // making them again would handle each reply twice.
    if (!search_) {
        search_ =
            new HubSearch(options_.reconnect ? telegram::discovery::StationIntervalMs : OnceSearchIntervalMs, this);
        connect(search_, &HubSearch::replied, this,
                common::guarded(EndProgram, [this](const QHostAddress& sender, long port) {
                    if (state_ != State::Searching)
                        return;
                    // The reply names the new-format port; the old one is fixed.
                    const bool old = options_.format == telegram::Format::Old;
                    // The port is checked before it is narrowed to 16 bits, where 65537 would turn
                    // into 1. The old format does not use the reported port, so there it is not
                    // checked.
                    if (!old && !telegram::discovery::isPort(port)) {
                        unusableReply(sender.toString(), port);
                        return;
                    }
                    // The first usable reply wins. The state change in connectTo() makes later
                    // replies fall through.
                    search_->stop();
                    deadline_->stop();
                    connectTo(sender.toString(), old ? telegram::PortAltNr : static_cast<quint16>(port));
                }));
        connect(search_, &HubSearch::sendFailed, this, common::guarded(EndProgram, [this](const QString& reason) {
                    // Without reconnect the error is not noted here; searchDeadline() puts it into
                    // its final message.
                    if (options_.reconnect)
                        emit note("search failed: " + reason);
                }));
    }
    QString reason;
    if (!search_->start(&reason)) {
        giveUp(ExitNoConnection, "cannot search for a hub: " + reason);
        return;
    }
    emit note("searching for a hub: \"QJSERVER?\" to 255.255.255.255, UDP port "
              + QString::number(telegram::DiscoveryPortNr));
    // With reconnect the search has no time limit and goes on until a hub answers.
    if (!options_.reconnect)
        deadline_->start(options_.searchMs);
}

void HubConnection::unusableReply(const QString& address, long port)
{
    // A hub answers every query; one note per hub and port is enough.
    const QString reply = address + ':' + QString::number(port);
    // The set is kept across searches, so a reconnecting run does not repeat the note.
    if (unusableReplies_.contains(reply))
        return;
    unusableReplies_.insert(reply);
    emit note("ignoring the hub at " + address + ": its reply names port " + QString::number(port)
              + ", which cannot be connected to");
}

void HubConnection::searchDeadline()
{
    // Nothing went out: there was no search to answer.
    if (search_->queriesSent() == 0) {
        giveUp(ExitNoConnection, "cannot search for a hub: the query could not be sent: " + search_->lastError());
        return;
    }
    // The wording tells silence apart from replies whose port was unusable.
    const QString who =
        unusableReplies_.isEmpty() ? QStringLiteral("no hub") : QStringLiteral("no hub with a usable port");
    QString text = who + " answered within " + secondsText(options_.searchMs);
    if (!search_->lastError().isEmpty())
        text += " (a query could not be sent: " + search_->lastError() + ")";
    giveUp(ExitNotFound, text);
}

void HubConnection::connectTo(const QString& host, quint16 port)
{
    state_ = State::Connecting;
    host_ = host;
    port_ = port;
    // Clears what is left of an earlier connection. state_ is already Connecting, so a
    // disconnected signal from this abort is ignored.
    tcp_->abort();
    abortLookup();
    // A literal address needs no lookup and connects at once.
    if (!QHostAddress(host).isNull()) {
        startConnect();
        return;
    }
    // The resolver's own timeouts bound the lookup.
    lookupId_ = QHostInfo::lookupHost(host, this,
                                      common::guarded(EndProgram, [this](const QHostInfo& info) { onLookedUp(info); }));
}

void HubConnection::onLookedUp(const QHostInfo& info)
{
    // The lookup is over, so its id is forgotten before attemptFailed() could try to cancel it.
    lookupId_ = -1;
    if (state_ != State::Connecting)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        attemptFailed("name lookup failed: " + info.errorString());
        return;
    }
    startConnect();  // Qt's host cache answers the socket's own lookup at once
}

void HubConnection::startConnect()
{
    // Started after the name lookup, so a slow resolver does not use up the time for connecting.
    deadline_->start(ConnectMs);
    tcp_->connectToHost(host_, port_);
}

// Can be called at any time, as -1 means that no lookup is running.
void HubConnection::abortLookup()
{
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
}

void HubConnection::attemptFailed(const QString& reason)
{
    deadline_->stop();
    abortLookup();
    const QString text = "cannot connect to " + peer() + ": " + reason;
    state_ = State::Waiting;  // keeps the abort's own signals out
    tcp_->abort();
    // The pause keeps a host that refuses at once from being tried in a tight loop.
    if (options_.reconnect) {
        emit note(text + "; trying again in " + secondsText(PauseMs));
        pause_->start();
    } else {
        giveUp(ExitNoConnection, text);
    }
}

void HubConnection::onConnected()
{
    if (state_ != State::Connecting)
        return;
    deadline_->stop();
    state_ = State::Connected;
    tcp_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    tcp_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The id line is sent before connected is emitted, so it precedes anything a handler sends.
    if (options_.id)
        send(idLine(options_.format, *options_.id));
    emit connected();
}

void HubConnection::onError()
{
    if (state_ != State::Connecting)
        return;  // a connected socket's end comes through disconnected
    attemptFailed(tcp_->errorString());
}

void HubConnection::onDisconnected()
{
    if (state_ == State::Closing) {
        state_ = State::Idle;
        emit closed();
        return;
    }
    if (state_ != State::Connected)
        return;
    const QString reason = tcp_->error() == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("closed by the hub")
                                                                                   : tcp_->errorString();
    // The new state and the pause are set before dropped is emitted. A handler that calls
    // closeWhenSent() can then stop the pause and prevent the reconnection.
    if (options_.reconnect) {
        state_ = State::Waiting;
        pause_->start();
    } else {
        state_ = State::Idle;
    }
    emit dropped(reason);
}

// The final failure, even with reconnect set: everything that could start another attempt is
// stopped before failed is emitted.
void HubConnection::giveUp(int code, const QString& text)
{
    state_ = State::Idle;
    abortLookup();
    deadline_->stop();
    pause_->stop();
    if (search_)
        search_->stop();
    emit failed(code, text);
}

}  // namespace zlv
