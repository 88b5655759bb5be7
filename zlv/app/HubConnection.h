// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One TCP connection to a hub, in one format, found by broadcast when no host
// is given. Announces itself after connecting when asked. With `reconnect`
// it behaves like a station: when the connection fails or ends it searches or
// connects again every 3000 ms, forever. Without, the first failure is final.
//
//   Searching --reply--> Connecting --ok--> Connected --end--> Waiting --> Searching | Connecting
//                          \--fail--> Waiting (or failed)
// A host name is looked up before the connection attempt, so that a failed
// lookup is reported as such; the 5 s connect timeout runs from then on.
#include "zlv/core/CommandLine.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

class QHostInfo;
class QTcpSocket;
class QTimer;

namespace zlv {

class HubSearch;

class HubConnection : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::optional<Target> target;  // none: broadcast search
        std::uint16_t port = 0;        // port for `target`
        telegram::Format format = telegram::Format::New;
        std::optional<std::string> id;
        bool reconnect = false;
        int searchMs = 2000;  // without reconnect: how long to search
    };

    explicit HubConnection(Options o, QObject* parent = nullptr);

    void start();
    bool isConnected() const;
    void send(std::string_view bytes);
    // Writes what is queued now, as far as the socket takes it, instead of at
    // the event loop's next turn.
    void flush();
    qint64 unsent() const;
    // Ends the connection once everything queued is written; `closed` follows.
    void closeWhenSent();
    QString peer() const;  // "address:port"
    // This end of the connection, as the hub sees it (without NAT between).
    QString localAddress() const;
    quint16 localPort() const;

signals:
    void connected();
    void data(const QByteArray& bytes);
    // The connection ended (not by closeWhenSent). With reconnect a new attempt follows.
    void dropped(const QString& reason);
    void closed();
    // Bytes went out to the hub; unsent() is smaller now.
    void written();
    // Status for stderr: reconnect attempts, replies that name no usable port.
    void note(const QString& text);
    // Without reconnect: no hub found (ExitNotFound), or no connection or
    // no query sent (ExitNoConnection).
    void failed(int code, const QString& text);

private:
    enum class State { Idle, Searching, Connecting, Connected, Waiting, Closing };

    void search();
    void searchDeadline();
    void unusableReply(const QString& address, long port);
    void connectTo(const QString& host, quint16 port);
    void onLookedUp(const QHostInfo& info);
    void startConnect();
    void abortLookup();
    void attemptFailed(const QString& reason);
    void onConnected();
    void onError();
    void onDisconnected();
    void giveUp(int code, const QString& text);

    Options options_;
    State state_ = State::Idle;
    QTcpSocket* tcp_;
    HubSearch* search_ = nullptr;
    QTimer* deadline_;  // search deadline, connect timeout
    QTimer* pause_;     // before the next attempt
    QString host_;
    quint16 port_ = 0;
    int lookupId_ = -1;              // a name lookup under way
    QSet<QString> unusableReplies_;  // "address:port" of replies naming no usable port
};

}  // namespace zlv
