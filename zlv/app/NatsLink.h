#pragma once
// The NATS side of `zlv bridge`, on Debian's C client. The client library
// calls back on threads of its own; everything here hands over to the Qt
// thread through a locked queue and queued calls, so that the rest of the
// program stays single-threaded.
#include "zlv/core/Bridge.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct __natsConnection;
struct __natsSubscription;
struct __natsMsg;

namespace zlv {

class NatsLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::vector<std::string> urls;
        std::string prefix, site;
    };

    explicit NatsLink(Options o, QObject* parent = nullptr);
    ~NatsLink() override;

    // Starts connecting in the background; false with the reason when the
    // client refuses the options (a malformed URL) or cannot start.
    bool start(QString* error);
    // Publishes a telegram line of this site. Without a server the client
    // keeps it (up to ReconnectBufferBytes); false when it could not be kept.
    bool publish(std::string_view line);
    // The oldest line from another site, or none. Once it has said none,
    // `arrived` tells of the next line.
    std::optional<std::string> take();
    std::uint64_t takeDroppedIn();
    // Ends the connection and waits for the client's threads; no signal after.
    void close();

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
        bool announced = false;  // `arrived` is on its way or the reader has not seen empty
    };

    static void onMessage(__natsConnection*, __natsSubscription*, __natsMsg* msg, void* closure);
    static void onConnected(__natsConnection* nc, void* closure);
    static void onDisconnected(__natsConnection* nc, void* closure);

    Options options_;
    std::string subject_, allSites_;
    Inbox inbox_;
    __natsConnection* nc_ = nullptr;
    __natsSubscription* sub_ = nullptr;
    std::atomic<bool> closing_{false};
};

}  // namespace zlv
