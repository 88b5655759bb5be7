// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/NatsLink.h"

#include "zlv/app/EndProgram.h"

#include <nats/nats.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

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

// The client library's external event loop on Qt's: one read and one write
// notifier on the connection's socket. The library attaches a socket after
// every (re)connect and asks for write events while it holds bytes to send;
// it may do so from its reconnecting or timer threads, so every request is
// noted under a lock and applied on the Qt thread (at once when it comes
// from there). What is published within a Batch is written in one write when
// it ends, without waiting for a write event; any other publish asks for the
// write event, and the loop's next turn writes all that waits in one write.
class NatsLink::Loop : public QObject {
public:
    explicit Loop(NatsLink* link)
        : QObject(link),
          link_(link)
    {
    }

    static natsStatus attach(void** userData, void* loop, natsConnection* nc, natsSock fd)
    {
        auto* self = static_cast<Loop*>(loop);
        *userData = self;
        {
            const std::lock_guard lock(self->mutex_);
            self->attachedNc_ = nc;
            self->fd_ = fd;
            ++self->generation_;
            self->wantRead_ = true;
            self->wantWrite_ = false;
            self->attached_ = true;
        }
        self->sync();
        return NATS_OK;
    }
    static natsStatus read(void* userData, bool add)
    {
        auto* self = static_cast<Loop*>(userData);
        {
            const std::lock_guard lock(self->mutex_);
            self->wantRead_ = add;
        }
        self->sync();
        return NATS_OK;
    }
    static natsStatus write(void* userData, bool add)
    {
        auto* self = static_cast<Loop*>(userData);
        {
            const std::lock_guard lock(self->mutex_);
            self->wantWrite_ = add;
        }
        // Within a batch the batch's end writes.
        if (!(add && QThread::currentThread() == self->thread() && self->held_ > 0))
            self->sync();
        return NATS_OK;
    }
    static natsStatus detach(void* userData)
    {
        auto* self = static_cast<Loop*>(userData);
        {
            const std::lock_guard lock(self->mutex_);
            self->attached_ = false;
            self->attachedNc_ = nullptr;
        }
        self->sync();
        return NATS_OK;
    }

    // Writes what the library holds, as far as the socket takes it now; the
    // write notifier takes the rest.
    void flush()
    {
        bool write = false;
        {
            const std::lock_guard lock(mutex_);
            write = wantWrite_;
        }
        if (nc_ && write)
            natsConnection_ProcessWriteEvent(nc_);
        apply();
    }

    void hold() { ++held_; }
    void release()
    {
        if (--held_ == 0)
            flush();
    }

private:
    void sync()
    {
        if (QThread::currentThread() == thread()) {
            apply();
            return;
        }
        if (!posted_.exchange(true))
            QMetaObject::invokeMethod(this, common::guarded(EndProgram, [this] { apply(); }), Qt::QueuedConnection);
    }

    // On the Qt thread: the notifiers as the library last asked for them.
    void apply()
    {
        posted_ = false;
        natsConnection* nc = nullptr;
        int fd = -1;
        std::uint64_t generation = 0;
        bool read = false, write = false, attached = false;
        {
            const std::lock_guard lock(mutex_);
            nc = attachedNc_;
            fd = fd_;
            generation = generation_;
            read = wantRead_;
            write = wantWrite_;
            attached = attached_;
        }
        if (reader_ && (!attached || generation != applied_)) {
            // A new socket (perhaps under the old one's number) gets new
            // notifiers; the old ones may be the ones calling just now.
            reader_->setEnabled(false);
            writer_->setEnabled(false);
            reader_->deleteLater();
            writer_->deleteLater();
            reader_ = writer_ = nullptr;
        }
        nc_ = attached ? nc : nullptr;
        if (!attached)
            return;
        if (!reader_) {
            applied_ = generation;
            reader_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            writer_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(reader_, &QSocketNotifier::activated, this,
                    common::guarded(EndProgram, [this] { link_->readEvent(); }));
            connect(writer_, &QSocketNotifier::activated, this, common::guarded(EndProgram, [this] {
                        if (nc_)
                            natsConnection_ProcessWriteEvent(nc_);
                    }));
        }
        reader_->setEnabled(read);
        writer_->setEnabled(write);
    }

    NatsLink* link_;
    natsConnection* nc_ = nullptr;  // the Qt thread's copy of attachedNc_
    std::mutex mutex_;              // what the library asked for last:
    natsConnection* attachedNc_ = nullptr;
    int fd_ = -1;
    std::uint64_t generation_ = 0, applied_ = 0;
    bool wantRead_ = false, wantWrite_ = false, attached_ = false;
    std::atomic<bool> posted_{false};
    int held_ = 0;  // batches open on the Qt thread
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
};

NatsLink::Batch::Batch(NatsLink& link)
    : link_(link)
{
    ++link_.batches_;
    if (link_.loop_)
        link_.loop_->hold();
}

NatsLink::Batch::~Batch()
{
    if (--link_.batches_ == 0)
        common::guard(common::DropFailure, [this] { link_.publishPack(); });
    if (link_.loop_)
        link_.loop_->release();
}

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
    // No flusher thread: on the event loop (core mode) a publish asks for the
    // write event, and the loop's next turn writes all that was published in
    // the meantime at once; with the library's threads (JetStream) each
    // publish is written at once.
    if (s == NATS_OK)
        s = natsOptions_SetSendAsap(opts, true);
    if (s == NATS_OK && options_.carry) {
        loop_ = new Loop(this);
        s = natsOptions_SetEventLoop(opts, loop_, &Loop::attach, &Loop::read, &Loop::write, &Loop::detach);
    }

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
    // On the event loop the messages are taken where the reads happen.
    if (s == NATS_OK)
        s = loop_ ? natsConnection_SubscribeSync(&sub_, nc_, allSites_.c_str())
                  : natsConnection_Subscribe(&sub_, nc_, allSites_.c_str(), &NatsLink::onMessage, this);
    // The client library's own queue in front of onMessage: what it drops is
    // counted with the rest (takeDroppedIn).
    if (s == NATS_OK)
        s = natsSubscription_SetPendingLimits(sub_, PendingLines, PendingBytes);
    if (s == NATS_OK) {
        const std::string control = "_zlvbridge." + options_.prefix + ".*";
        s = loop_ ? natsConnection_SubscribeSync(&controlSub_, nc_, control.c_str())
                  : natsConnection_Subscribe(&controlSub_, nc_, control.c_str(), &NatsLink::onMessage, this);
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

void NatsLink::publish(std::string_view line)
{
    if (!loop_ || batches_ == 0) {
        if (!publishRaw(line))
            ++droppedOut_;
        return;
    }
    if (packLines_ && pack_.size() + 2 + line.size() > bridge::PackBytes)
        publishPack();
    if (packLines_)
        pack_ += "\r\n";
    pack_ += line;
    ++packLines_;
}

void NatsLink::publishPack()
{
    if (!packLines_)
        return;
    if (!publishRaw(pack_))
        droppedOut_ += packLines_;
    pack_.clear();
    packLines_ = 0;
}

bool NatsLink::publishRaw(std::string_view data)
{
    if (!nc_ || closing_)
        return false;
    // A server that does not read would otherwise let the buffer grow without end.
    if (loop_ && natsConnection_Buffered(nc_) > MaxBufferedBytes)
        return false;
    return natsConnection_Publish(nc_, subject_.c_str(), data.data(), static_cast<int>(data.size())) == NATS_OK;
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

std::size_t NatsLink::takeForHub(std::string& out, std::size_t maxBytes)
{
    const std::lock_guard lock(inbox_.mutex);
    const std::size_t n = inbox_.queue.take(out, maxBytes);
    if (n == 0)
        inbox_.announced = false;
    return n;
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
    // The library closes the socket without writing what waits for the loop.
    if (loop_)
        loop_->flush();
    freeTaken();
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
    const bool announce = self->take(msg);
    natsMsg_Destroy(msg);
    if (announce && !self->closing_)
        QMetaObject::invokeMethod(self, common::guarded(EndProgram, [self] { emit self->arrived(); }),
                                  Qt::QueuedConnection);
}

void NatsLink::readEvent()
{
    if (!nc_ || closing_)
        return;
    {
        // What the read makes the library send (a PONG), and what `arrived`
        // publishes, leaves in one write at the end.
        const Batch batch(*this);
        const std::size_t before = taken_.size();
        natsConnection_ProcessReadEvent(nc_);
        drain(sub_);
        drain(controlSub_);
        if (taken_.size() > before && !closing_)
            emit arrived();
    }
    // The library hands each message to a thread of its own for freeing and
    // wakes that thread for each hand-over: many at a time, once the hub has
    // the lines, so that a quiet bus does not pay a wake-up per telegram.
    if (taken_.size() >= FreeBatchMessages || takenBytes_ >= FreeBatchBytes)
        freeTaken();
}

void NatsLink::freeTaken()
{
    for (natsMsg* msg : taken_)
        natsMsg_Destroy(msg);
    taken_.clear();
    takenBytes_ = 0;
}

// What the last read brought, without waiting: as many as the subscription
// says it holds.
void NatsLink::drain(natsSubscription* sub)
{
    int msgs = 0, bytes = 0;
    if (!sub || natsSubscription_GetPending(sub, &msgs, &bytes) != NATS_OK)
        return;
    for (int i = 0; i < msgs; ++i) {
        natsMsg* msg = nullptr;
        natsStatus s = natsSubscription_NextMsg(&msg, sub, 0);
        if (s == NATS_SLOW_CONSUMER)  // said once after a drop; counted in takeDroppedIn
            s = natsSubscription_NextMsg(&msg, sub, 0);
        if (s != NATS_OK)
            break;
        taken_.push_back(msg);
        takenBytes_ += static_cast<std::size_t>(natsMsg_GetDataLength(msg));
        take(msg);
    }
}

bool NatsLink::take(natsMsg* msg)
{
    bool announce = false;
    // A failure (out of memory) loses this message only.
    common::guard(common::DropFailure, [this, msg, &announce] {
        const std::string_view subject = natsMsg_GetSubject(msg);
        const std::string_view data(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        const auto site = bridge::siteOf(options_.prefix, subject);
        const bool watching = watching_;
        const std::lock_guard lock(inbox_.mutex);
        if (!site) {
            const bool probe = subject == probes_;
            if (!watching || (!probe && subject != waiting_))
                return;
            if (inbox_.seen.size() < MaxSeen)
                inbox_.seen.push_back({probe ? Seen::Kind::Probe : Seen::Kind::Waiting, std::string(data)});
            announce = !std::exchange(inbox_.announced, true);
            return;
        }
        // A site's message: one line or several (see bridge::PackBytes).
        const bool toHub = options_.carry && *site != options_.site;
        bool any = false;
        bridge::forEachLine(data, [&](std::string_view line) {
            if (toHub && bridge::carried(line)) {
                inbox_.queue.push(line);
                any = true;
            }
            if (watching && bridge::claimLine(line) && inbox_.seen.size() < MaxSeen) {
                inbox_.seen.push_back({Seen::Kind::Site, std::string(line)});
                any = true;
            }
        });
        if (any)
            announce = !std::exchange(inbox_.announced, true);
    });
    return announce;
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
