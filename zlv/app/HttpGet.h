#pragma once
// One HTTP GET to a server on the LAN, for the commands that read the hub's
// console (status, clients). No proxy and no redirect is followed: the answer
// comes from HOST:PORT itself. Bounded in time and size, so a server that
// never ends its answer cannot hold zlv or fill its memory.
#include "zlv/core/CommandLine.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace zlv {

class HttpGet : public QObject {
    Q_OBJECT
public:
    static constexpr int TimeoutMs = 5000;
    // Far more than the clients of a busy hub take (some 300 bytes each).
    static constexpr qint64 MaxBody = 16 * 1024 * 1024;

    explicit HttpGet(QObject* parent = nullptr);

    // Starts the request; `done` or `failed` follows, once.
    void get(const Target& server, const QString& path);
    // "http://HOST:PORT/PATH", for messages.
    QString url() const;

signals:
    // A 200 answer and its body.
    void done(const QByteArray& body);
    // No answer (`answered` false), or an answer of no use: why, for a message.
    void failed(const QString& reason, bool answered);

private:
    void finished();

    QNetworkAccessManager* network_;
    QNetworkReply* reply_ = nullptr;
    QString url_;
    QByteArray body_;
    bool tooLarge_ = false;
};

}  // namespace zlv
