// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hub's HTTP side: a read-only status API, Prometheus metrics and the
// live web console (page, WebSocket stream). It serves from a thread of its
// own (HttpServer); the bus thread only hands it log lines and, ten times a
// second, a snapshot of the hub, and never waits for it.
#include "Velmaro/app/console/ConsoleData.h"
#include "Velmaro/core/DuplicateHubWatch.h"
#include "Velmaro/core/Hub.h"
#include "common/TurnFlush.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace velmaro {
class BoardService;
}

namespace velmaro::console {

class HttpServer;

// The log lines the console shows, gathered on the bus thread and handed to
// the console's at the end of each turn of the event loop. Lines logged in
// one turn share one time: the clock is read once per turn, not once per line.
class ConsoleLog final : public LogSink {
public:
    ConsoleLog();
    void Protokoll(std::string_view line) override
    {
        if (!turn_.requested())
            newTurn();
        handOver_.add(line, stampMs_);
    }
    // The line in its two parts, gathered without assembling it first.
    void logTelegram(std::string_view clientPart, std::string_view telegram, std::string_view,
                     const NameFields*) override
    {
        if (!turn_.requested())
            newTurn();
        handOver_.add(clientPart, telegram, stampMs_);
    }
    HandOver& handOver() { return handOver_; }

private:
    void newTurn();

    HandOver handOver_;
    std::int64_t stampMs_ = 0;
    common::TurnFlush turn_;  // its end offers the lines and forgets the stamp
};

// Where to listen: parsed from "ADDR:PORT" or "off"; and who may come.
struct HttpOption {
    bool off = false;
    std::string address = "127.0.0.1";
    std::uint16_t port = 50180;
    // Host names accepted besides localhost and literal addresses (a proxy's
    // name), lower case; their origins may open the live stream.
    std::vector<std::string> allowedHosts;
    // The login token's file; empty: no login. Off loopback one is needed,
    // unless `insecure`.
    std::string tokenFile;
    bool insecure = false;
    // A named client gone for longer than this raises an alarm.
    std::int64_t clientGoneAlarmS = 60;
};
// Empty when `text` is neither "off" nor ADDR:PORT with an IPv4 address.
std::optional<HttpOption> parseHttpOption(std::string_view text);

class Console : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t MaxBrowsers = 64;
    // A browser whose message has not gone out within this is dropped.
    static constexpr std::int64_t BlockedLimitMs = 3000;

    Console(const Hub& hub, const DuplicateHubWatch& watch, ConsoleLog& log, QObject* parent = nullptr);
    ~Console() override;

    // False with the reason in `error` when the address cannot be bound.
    bool listen(const HttpOption& option, QString* error);
    std::uint16_t port() const { return port_; }
    // Fills "role" in the status, when set. Called on the bus thread.
    void setRole(std::function<std::string()> role) { role_ = std::move(role); }
    // Why the bus cannot serve (a port not bound), empty when it can: what
    // /healthz says besides the loop's own turns. Called on the bus thread.
    void setHealth(std::function<std::string()> problem) { health_ = std::move(problem); }
    // The board and the history the console serves (/api/board, /api/trains,
    // /api/positions); before listen(). It must outlive the console.
    void setBoard(BoardService* board) { board_ = board; }
    // Log lines the log outputs dropped, in all. Called on the bus thread.
    void setLogDrops(std::function<std::uint64_t()> drops) { logDrops_ = std::move(drops); }

private:
    struct Served;
    void publish();
    // A snapshot for a request that waits for one: at most one per MinRefreshMs.
    void refresh();

    const Hub& hub_;
    const DuplicateHubWatch& watch_;
    ConsoleLog& log_;
    QTimer* timer_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    QTimer* offerTimer_ = nullptr;  // tries again what the console has not taken yet
    std::int64_t lastPublishMs_ = 0;
    RateWindow rate_;
    RateHistory history_;
    std::shared_ptr<const std::string> historyJson_;
    std::int64_t historyMs_ = 0;
    std::shared_ptr<const std::vector<ClosedConnection>> closed_;
    std::uint64_t closedTotal_ = 0;
    std::int64_t startedMs_ = 0;
    int ticks_ = 0;
    std::function<std::string()> role_;
    std::function<std::string()> health_;
    BoardService* board_ = nullptr;
    std::function<std::uint64_t()> logDrops_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Served> served_;  // the console thread's side
};

}  // namespace velmaro::console
