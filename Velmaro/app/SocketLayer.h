#pragma once
// The hub's TCP socket layer over QtNetwork, on one thread. Each accepted
// connection runs on its raw descriptor with QSocketNotifier and
// non-blocking recv/send; queued output of all receivers is written once per
// event-loop turn. The hub core names the connections by id; this layer
// owns the sockets, the core owns everything else.
#include "Velmaro/core/Hub.h"
#include "common/TurnFlush.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

struct sockaddr_in;
class QSocketNotifier;

namespace velmaro {

// The socket side of one connection.
class Connection : public QObject {
public:
    Connection(int f, ClientId c) : fd(f), client(c) {}

    int fd;           // -1 once closed
    ClientId client;  // the core's name for it
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;  // created on the first full send buffer
};

class SystemClock final : public Clock {
public:
    std::int64_t nowMs() const override;
};

// Owns the Hub and every connection's socket.
class SocketLayer : public QObject {
    Q_OBJECT
public:
    explicit SocketLayer(LogSink& log, QObject* parent = nullptr);
    // Closes the remaining connections without disconnect handling.
    ~SocketLayer() override;

    Hub& hub() { return hub_; }

    // Takes over an accepted descriptor of the old or new format.
    void adopt(int fd, const sockaddr_in& peer, telegram::Format format);
    // Ends every connection as if its peer had closed it.
    void endAll();

private:
    void readFrom(Connection* c);
    // Carries out what the core decided during the last call into it.
    void afterHub();
    void flushAll();
    void writeTo(Connection* c);
    // Sending to c failed for good; the read side ends it.
    void outputLost(Connection* c);
    // The peer closed or reset, or reading failed: the core ends it, then close.
    void endConnection(Connection* c);
    // Closes c's socket (with a reset when asked) and releases it in a later event.
    void close(Connection* c, bool reset);
    void release(Connection* c);
    Connection* find(ClientId id) const;

    SystemClock clock_;
    Hub hub_;
    std::unordered_map<ClientId, Connection*> connections_;
    std::vector<ClientId> work_;
    common::TurnFlush* turnFlush_;
    char buffer_[64 * 1024];
};

// Raises the soft limit of open descriptors to the hard limit.
void raiseFileLimit();

// The class name of a failure, for the log line.
std::string classNameOf(const std::exception& e);

// Failure policy (common/Guard.h) of the listeners and the connection ends:
// the failure goes into the protocol log as a server failure with its class.
struct LogAsServerFailure {
    Hub& hub;
    void operator()(const std::exception* e) const
    {
        if (e)
            hub.ServerBgException(classNameOf(*e), e->what());
    }
};

}  // namespace velmaro
