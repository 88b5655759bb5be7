#pragma once
// The hub's HTTP side: a read-only status API, Prometheus metrics and the
// live web console (page, WebSocket stream). Runs on the hub's event loop.
#include "Velmaro/app/console/ConsoleData.h"
#include "Velmaro/core/Hub.h"
#include "common/TurnFlush.h"
#include "Velmaro/core/DuplicateHubWatch.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QHttpServerRequest;
class QHttpServerResponder;
class QTimer;
class QWebSocket;

namespace velmaro::console {

class HttpServer;

// The log lines the console shows: kept in a ring, nothing else per line.
// Lines logged in one turn of the event loop share one time: the clock is
// read once per turn, not once per line.
class ConsoleLog final : public LogSink {
public:
    ConsoleLog();
    void Protokoll(std::string_view line) override;
    const LogRing& ring() const { return ring_; }

private:
    LogRing ring_;
    std::int64_t stampMs_ = 0;
    common::TurnFlush turn_;  // its end forgets the stamp
};

// Where to listen: parsed from "ADDR:PORT" or "off".
struct HttpOption {
    bool off = false;
    std::string address = "127.0.0.1";
    std::uint16_t port = 50180;
};
// Empty when `text` is neither "off" nor ADDR:PORT with an IPv4 address.
std::optional<HttpOption> parseHttpOption(std::string_view text);

class Console : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t MaxBrowsers = 64;
    // Past this many bytes waiting for a browser nothing more is sent to it;
    // one that stays past it for BlockedLimitMs is dropped.
    static constexpr std::int64_t MaxQueued = 1 << 20;
    static constexpr std::int64_t BlockedLimitMs = 3000;

    Console(const Hub& hub, const DuplicateHubWatch& watch, const ConsoleLog& log,
            QObject* parent = nullptr);
    ~Console() override;

    // False with the reason in `error` when the address cannot be bound.
    bool listen(const HttpOption& option, QString* error);
    std::uint16_t port() const { return port_; }
    // Fills "role" in the status, when set.
    void setRole(std::function<std::string()> role) { role_ = std::move(role); }

private:
    struct Browser;
    void handle(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    void acceptSockets();
    void tick();
    StatusInfo info() const;
    void drop(QWebSocket* socket);

    const Hub& hub_;
    const DuplicateHubWatch& watch_;
    const ConsoleLog& log_;
    std::unique_ptr<HttpServer> server_;
    QTimer* timer_ = nullptr;
    std::vector<std::unique_ptr<Browser>> browsers_;
    RateWindow rate_;
    std::int64_t startedMs_ = 0;
    int ticks_ = 0;
    std::uint64_t dropped_ = 0;
    std::string lastShape_;
    std::string lastClients_;
    std::function<std::string()> role_;
    std::uint16_t port_ = 0;
};

}  // namespace velmaro::console
