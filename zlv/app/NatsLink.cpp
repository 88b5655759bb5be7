// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/NatsLink.h"

#include "zlv/app/EndProgram.h"

#include <nats/nats.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

namespace zlv {

namespace {

constexpr int ReconnectWaitMs = 500;  // per server; the others are tried at once
constexpr int CloseWaitMs = 2000;

QString natsText(natsStatus s) { return QString::fromUtf8(natsStatus_GetText(s)); }

QString connectedUrl(natsConnection* nc)
{
    char url[256] = {};
    if (natsConnection_GetConnectedUrl(nc, url, sizeof url) != NATS_OK)
        return QStringLiteral("?");
    return QString::fromUtf8(url);
}

}  // namespace

// A file that others may read is refused, as ssh refuses such a key.
bool readSecret(const std::string& path, std::string* out, QString* error)
{
    const QString name = QString::fromStdString(path);
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = name + ": " + f.errorString();
        return false;
    }
    if (f.permissions() & QFileDevice::ReadOther) {
        *error = name + ": readable by everyone; allow its owner and group only (chmod o-r)";
        return false;
    }
    const QByteArray bytes = f.read(4097);
    if (bytes.size() > 4096) {
        *error = name + ": longer than 4 KiB";
        return false;
    }
    if (auto e =
            bridge::secretError(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), out)) {
        *error = name + ": " + QString::fromStdString(*e);
        return false;
    }
    return true;
}

namespace {

void onAsyncError(natsConnection*, natsSubscription*, natsStatus err, void* closure)
{
    auto* self = static_cast<NatsLink*>(closure);
    common::guard(common::DropFailure, [self, err] {
        const QString text = "NATS: " + natsText(err);
        QMetaObject::invokeMethod(self, common::guarded(EndProgram, [self, text] { emit self->note(text); }),
                                  Qt::QueuedConnection);
    });
}

}  // namespace

NatsLink::NatsLink(Options o, QObject* parent)
    : QObject(parent),
      options_(std::move(o)),
      subject_(bridge::siteSubject(options_.prefix, options_.site)),
      allSites_(bridge::allSitesSubject(options_.prefix)),
      probes_(bridge::probeSubject(options_.prefix)),
      waiting_(bridge::waitingSubject(options_.prefix))
{
}

NatsLink::~NatsLink() { close(); }

bool NatsLink::applyOptions(natsOptions* opts, QString* error)
{
    natsStatus s = NATS_OK;
    if (!options_.creds.empty()) {
        std::string unused;
        QFile f(QString::fromStdString(options_.creds));
        if (f.exists() && (f.permissions() & QFileDevice::ReadOther)) {
            *error = QString::fromStdString(options_.creds)
                     + ": readable by everyone; allow its owner and group only (chmod o-r)";
            return false;
        }
        s = natsOptions_SetUserCredentialsFromFiles(opts, options_.creds.c_str(), nullptr);
    }
    if (s == NATS_OK && !options_.userFile.empty()) {
        std::string secret;
        if (!readSecret(options_.userFile, &secret, error))
            return false;
        const auto colon = secret.find(':');
        if (colon == std::string::npos || colon == 0) {
            *error = QString::fromStdString(options_.userFile) + ": needs one line USER:PASSWORD";
            return false;
        }
        s = natsOptions_SetUserInfo(opts, secret.substr(0, colon).c_str(), secret.substr(colon + 1).c_str());
        std::fill(secret.begin(), secret.end(), '\0');
    }
    if (s == NATS_OK && !options_.tokenFile.empty()) {
        std::string secret;
        if (!readSecret(options_.tokenFile, &secret, error))
            return false;
        s = natsOptions_SetToken(opts, secret.c_str());
        std::fill(secret.begin(), secret.end(), '\0');
    }
    if (s == NATS_OK && (!options_.tlsCa.empty() || !options_.tlsCert.empty()))
        s = natsOptions_SetSecure(opts, true);
    if (s == NATS_OK && !options_.tlsCa.empty())
        s = natsOptions_LoadCATrustedCertificates(opts, options_.tlsCa.c_str());
    if (s == NATS_OK && !options_.tlsCert.empty()) {
        QFile key(QString::fromStdString(options_.tlsKey));
        if (key.exists() && (key.permissions() & QFileDevice::ReadOther)) {
            *error = QString::fromStdString(options_.tlsKey)
                     + ": readable by everyone; allow its owner and group only (chmod o-r)";
            return false;
        }
        s = natsOptions_LoadCertificatesChain(opts, options_.tlsCert.c_str(), options_.tlsKey.c_str());
    }
    if (s != NATS_OK) {
        *error = natsText(s);
        const char* last = nats_GetLastError(nullptr);
        if (last && *last)
            *error += QStringLiteral(": ") + QString::fromUtf8(last);
        return false;
    }
    return true;
}

bool NatsLink::start(QString* error)
{
    natsOptions* opts = nullptr;
    std::vector<const char*> urls;
    for (const std::string& u : options_.urls)
        urls.push_back(u.c_str());
    natsStatus s = natsOptions_Create(&opts);
    if (s == NATS_OK && !applyOptions(opts, error)) {
        natsOptions_Destroy(opts);
        return false;
    }
    if (s == NATS_OK)
        s = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
    // The site check alone would do, but what the server does not echo costs nothing.
    if (s == NATS_OK)
        s = natsOptions_SetNoEcho(opts, true);
    // In the order given: the first URL is this site's own server.
    if (s == NATS_OK)
        s = natsOptions_SetNoRandomize(opts, true);
    // Each telegram leaves at once instead of when the library's flusher next
    // runs: on a bus of tens of telegrams a second the latency is what counts
    // (bench/bridge: the median at 1,000/s from about 740 to 450 us, the
    // most one bridge carries from about 330,000 to 125,000 a second).
    if (s == NATS_OK)
        s = natsOptions_SetSendAsap(opts, true);

    if (s == NATS_OK)
        s = natsOptions_SetMaxReconnect(opts, -1);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectWait(opts, ReconnectWaitMs);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectBufSize(opts, ReconnectBufferBytes);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectedCB(opts, &NatsLink::onConnected, this);
    if (s == NATS_OK)
        s = natsOptions_SetDisconnectedCB(opts, &NatsLink::onDisconnected, this);
    if (s == NATS_OK)
        s = natsOptions_SetErrorHandler(opts, &onAsyncError, this);
    // One attempt first: a login or certificate the servers refuse is reported
    // and ends the bridge; no server reachable yet is tried in the background.
    if (s == NATS_OK) {
        s = natsConnection_Connect(&nc_, opts);
        if (s == NATS_OK)
            onConnected(nc_, this);
    }
    if (s == NATS_NO_SERVER || s == NATS_IO_ERROR || s == NATS_TIMEOUT) {
        nats_GetLastError(nullptr);
        s = natsOptions_SetRetryOnFailedConnect(opts, true, &NatsLink::onConnected, this);
        if (s == NATS_OK)
            s = natsConnection_Connect(&nc_, opts);
        if (s == NATS_OK)
            onConnected(nc_, this);
        else if (s == NATS_NOT_YET_CONNECTED)
            s = NATS_OK;  // tried in the background; onConnected follows
    }
    // Subscriptions made before the first connection go out with it.
    if (s == NATS_OK)
        s = natsConnection_Subscribe(&sub_, nc_, allSites_.c_str(), &NatsLink::onMessage, this);
    // The client library's own queue in front of onMessage: what it drops is
    // counted with the rest (takeDroppedIn).
    if (s == NATS_OK)
        s = natsSubscription_SetPendingLimits(sub_, PendingLines, PendingBytes);
    if (s == NATS_OK) {
        const std::string control = "_zlvbridge." + options_.prefix + ".*";
        s = natsConnection_Subscribe(&controlSub_, nc_, control.c_str(), &NatsLink::onMessage, this);
    }
    natsOptions_Destroy(opts);
    if (s == NATS_CONNECTION_CLOSED || s == NATS_CONNECTION_AUTH_FAILED || s == NATS_NOT_PERMITTED
        || s == NATS_PROTOCOL_ERROR) {
        *error = "the server refused the connection: it takes no such login (--nats-user-file, --nats-token-file, "
                 "--nats-creds) or wants a client certificate (--nats-tls-cert)";
        return false;
    }
    if (s == NATS_SSL_ERROR) {
        *error = "TLS failed: the server's certificate is not signed by --nats-tls-ca, or it refused this client's";
        return false;
    }
    if (s != NATS_OK) {
        *error = natsText(s);
        const char* last = nats_GetLastError(nullptr);
        if (last && *last)
            *error += QStringLiteral(": ") + QString::fromUtf8(last);
        return false;
    }
    emit note("connecting to NATS: " + QString::fromStdString(options_.urls.front())
              + (options_.urls.size() > 1 ? QString(" and %1 more").arg(options_.urls.size() - 1) : QString()));
    return true;
}

bool NatsLink::publish(std::string_view line)
{
    if (!nc_ || closing_)
        return false;
    return natsConnection_Publish(nc_, subject_.c_str(), line.data(), static_cast<int>(line.size())) == NATS_OK;
}

void NatsLink::publishProbe(std::string_view text)
{
    if (nc_ && !closing_)
        natsConnection_Publish(nc_, probes_.c_str(), text.data(), static_cast<int>(text.size()));
}

void NatsLink::publishWaiting(std::string_view text)
{
    if (nc_ && !closing_)
        natsConnection_Publish(nc_, waiting_.c_str(), text.data(), static_cast<int>(text.size()));
}

std::vector<NatsLink::Seen> NatsLink::takeSeen()
{
    const std::lock_guard lock(inbox_.mutex);
    return std::exchange(inbox_.seen, {});
}

std::deque<std::string> NatsLink::takeAll()
{
    const std::lock_guard lock(inbox_.mutex);
    auto lines = inbox_.queue.takeAll();
    if (lines.empty())
        inbox_.announced = false;
    return lines;
}

std::uint64_t NatsLink::takeDroppedIn()
{
    std::int64_t byLibrary = 0;
    if (sub_ && natsSubscription_GetDropped(sub_, &byLibrary) == NATS_OK && byLibrary > libraryDropped_) {
        byLibrary -= std::exchange(libraryDropped_, byLibrary);
    } else {
        byLibrary = 0;
    }
    const std::lock_guard lock(inbox_.mutex);
    return inbox_.queue.takeDropped() + static_cast<std::uint64_t>(options_.carry ? byLibrary : 0);
}

void NatsLink::close()
{
    if (closing_.exchange(true))
        return;
    if (sub_)
        natsSubscription_Destroy(sub_);
    if (controlSub_)
        natsSubscription_Destroy(controlSub_);
    controlSub_ = nullptr;
    if (nc_)
        natsConnection_Destroy(nc_);
    sub_ = nullptr;
    nc_ = nullptr;
    // No callback may run once this object is gone.
    nats_CloseAndWait(CloseWaitMs);
}

void NatsLink::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure)
{
    auto* self = static_cast<NatsLink*>(closure);
    // On the client's thread: a failure (out of memory) loses this message only.
    common::guard(common::DropFailure, [self, msg] {
        const std::string_view subject = natsMsg_GetSubject(msg);
        const std::string_view data(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        std::optional<Seen::Kind> kind;
        const auto site = bridge::siteOf(self->options_.prefix, subject);
        if (site)
            kind = Seen::Kind::Site;
        else if (subject == self->probes_)
            kind = Seen::Kind::Probe;
        else if (subject == self->waiting_)
            kind = Seen::Kind::Waiting;
        if (!kind)
            return;
        const bool toHub = self->options_.carry && site && *site != self->options_.site && bridge::carried(data);
        const bool watch = self->watching_ && (kind != Seen::Kind::Site || bridge::claimLine(data));
        bool announce = false;
        if (toHub || watch) {
            const std::lock_guard lock(self->inbox_.mutex);
            if (toHub)
                self->inbox_.queue.push(std::string(data));
            if (watch && self->inbox_.seen.size() < MaxSeen)
                self->inbox_.seen.push_back({*kind, std::string(data)});
            if (!self->inbox_.announced)
                announce = self->inbox_.announced = true;
        }
        if (announce && !self->closing_)
            QMetaObject::invokeMethod(self, common::guarded(EndProgram, [self] { emit self->arrived(); }),
                                      Qt::QueuedConnection);
    });
    natsMsg_Destroy(msg);
}

void NatsLink::onConnected(natsConnection* nc, void* closure)
{
    auto* self = static_cast<NatsLink*>(closure);
    if (self->closing_)
        return;
    common::guard(common::DropFailure, [self, nc] {
        const QString url = connectedUrl(nc);
        QMetaObject::invokeMethod(self, common::guarded(EndProgram, [self, url] { emit self->connectedTo(url); }),
                                  Qt::QueuedConnection);
    });
}

void NatsLink::onDisconnected(natsConnection*, void* closure)
{
    auto* self = static_cast<NatsLink*>(closure);
    if (self->closing_)
        return;
    common::guard(common::DropFailure, [self] {
        QMetaObject::invokeMethod(self, common::guarded(EndProgram, [self] { emit self->lost(); }),
                                  Qt::QueuedConnection);
    });
}

}  // namespace zlv
