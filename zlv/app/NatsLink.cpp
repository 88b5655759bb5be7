/*
 * Links the local site to the other sites over NATS: publish() sends on this site's subject, and a
 * subscription to the all-sites subject brings in the others' lines. Client threads enter through
 * the static callbacks, which reach the object by the closure pointer. They put lines into inbox_
 * under its mutex and post signals to the Qt thread, where the reader drains the queue with
 * take(). closing_ is atomic because both sides read it.
 */
#include "zlv/app/NatsLink.h"

#include "zlv/app/EndProgram.h"

#include <nats/nats.h>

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

NatsLink::NatsLink(Options o, QObject* parent)
    : QObject(parent),
      options_(std::move(o)),
      subject_(bridge::siteSubject(options_.prefix, options_.site)),
      allSites_(bridge::allSitesSubject(options_.prefix))
{
}

NatsLink::~NatsLink() { close(); }

bool NatsLink::start(QString* error)
{
    natsOptions* opts = nullptr;
    std::vector<const char*> urls;
    // The pointers refer to the strings in options_, which stay in place during the call.
    for (const std::string& u : options_.urls)
        urls.push_back(u.c_str());
    natsStatus s = natsOptions_Create(&opts);
    if (s == NATS_OK)
        s = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
    // The site check alone would do, but what the server does not echo costs nothing.
    if (s == NATS_OK)
        s = natsOptions_SetNoEcho(opts, true);
    // In the order given: the first URL is this site's own server.
    if (s == NATS_OK)
        s = natsOptions_SetNoRandomize(opts, true);
    // -1 means no limit, so a long outage never makes the client give up on a server.
    if (s == NATS_OK)
        s = natsOptions_SetMaxReconnect(opts, -1);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectWait(opts, ReconnectWaitMs);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectBufSize(opts, ReconnectBufferBytes);
    // Lets the first connect fail without an error: the client keeps trying and calls onConnected
    // when it succeeds.
    if (s == NATS_OK)
        s = natsOptions_SetRetryOnFailedConnect(opts, true, &NatsLink::onConnected, this);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectedCB(opts, &NatsLink::onConnected, this);
    if (s == NATS_OK)
        s = natsOptions_SetDisconnectedCB(opts, &NatsLink::onDisconnected, this);
    // The client calls back only for a connect that succeeds later, so an immediate success is
    // announced by hand.
    if (s == NATS_OK) {
        s = natsConnection_Connect(&nc_, opts);
        if (s == NATS_OK)
            onConnected(nc_, this);
        else if (s == NATS_NOT_YET_CONNECTED)
            s = NATS_OK;  // tried in the background; onConnected follows
    }
    // Subscriptions made before the first connection go out with it.
    if (s == NATS_OK)
        s = natsConnection_Subscribe(&sub_, nc_, allSites_.c_str(), &NatsLink::onMessage, this);
    // Needed on success as well, since the connection keeps its own copy of the options.
    natsOptions_Destroy(opts);
    if (s != NATS_OK) {
        *error = natsText(s);
        const char* last = nats_GetLastError(nullptr);
        if (last && *last)
            *error += QStringLiteral(": ") + QString::fromUtf8(last);
        return false;
    }
    emit note("connecting to NATS: " + QString::fromStdString(options_.urls.front()) +
              (options_.urls.size() > 1 ? QString(" and %1 more").arg(options_.urls.size() - 1) : QString()));
    return true;
}

bool NatsLink::publish(std::string_view line)
{
    if (!nc_ || closing_)
        return false;
    return natsConnection_Publish(nc_, subject_.c_str(), line.data(), static_cast<int>(line.size())) == NATS_OK;
}

std::optional<std::string> NatsLink::take()
{
    const std::lock_guard lock(inbox_.mutex);
    auto line = inbox_.queue.pop();
    // Cleared under the same lock that onMessage() pushes under, so no line slips in between
    // "empty" and the reset. Example: A arrives and is announced, B is only queued; the reader
    // takes A, B, then none, and C is announced again.
    if (!line)
        inbox_.announced = false;
    return line;
}

std::uint64_t NatsLink::takeDroppedIn()
{
    const std::lock_guard lock(inbox_.mutex);
    return inbox_.queue.takeDropped();
}

void NatsLink::close()
{
    // Only the first call does the work; the destructor calls again after an explicit close().
    // Setting the flag first also keeps callbacks still running from posting more signals.
    if (closing_.exchange(true))
        return;
    if (sub_)
        natsSubscription_Destroy(sub_);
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
        const auto site = bridge::siteOf(self->options_.prefix, natsMsg_GetSubject(msg));
        const std::string_view line(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        // Drops subjects that yield no site, this site's own lines, which would otherwise loop
        // back, and lines the bridge does not carry.
        if (!site || *site == self->options_.site || !bridge::carried(line))
            return;
        bool announce = false;
        {
            const std::lock_guard lock(self->inbox_.mutex);
            // The line is copied because it points into the message, which is destroyed below.
            if (self->inbox_.queue.push(std::string(line)) && !self->inbox_.announced)
                announce = self->inbox_.announced = true;
        }
        // Posted after the lock is released. Qt discards the queued call if the object is
        // destroyed first.
        if (announce && !self->closing_)
            QMetaObject::invokeMethod(self, common::guarded(EndProgram, [self] { emit self->arrived(); }), Qt::QueuedConnection);
    });
    // Outside the guard, so the message is also freed when handling it failed.
    natsMsg_Destroy(msg);
}

// Serves the first connection and every reconnect. The URL is read here, on the calling thread,
// and travels to the Qt thread as a copy.
void NatsLink::onConnected(natsConnection* nc, void* closure)
{
    auto* self = static_cast<NatsLink*>(closure);
    if (self->closing_)
        return;
    common::guard(common::DropFailure, [self, nc] {
        const QString url = connectedUrl(nc);
        QMetaObject::invokeMethod(self, common::guarded(EndProgram, [self, url] { emit self->connectedTo(url); }), Qt::QueuedConnection);
    });
}

void NatsLink::onDisconnected(natsConnection*, void* closure)
{
    auto* self = static_cast<NatsLink*>(closure);
    if (self->closing_)
        return;
    common::guard(common::DropFailure, [self] {
        QMetaObject::invokeMethod(self, common::guarded(EndProgram, [self] { emit self->lost(); }), Qt::QueuedConnection);
    });
}

}  // namespace zlv
