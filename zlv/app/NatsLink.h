// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The NATS side of `zlv bridge`, on Debian's C client. In core mode the
// connection runs on the Qt event loop (the client library's external event
// loop): the socket is read and written from the loop's socket notifiers,
// and what a read brings is taken from synchronous subscriptions at once, on
// this thread. Only the library's timers and its reconnecting run on threads
// of their own; what they report comes over as queued calls. With JetStream,
// whose calls wait for replies, the library keeps its own threads, and
// messages come over through a locked queue, so that the rest of the program
// stays single-threaded either way.
#include "zlv/core/Bridge.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct __natsConnection;
struct __natsSubscription;
struct __natsMsg;
struct __natsOptions;

namespace zlv {

// A secret from a file: at most 4 KiB, the first line, without its line end;
// false with the reason in `error`. For NATS and for the hub's console.
bool readSecret(const std::string& path, std::string* out, QString* error);

class NatsLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::vector<std::string> urls;
        std::string prefix, site;
        // Files; empty: not used. The secrets are read here, never taken from the command line.
        std::string creds, userFile, tokenFile, tlsCa, tlsCert, tlsKey;
        bool carry = true;  // false: JetStream carries, this only watches
    };

    // What came on the control subjects, or another bridge's carried line,
    // for the one-bridge-per-hub check (only while `setWatching(true)`).
    struct Seen {
        enum class Kind { Site, Probe, Waiting } kind;
        std::string text;
    };

    // The publishes made while one lives (on the Qt thread) leave together
    // when the last one ends: in core mode in one write, right then. Without,
    // they leave at the event loop's next turn.
    class Batch {
    public:
        explicit Batch(NatsLink& link);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        NatsLink& link_;
    };

    explicit NatsLink(Options o, QObject* parent = nullptr);
    ~NatsLink() override;

    // Starts connecting in the background; false with the reason when the
    // client refuses the options (a malformed URL) or cannot start.
    bool start(QString* error);
    // Publishes a telegram line of this site. Without a server the client
    // keeps it (up to ReconnectBufferBytes); what it cannot keep is counted
    // (takeDroppedOut). Within a Batch (core mode) the lines go out together,
    // as few messages as bridge::PackBytes allows.
    void publish(std::string_view line);
    std::uint64_t takeDroppedOut() { return std::exchange(droppedOut_, 0); }
    // Appends the lines from other sites, oldest first, each with its CR LF,
    // to `out`, at most `maxBytes` of them (one line at least); returns how
    // many. Once it has given none, `arrived` tells of the next line (or of
    // what `takeSeen` has).
    std::size_t takeForHub(std::string& out, std::size_t maxBytes);
    std::uint64_t takeDroppedIn();
    std::vector<Seen> takeSeen();
    void setWatching(bool on) { watching_ = on; }
    // On the control subjects; lost when there is no server.
    void publishProbe(std::string_view text);
    void publishWaiting(std::string_view text);
    // Ends the connection (what is buffered goes out first, as far as the
    // socket takes it at once) and waits for the client's threads; no signal after.
    void close();
    __natsConnection* connection() const { return nc_; }
    // The login and TLS of `Options` into a client's options.
    bool applyOptions(__natsOptions* opts, QString* error);

    static constexpr int ReconnectBufferBytes = 4 << 20;
    // Bytes that may wait for the socket while connected (core mode); a
    // publish beyond is dropped and counted like one the reconnect buffer refuses.
    static constexpr int MaxBufferedBytes = 4 << 20;

signals:
    void arrived();
    void connectedTo(const QString& url);
    void lost();
    void note(const QString& text);

private:
    struct Inbox {
        std::mutex mutex;
        bridge::HubQueue queue{bridge::QueueLines, bridge::QueueBytes};
        std::vector<Seen> seen;
        bool announced = false;  // `arrived` is on its way or the reader has not seen empty
    };
    void publishPack();
    bool publishRaw(std::string_view data);
    std::string pack_;  // lines of the open Batch, joined by CR LF
    std::size_t packLines_ = 0;
    int batches_ = 0;
    std::uint64_t droppedOut_ = 0;
    static constexpr std::size_t MaxSeen = 20000;
    static constexpr int PendingLines = 1 << 20, PendingBytes = 64 << 20;
    std::int64_t libraryDropped_ = 0;

    class Loop;
    static void onMessage(__natsConnection*, __natsSubscription*, __natsMsg* msg, void* closure);
    // Sorts a message into the inbox; true when `arrived` is to be emitted.
    bool take(__natsMsg* msg);
    // The socket is readable (core mode): what came goes to the inbox, and `arrived` follows at once.
    void readEvent();
    void drain(__natsSubscription* sub);
    void freeTaken();
    std::vector<__natsMsg*> taken_;  // core mode: the messages taken, freed a batch at a time
    std::size_t takenBytes_ = 0;     // their data
    static constexpr std::size_t FreeBatchMessages = 256, FreeBatchBytes = 1 << 20;
    static void onConnected(__natsConnection* nc, void* closure);
    static void onDisconnected(__natsConnection* nc, void* closure);

    Options options_;
    std::string subject_, allSites_, probes_, waiting_;
    Inbox inbox_;
    __natsConnection* nc_ = nullptr;
    __natsSubscription* sub_ = nullptr;
    __natsSubscription* controlSub_ = nullptr;
    Loop* loop_ = nullptr;  // core mode: the connection's socket on the Qt event loop
    std::atomic<bool> closing_{false};
    std::atomic<bool> watching_{true};
};

}  // namespace zlv
