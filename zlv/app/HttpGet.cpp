#include "zlv/app/HttpGet.h"

#include "zlv/app/EndProgram.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace zlv {

HttpGet::HttpGet(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this))
{
    network_->setProxy(QNetworkProxy::NoProxy);
}

QString HttpGet::url() const { return url_; }

void HttpGet::get(const Target& server, const QString& path)
{
    QUrl url;
    url.setScheme("http");
    url.setHost(QString::fromStdString(server.host));
    url.setPort(server.port.value_or(DefaultConsolePort));
    url.setPath(path);
    url_ = url.toString();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(TimeoutMs);
    request.setRawHeader("Accept", "application/json");
    reply_ = network_->get(request);
    // Qt reads no further ahead than this; the body is taken as it comes.
    reply_->setReadBufferSize(256 * 1024);
    connect(reply_, &QNetworkReply::readyRead, this, common::guarded(EndProgram, [this] {
                body_ += reply_->readAll();
                if (body_.size() > MaxBody && reply_->isRunning()) {
                    tooLarge_ = true;
                    body_.clear();
                    reply_->abort();
                }
            }));
    connect(reply_, &QNetworkReply::finished, this, common::guarded(EndProgram, [this] { finished(); }));
}

void HttpGet::finished()
{
    reply_->deleteLater();
    if (tooLarge_) {
        emit failed(QString("the answer is larger than %1 MiB").arg(MaxBody / (1024 * 1024)), true);
        return;
    }
    if (reply_->error() == QNetworkReply::OperationCanceledError || reply_->error() == QNetworkReply::TimeoutError) {
        emit failed(QString("no answer within %1 s").arg(TimeoutMs / 1000), false);
        return;
    }
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        emit failed(reply_->errorString(), false);
        return;
    }
    if (status.toInt() != 200) {
        emit failed(QString("it answered HTTP %1 %2")
                        .arg(status.toInt())
                        .arg(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
                    true);
        return;
    }
    body_ += reply_->readAll();
    emit done(body_);
}

}  // namespace zlv
