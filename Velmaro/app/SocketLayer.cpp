// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/SocketLayer.h"

#include "Velmaro/core/FailureLog.h"
#include "common/Guard.h"

#include <QSocketNotifier>

#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmaro {

namespace {

// Events taken from the epoll set at once, and batches per loop event: under
// load a batch is followed by the next without a turn of the event loop, but
// timers, discovery and window events still get their turn soon.
constexpr int MaxEvents = 1024;
constexpr int MaxBatches = 8;

void closeFd(int fd)
{
    // Linux releases the descriptor even when close reports EINTR.
    ::close(fd);
}

}  // namespace

SocketLayer::SocketLayer(Hub& hub, QObject* parent)
    : QObject(parent),
      hub_(hub)
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    ready_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
    connect(ready_, &QSocketNotifier::activated, this, &SocketLayer::handleEvents);
}

SocketLayer::~SocketLayer()
{
    // Program end: connections close without disconnect lines; pending
    // releases die with this object (their queued calls are dropped).
    for (auto& [id, c] : connections_) {
        if (c->fd >= 0)
            closeFd(c->fd);
        c->fd = -1;
    }
    connections_.clear();
    delete ready_;  // before the descriptor it watches
    closeFd(epoll_);
}

Connection* SocketLayer::find(ClientId id) const
{
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

void SocketLayer::adopt(int fd, const sockaddr_in& peer, telegram::Format format)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const int one = 1;
    // Output is already gathered per event-loop turn; Nagle would only add delay.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    ClientId id = 0;
    try {
        id = hub_.accept(format, text, ntohs(peer.sin_port));
    } catch (...) {
        closeFd(fd);
        throw;
    }
    Connection* c = nullptr;
    try {
        c = connections_.emplace(id, std::make_unique<Connection>(Connection{fd, id})).first->second.get();
    } catch (...) {
        // Out of memory for the entry: the client goes as if it had closed.
        closeFd(fd);
        hub_.ended(id);
        common::guard(LogAsServerFailure{hub_}, [&] { hub_.release(id); });
        throw;
    }
    epoll_event e{};
    e.events = EPOLLIN;  // level-triggered: bytes left after a read raise it again
    e.data.ptr = c;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
        // Out of memory for the watch: the client goes as if it had closed.
        const int error = errno;
        endConnection(c);
        throw std::system_error(error, std::generic_category(), "epoll_ctl");
    }
}

void SocketLayer::handleEvents()
{
    epoll_event events[MaxEvents];
    for (int batch = 0; batch < MaxBatches; ++batch) {
        const int n = ::epoll_wait(epoll_, events, MaxEvents, 0);
        if (n <= 0)
            break;
        // A connection closed earlier in this batch has fd -1; it is freed
        // only in a later event, so every pointer here stays valid.
        for (int i = 0; i < n; ++i) {
            auto* c = static_cast<Connection*>(events[i].data.ptr);
            const std::uint32_t ready = events[i].events;
            if ((ready & EPOLLOUT) && c->fd >= 0)
                writeTo(c);
            if (ready & (EPOLLIN | EPOLLHUP | EPOLLERR))
                readFrom(c);
        }
        // Output is only ever queued here, by the reads of a batch: one
        // send per receiver for everything the batch queued to it.
        flushAll();
    }
}

void SocketLayer::readFrom(Connection* c)
{
    if (c->fd < 0)
        return;
    // One read per readiness event; bytes left raise the event again.
    const ssize_t n = ::recv(c->fd, buffer_, sizeof buffer_, MSG_DONTWAIT);
    if (n > 0) {
        // A failure inside a telegram's handling neither closes the
        // connection nor stops the hub.
        common::guard(common::DropFailure,
                      [&] { hub_.dataAvailable(c->client, std::string_view(buffer_, static_cast<std::size_t>(n))); });
        afterHub();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // EOF after all data, reset or error
    endConnection(c, n == 0 ? EndReason::ClosedByClient : errno == ECONNRESET ? EndReason::Reset : EndReason::Error);
}

void SocketLayer::afterHub()
{
    if (hub_.hasCutOff()) {
        std::vector<ClientId> cut;
        hub_.takeCutOff(cut);
        for (ClientId id : cut)
            if (Connection* c = find(id))
                close(c, true);  // the core has ended it already
    }
}

void SocketLayer::flushAll()
{
    hub_.takeWritable(work_);
    for (ClientId id : work_) {
        Connection* c = find(id);
        if (c && c->fd >= 0 && !c->waitingToWrite)
            writeTo(c);
    }
    work_.clear();
}

void SocketLayer::writeTo(Connection* c)
{
    if (c->fd < 0)
        return;
    const std::string_view waiting = hub_.waiting(c->client);
    if (!waiting.empty()) {
        ssize_t n = 0;
        do
            n = ::send(c->fd, waiting.data(), waiting.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            outputLost(c);  // ECONNRESET, EPIPE...
            return;
        }
        if (n > 0)
            hub_.written(c->client, static_cast<std::size_t>(n));
    }
    // A short write means the kernel's buffer is full: wait until it drains.
    watchWrite(c, !hub_.waiting(c->client).empty());
}

void SocketLayer::watchWrite(Connection* c, bool on)
{
    if (c->waitingToWrite == on || c->fd < 0)
        return;
    epoll_event e{};
    e.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
    e.data.ptr = c;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &e) == 0)
        c->waitingToWrite = on;
    else if (on)
        outputLost(c);  // could not watch for room: the output would stall for good
}

void SocketLayer::outputLost(Connection* c)
{
    // The peer may have sent its last telegrams just before the reset. The
    // kernel hands over what is queued before it reports the end, so reading
    // goes on and ends the connection; only sending stops here.
    const EndReason why = errno == ECONNRESET || errno == EPIPE ? EndReason::Reset : EndReason::Error;
    hub_.outputFailed(c->client);
    watchWrite(c, false);
    // The read side reports the end only once the kernel knows of it, as after
    // a reset or a timeout; for anything else end now rather than never.
    pollfd p{c->fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        endConnection(c, why);
}

void SocketLayer::endAll(EndReason why)
{
    std::vector<Connection*> all;
    for (const auto& entry : connections_)
        all.push_back(entry.second.get());
    for (Connection* c : all)
        endConnection(c, why);
    afterHub();
}

void SocketLayer::endConnection(Connection* c, EndReason why)
{
    if (c->fd < 0)
        return;
    hub_.ended(c->client, why);
    close(c, false);
}

void SocketLayer::close(Connection* c, bool reset)
{
    if (c->fd < 0)
        return;
    if (reset) {
        // The kernel drops what is still buffered for the peer. Closing
        // takes the descriptor out of the epoll set.
        const linger now{1, 0};
        ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        closeFd(c->fd);
    } else {
        // Out of the epoll set now, or its end would be reported again until
        // the close; a descriptor never added is simply not there.
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
        // From here on the number is the closer's: nothing here uses it again.
        closer_.close(c->fd);
    }
    c->fd = -1;
    // The release runs in an event of its own, never in the one that noticed
    // the end; by id, since stop() may have released it first.
    QMetaObject::invokeMethod(
        this, [this, id = c->client] { release(id); }, Qt::QueuedConnection);
}

void SocketLayer::release(ClientId id)
{
    if (connections_.erase(id) == 0)  // frees its connection
        return;
    common::guard(LogAsServerFailure{hub_}, [&] { hub_.release(id); });
}

void SocketLayer::stop()
{
    for (auto& [id, c] : connections_) {
        if (c->fd < 0)
            continue;
        hub_.ended(id, EndReason::HubStopping);
        closeFd(c->fd);
        c->fd = -1;
    }
    // The queued releases find nothing left to do.
    for (auto& [id, c] : connections_)
        common::guard(common::DropFailure, [&, id = id] { hub_.releaseAtStop(id); });
    connections_.clear();
}

}  // namespace velmaro
