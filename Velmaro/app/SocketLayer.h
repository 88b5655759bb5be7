// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hub's TCP socket layer, on the Qt event loop's thread. Every accepted
// connection is a raw non-blocking descriptor on one epoll set; the event
// loop watches only that set, through one QSocketNotifier, so a loop turn
// costs the same with ten connections or ten thousand. Each readiness event
// reads once; queued output of all receivers is written once per batch of
// events. The hub core names the connections by id; this layer owns the
// sockets and nothing else: the core, and what happens to the bytes, belong
// to the hub (HubService).
#include "Velmaro/app/Closer.h"
#include "Velmaro/core/Hub.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct sockaddr_in;
class QSocketNotifier;

namespace velmaro {

// The socket side of one connection.
struct Connection {
    int fd;                       // -1 once closed
    ClientId client;              // the core's name for it
    bool waitingToWrite = false;  // the kernel's send buffer was full: watching for room
};

// Owns every connection's socket; feeds the given core.
class SocketLayer : public QObject {
    Q_OBJECT
public:
    explicit SocketLayer(Hub& hub, QObject* parent = nullptr);
    // Closes the remaining connections without disconnect handling (stop()
    // has ended them already when the hub stops in order).
    ~SocketLayer() override;

    // Takes over an accepted descriptor of the old or new format.
    void adopt(int fd, const sockaddr_in& peer, telegram::Format format);
    // Ends every connection as if its peer had closed it; `why` goes with each.
    void endAll(EndReason why = EndReason::SpareSteppedBack);
    // The hub stops: every connection ends as "hub stopping" and is released
    // now, in this event (the loop has ended), without disconnect lines, so
    // that the closed connections and the archive see each end. Those ended
    // before and not yet released go the same way, with their own reason.
    void stop();

private:
    // The epoll set is ready: handles its events in a few batches.
    void handleEvents();
    void readFrom(Connection* c);
    // Carries out the core's cut-offs from the last call into it.
    void afterHub();
    void flushAll();
    void writeTo(Connection* c);
    // Watches c for room to write, or stops watching.
    void watchWrite(Connection* c, bool on);
    // Sending to c failed for good; the read side ends it.
    void outputLost(Connection* c);
    // The peer closed or reset, or reading failed: the core ends it, then close.
    void endConnection(Connection* c, EndReason why = EndReason::Unknown);
    // Takes c's socket out of the epoll set and has it closed, then releases
    // c in a later event. A plain close goes to the closing threads (the
    // kernel's work for it would stall the bus); a reset closes here.
    void close(Connection* c, bool reset);
    void release(ClientId id);
    Connection* find(ClientId id) const;

    Hub& hub_;
    // Owns the connections; the epoll set and queued releases refer to them.
    std::unordered_map<ClientId, std::unique_ptr<Connection>> connections_;
    std::vector<ClientId> work_;
    int epoll_ = -1;
    QSocketNotifier* ready_ = nullptr;
    char buffer_[64 * 1024];
    // Goes after the destructor has run: finishes the closes handed to it.
    Closer closer_;
};

}  // namespace velmaro
