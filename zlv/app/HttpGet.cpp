// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/HttpGet.h"

#include "zlv/app/EndProgram.h"
#include "zlv/core/HubReport.h"

#include <QTcpSocket>
#include <QTimer>

namespace zlv {

// Carries out one HTTP request over a plain socket and reports the result once, through done or
// failed. get() and post() build the request and send() connects; the bytes that come back go
// through receive() into reader_, and conclude() checks after each piece whether the answer is
// complete. over_ is set before either signal and never cleared, so late socket events are ignored
// and an object serves one request. quiet_ ends the request when nothing arrives for too long.
HttpGet::HttpGet(QObject* parent)
    : QObject(parent),
      tcp_(new QTcpSocket(this)),
      quiet_(new QTimer(this))
{
    quiet_->setSingleShot(true);
    quiet_->setInterval(TimeoutMs);
    connect(quiet_, &QTimer::timeout, this, common::guarded(EndProgram, [this] {
                giveUp(QString("no answer within %1 s").arg(TimeoutMs / 1000), false);
            }));
    connect(tcp_, &QTcpSocket::readyRead, this, common::guarded(EndProgram, [this] { receive(); }));
    connect(tcp_, &QTcpSocket::disconnected, this, common::guarded(EndProgram, [this] { ended(); }));
    connect(tcp_, &QTcpSocket::errorOccurred, this, common::guarded(EndProgram, [this](QAbstractSocket::SocketError e) {
                if (e == QAbstractSocket::RemoteHostClosedError)
                    ended();
                else
                    giveUp(tcp_->errorString(), answered_);
            }));
}

void HttpGet::get(const Target& server, const QString& path, const std::string& token)
{
    send(server, path,
         httpGetRequest(server.host, server.port.value_or(DefaultConsolePort), path.toStdString(), token));
}

void HttpGet::post(const Target& server, const QString& path, const std::string& json, const std::string& token)
{
    post_ = true;
    send(server, path,
         httpPostRequest(server.host, server.port.value_or(DefaultConsolePort), path.toStdString(), json, token));
}

void HttpGet::send(const Target& server, const QString& path, std::string request)
{
    const quint16 port = server.port.value_or(DefaultConsolePort);
    const QString host = QString::fromStdString(server.host);
    url_ = "http://" + (host.contains(':') ? '[' + host + ']' : host) + ':' + QString::number(port) + path;
    // The request is captured by value, since this call has returned by the time the socket
    // connects.
    connect(tcp_, &QTcpSocket::connected, this, common::guarded(EndProgram, [this, request] {
                tcp_->write(request.data(), static_cast<qint64>(request.size()));
            }));
    quiet_->start();
    tcp_->connectToHost(host, port);
}

void HttpGet::receive()
{
    // Every arrival restarts the timer, so it limits silence and not the whole transfer. Its first
    // run covers connecting as well.
    quiet_->start();
    // 150000 waiting bytes are read as 65536, 65536 and 18928. conclude() can set over_ between
    // pieces, which stops the loop.
    while (!over_ && tcp_->bytesAvailable() > 0) {
        const QByteArray piece = tcp_->read(64 * 1024);
        answered_ = true;
        reader_.feed(std::string_view(piece.constData(), static_cast<std::size_t>(piece.size())));
        conclude();
    }
}

void HttpGet::ended()
{
    if (over_)
        return;
    // Bytes still in the socket are read before the reader is told of the end, or the tail of the
    // answer would be lost. The end itself matters to an answer that is delimited by the close.
    receive();
    if (!over_) {
        reader_.end();
        conclude();
    }
}

void HttpGet::conclude()
{
    using State = HttpResponseReader::State;
    if (over_ || reader_.state() == State::Head || reader_.state() == State::Body)
        return;
    if (reader_.state() == State::Failed) {
        giveUp(QString::fromStdString(reader_.error()), answered_);
        return;
    }
    // A POST accepts any 2xx by integer division, such as 204 / 100 == 2. A GET needs exactly 200,
    // so 204 fails there.
    if (post_ ? reader_.status() / 100 != 2 : reader_.status() != 200) {
        QString why =
            QString("it answered HTTP %1 %2").arg(reader_.status()).arg(QString::fromStdString(reader_.reason()));
        if (const std::string error = answerError(reader_.body()); !error.empty())
            why += ": " + QString::fromStdString(error);
        giveUp(why, true);
        return;
    }
    // Set before abort(), whose disconnected signal leads to ended() and must find the request
    // over.
    over_ = true;
    quiet_->stop();
    tcp_->abort();
    const std::string& body = reader_.body();
    emit done(QByteArray(body.data(), static_cast<qsizetype>(body.size())));
}

void HttpGet::giveUp(const QString& reason, bool answered)
{
    if (over_)
        return;
    over_ = true;
    quiet_->stop();
    tcp_->abort();
    emit failed(reason, answered);
}

}  // namespace zlv
