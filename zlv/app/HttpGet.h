// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One HTTP GET (or a small POST) to a server on the LAN, for the commands that read the hub's
// console (status, clients; later board and history). A plain TCP connection
// to HOST:PORT itself: no proxy, no redirect followed. Bounded in time (no
// byte for 5 s ends it) and in size (zlv/core/HttpResponse.h), so a server
// that never ends its answer cannot hold zlv or fill its memory.
#include "zlv/core/CommandLine.h"
#include "zlv/core/HttpResponse.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

namespace zlv {

class HttpGet : public QObject {
    Q_OBJECT
public:
    static constexpr int TimeoutMs = 5000;
    // Far more than the clients of a busy hub take (some 300 bytes each).
    static constexpr std::size_t MaxBody = 16 * 1024 * 1024;

    explicit HttpGet(QObject* parent = nullptr);

    // Starts the request; `done` or `failed` follows, once.
    void get(const Target& server, const QString& path, const std::string& token = {});
    // The same for a POST of `json` (with the bearer `token` when not empty);
    // any 2xx answer is done.
    void post(const Target& server, const QString& path, const std::string& json, const std::string& token);
    // "http://HOST:PORT/PATH", for messages.
    QString url() const { return url_; }

signals:
    // A 200 answer and its body.
    void done(const QByteArray& body);
    // No answer (`answered` false), or an answer of no use: why, for a message.
    void failed(const QString& reason, bool answered);

private:
    void receive();
    void ended();
    void conclude();
    void giveUp(const QString& reason, bool answered);
    void send(const Target& server, const QString& path, std::string request);

    QTcpSocket* tcp_;
    QTimer* quiet_;  // no byte for TimeoutMs
    HttpResponseReader reader_{MaxBody};
    QString url_;
    bool answered_ = false;  // a byte came back
    bool post_ = false;
    bool over_ = false;
};

}  // namespace zlv
