#include "Velmaro/app/SocketLayer.h"

#include "common/Guard.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <typeinfo>

#include <cxxabi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmaro {

namespace {

void closeFd(int fd)
{
    // Linux releases the descriptor even when close reports EINTR.
    ::close(fd);
}

}  // namespace

std::string classNameOf(const std::exception& e)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string r = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    return r;
}

std::int64_t SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

SocketLayer::SocketLayer(LogSink& log, QObject* parent)
    : QObject(parent), hub_(log, clock_), turnFlush_(new common::TurnFlush([this] { flushAll(); }, this))
{
    // Queued output goes out once per turn, when the loop is about to wait.
    turnFlush_->runBeforeWait();
}

SocketLayer::~SocketLayer()
{
    // Program end: connections close without disconnect lines; pending
    // releases die with this object (their queued calls are dropped).
    for (auto& [id, c] : connections_) {
        if (c->fd >= 0)
            closeFd(c->fd);
        c->fd = -1;
        delete c;
    }
    connections_.clear();
}

Connection* SocketLayer::find(ClientId id) const
{
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second;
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
    auto* c = new Connection(fd, id);
    connections_.emplace(id, c);
    c->reader = new QSocketNotifier(fd, QSocketNotifier::Read, c);
    connect(c->reader, &QSocketNotifier::activated, this, [this, c] { readFrom(c); });
}

void SocketLayer::readFrom(Connection* c)
{
    if (c->fd < 0)
        return;
    // One read per readiness event; more data raises the notifier again.
    const ssize_t n = ::recv(c->fd, buffer_, sizeof buffer_, MSG_DONTWAIT);
    if (n > 0) {
        // A failure inside a telegram's handling neither closes the
        // connection nor stops the hub.
        common::guard(common::DropFailure, [&] {
            hub_.dataAvailable(c->client, std::string_view(buffer_, static_cast<std::size_t>(n)));
        });
        afterHub();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    endConnection(c);  // EOF after all data, reset or error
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
    // Runs after the socket events of this loop turn, so each receiver gets
    // one send for everything queued to it meanwhile.
    if (hub_.hasWritable())
        turnFlush_->request();
}

void SocketLayer::flushAll()
{
    hub_.takeWritable(work_);
    for (ClientId id : work_) {
        Connection* c = find(id);
        if (c && c->fd >= 0 && !(c->writer && c->writer->isEnabled()))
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
    const bool rest = !hub_.waiting(c->client).empty();
    if (rest && !c->writer) {
        c->writer = new QSocketNotifier(c->fd, QSocketNotifier::Write, c);
        connect(c->writer, &QSocketNotifier::activated, this, [this, c] { writeTo(c); });
    } else if (c->writer && c->writer->isEnabled() != rest) {
        c->writer->setEnabled(rest);
    }
}

void SocketLayer::outputLost(Connection* c)
{
    // The peer may have sent its last telegrams just before the reset. The
    // kernel hands over what is queued before it reports the end, so reading
    // goes on and ends the connection; only sending stops here.
    hub_.outputFailed(c->client);
    if (c->writer)
        c->writer->setEnabled(false);
    // The read side reports the end only once the kernel knows of it, as after
    // a reset or a timeout; for anything else end now rather than never.
    pollfd p{c->fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        endConnection(c);
}

void SocketLayer::endAll()
{
    std::vector<Connection*> all;
    for (const auto& entry : connections_)
        all.push_back(entry.second);
    for (Connection* c : all)
        endConnection(c);
    afterHub();
}

void SocketLayer::endConnection(Connection* c)
{
    if (c->fd < 0)
        return;
    hub_.ended(c->client);
    close(c, false);
}

void SocketLayer::close(Connection* c, bool reset)
{
    if (c->fd < 0)
        return;
    c->reader->setEnabled(false);
    if (c->writer)
        c->writer->setEnabled(false);
    if (reset) {
        // The kernel drops what is still buffered for the peer.
        const linger now{1, 0};
        ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    closeFd(c->fd);
    c->fd = -1;
    // The release runs in an event of its own, never in the one that noticed the end.
    QMetaObject::invokeMethod(this, [this, c] { release(c); }, Qt::QueuedConnection);
}

void SocketLayer::release(Connection* c)
{
    connections_.erase(c->client);
    common::guard(LogAsServerFailure{hub_}, [&] { hub_.release(c->client); });
    c->deleteLater();
}

void raiseFileLimit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == r.rlim_max)
        return;
    rlim_t target = r.rlim_max;
    if (target == RLIM_INFINITY) {
        // The kernel takes no more than fs.nr_open for this limit.
        unsigned long nrOpen = 0;
        std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
        if (nrOpen == 0 || nrOpen <= r.rlim_cur)
            return;
        target = nrOpen;
    }
    r.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace velmaro
