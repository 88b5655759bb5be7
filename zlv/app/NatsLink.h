// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The NATS side of `zlv bridge`, on Debian's C client. The client library
// calls back on threads of its own; everything here hands over to the Qt
// thread through a locked queue and queued calls, so that the rest of the
// program stays single-threaded.
#include "zlv/core/Bridge.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

    explicit NatsLink(Options o, QObject* parent = nullptr);
    ~NatsLink() override;

    // Starts connecting in the background; false with the reason when the
    // client refuses the options (a malformed URL) or cannot start.
    bool start(QString* error);
    // Publishes a telegram line of this site. Without a server the client
    // keeps it (up to ReconnectBufferBytes); false when it could not be kept.
    bool publish(std::string_view line);
    // The lines from other sites, oldest first. Once it has given none,
    // `arrived` tells of the next line (or of what `takeSeen` has).
    std::deque<std::string> takeAll();
    std::uint64_t takeDroppedIn();
    std::vector<Seen> takeSeen();
    void setWatching(bool on) { watching_ = on; }
    // On the control subjects; lost when there is no server.
    void publishProbe(std::string_view text);
    void publishWaiting(std::string_view text);
    // Ends the connection and waits for the client's threads; no signal after.
    void close();
    __natsConnection* connection() const { return nc_; }
    // The login and TLS of `Options` into a client's options.
    bool applyOptions(__natsOptions* opts, QString* error);

    static constexpr int ReconnectBufferBytes = 4 << 20;

signals:
    void arrived();
    void connectedTo(const QString& url);
    void lost();
    void note(const QString& text);

private:
    struct Inbox {
        std::mutex mutex;
        bridge::Backlog queue{bridge::QueueLines, bridge::QueueBytes};
        std::vector<Seen> seen;
        bool announced = false;  // `arrived` is on its way or the reader has not seen empty
    };
    static constexpr std::size_t MaxSeen = 20000;
    static constexpr int PendingLines = 1 << 20, PendingBytes = 64 << 20;
    std::int64_t libraryDropped_ = 0;

    static void onMessage(__natsConnection*, __natsSubscription*, __natsMsg* msg, void* closure);
    static void onConnected(__natsConnection* nc, void* closure);
    static void onDisconnected(__natsConnection* nc, void* closure);

    Options options_;
    std::string subject_, allSites_, probes_, waiting_;
    Inbox inbox_;
    __natsConnection* nc_ = nullptr;
    __natsSubscription* sub_ = nullptr;
    __natsSubscription* controlSub_ = nullptr;
    std::atomic<bool> closing_{false};
    std::atomic<bool> watching_{true};
};

}  // namespace zlv
