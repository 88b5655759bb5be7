// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The JetStream side of `zlv bridge --jetstream`, on the connection of a
// NatsLink. Telegrams of this site go into the stream with a publish
// acknowledgement and a de-duplication id, retried in order until stored;
// the other sites' telegrams come from this site's durable consumer, put
// back in order per origin, and are acknowledged once written to the hub
// (with askHub: once the hub's console says the hub read them).
// The client library calls back on threads of its own; what they bring is
// handed to the Qt thread through a locked queue.
#include "zlv/core/Bridge.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct __natsConnection;
struct __natsSubscription;
struct __natsMsg;
struct __jsCtx;
struct jsPubAck;
struct jsPubAckErr;

class QTimer;

namespace zlv {

class JetStreamLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string prefix, site, stream, subjects;
        long long maxAgeSeconds, maxBytes, replicas;
        bridge::BridgeId origin;
        std::string stateFile;  // empty: none
        // --http: the hub's console says what it read (see bridge::HubNote);
        // a telegram is acknowledged once it did, not once the socket took it.
        bool askHub = false;
    };
    JetStreamLink(Options o, QObject* parent = nullptr);
    ~JetStreamLink() override;

    // Connected to a server: make sure of the stream and the consumer (tried
    // again every few seconds until it works).
    void attach(__natsConnection* nc);
    // A telegram line of this site; kept and retried until the stream has it.
    void publish(std::string_view line);
    // The next telegram for the hub, in order; none when there is none.
    std::optional<std::string> next();
    // The hub took the first `count` telegrams `next` gave: acknowledge them.
    void written(std::size_t count);
    // The hub went away: what `next` gave since the last `written` comes again.
    // What the socket took counts as read (the hub's console is not asked).
    void rewind();

    // Exactly once into the hub (askHub). A new connection to the hub: the
    // bridge's end, its connect time and the bridge's own lines on it.
    void hubConnected(const std::string& address, std::uint16_t port, std::int64_t connectedMs, std::uint64_t ownLines,
                      std::uint64_t ownBytes);
    // Before the telegrams `next` gave since the last call go to the hub:
    // the state file notes them.
    void noteBatch();
    // The hub's console told what the open connection read so far.
    void hubRead(bridge::HubCounts counts);
    // No answer from the console for a while: what the socket took counts as read.
    std::size_t assumeRead();
    std::size_t unconfirmed() const { return toConfirm_.size(); }
    const bridge::HubNote* hubNote() const { return note_ ? &*note_ : nullptr; }
    // The last bridge's note from the state file: until it is resolved
    // (what the hub read of that connection, or none when that cannot be
    // known) this site's consumer is not taken up.
    const bridge::HubNote* pending() const { return pending_ ? &*pending_ : nullptr; }
    // The state file held a note that does not parse (or is too long to read).
    bool noteDamaged() const { return noteDamaged_; }
    static constexpr qint64 MaxStateBytes = 64 << 20;
    struct Resolved {
        std::size_t read = 0;     // the hub had them
        std::size_t notRead = 0;  // they go to it again
        std::size_t unknown = 0;  // they go to it again and may come twice
    };
    Resolved resolve(std::optional<bridge::HubCounts> counts);
    std::uint64_t takeLost();                                  // expired from the stream or given up
    std::uint64_t takeDroppedOut();                            // not kept for NATS: the bound was full
    std::size_t unstored() const { return unstored_.size(); }  // published, not yet in the stream
    void close();

    static constexpr std::size_t MaxUnstored = 100000;  // published, not yet stored
    static constexpr int MaxAckPending = 10000;

signals:
    void arrived();
    void note(const QString& text);

private:
    static void onMessage(__natsConnection*, __natsSubscription*, __natsMsg* msg, void* closure);
    static void onPubAck(__jsCtx*, __natsMsg* msg, jsPubAck* pa, jsPubAckErr* pae, void* closure);
    bool setUp(QString* error);
    struct Unstored {
        std::string line;
        std::int64_t sentMs = 0;  // 0: not sent yet
    };
    void send(std::uint64_t seq, Unstored& u);
    void retry();
    void take();

    Options options_;
    std::string subject_;
    __natsConnection* nc_ = nullptr;
    __jsCtx* js_ = nullptr;
    __natsSubscription* sub_ = nullptr;
    QTimer* setUpTimer_ = nullptr;
    QTimer* retryTimer_ = nullptr;
    std::atomic<bool> closing_{false};

    // Publishing, on the Qt thread: every telegram until the stream acknowledged it.
    std::uint64_t seq_ = 0;
    std::map<std::uint64_t, Unstored> unstored_;
    std::uint64_t droppedOut_ = 0;

    // From the library's threads.
    struct Inbox {
        std::mutex mutex;
        std::vector<__natsMsg*> messages;
        std::vector<std::uint64_t> stored, failed;
        bool announced = false;
        // Set by close(): a message the library delivers after it is freed at once.
        bool closed = false;
    } inbox_;

    // Receiving, on the Qt thread.
    bridge::Sequencer sequencer_;
    std::uint64_t nextToken_ = 1;
    std::unordered_map<std::uint64_t, __natsMsg*> held_;  // token -> message
    std::deque<__natsMsg*> ready_, given_;                // for the hub; given, not yet written
    std::unordered_map<std::uint64_t, int> streamSeqs_;   // stream sequences in memory
    std::uint64_t lastStreamSeq_ = 0, lost_ = 0;
    std::int64_t skipBeforeNs_ = 0;
    std::uint64_t resumeSeq_ = 0;
    std::set<std::uint64_t> missing_;  // stream sequences not delivered yet, behind later ones
    static constexpr std::size_t MaxMissing = 100000;
    std::map<std::string, std::uint64_t> had_;  // per origin, the last the hub had (--state-file)
    std::optional<bridge::HubNote> note_;       // the current connection (askHub)
    std::optional<bridge::HubNote> pending_;    // the last bridge's, not resolved yet
    std::deque<__natsMsg*> toConfirm_;          // written, not yet known read by the hub
    bool noteDamaged_ = false;
    void confirm(std::size_t n);
    void saveState();
    bool stateFailed_ =
        false;  // where this site's consumer is to go on, once known  // a new site's consumer: stored before this bridge started
};

}  // namespace zlv
