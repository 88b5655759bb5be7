// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's HTTP/1.1 and WebSocket server (Boost.Beast) on a thread and
// I/O context of its own, with every input and output bounded: what a
// request, a connection, a browser and all of them together may cost is
// fixed below, whatever the peer sends or fails to read.
//
// GET is served from a table of exact paths; one path may be a live
// WebSocket stream, and a path that says so takes POST with a small body of
// a stated length instead. Handlers, the tick and the live feeds run on the
// server's thread, one at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmaro::console {

struct ServerLimits {
    // HTTP and WebSocket connections together; more are closed at once.
    std::size_t maxConnections = 128;
    std::size_t maxBrowsers = 64;
    // The request line and headers; nothing of a body is read but that of a
    // POST path, within its own bound.
    std::size_t maxHeaderBytes = 8 * 1024;
    // From the connection (or the previous response) to the end of the
    // next request's header: idle keep-alive and slow headers alike.
    std::chrono::milliseconds headerTimeout{10000};
    // A response that the peer does not take within this is dropped with it.
    std::chrono::milliseconds writeTimeout{10000};
    // Messages a browser may send (the page sends none).
    std::size_t maxBrowserMessage = 4096;
    // A browser without a sign of life (it answers the server's pings) for this long is closed.
    std::chrono::milliseconds browserIdle{30000};
    // A browser whose message has not gone out within this is dropped.
    std::chrono::milliseconds browserBlocked{3000};
    // Bytes of responses and messages waiting for their peers, all together;
    // past it requests get 503 and browsers wait for the next tick.
    std::size_t maxQueuedBytes = std::size_t{32} << 20;
    // Descriptors kept free for the rest of the process (the bus ports): the
    // console closes a connection it accepted into them.
    std::size_t reservedDescriptors = 256;
    // How long accepting pauses when the process is out of descriptors or memory.
    std::chrono::milliseconds acceptRetry{100};
};

struct HttpRequest {
    std::string_view target;  // as sent
    std::string_view path;    // target up to '?'
    std::string_view query;   // after '?', or empty
    // The value of header `name`, or empty.
    std::function<std::string_view(std::string_view name)> header;
    std::string_view peer;  // the peer's address ("127.0.0.1")
    std::string_view body;  // a POST's body; empty for GET
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// One browser on the live stream: asked for its next message each tick
// while nothing is on the way to it.
class LiveFeed {
public:
    virtual ~LiveFeed() = default;
    // Empty: nothing to send now.
    virtual std::string next() = 0;
};

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // Answers later, through `reply`, on the server's thread; the request is
    // valid only until it returns.
    using Reply = std::function<void(HttpResponse)>;
    using LaterHandler = std::function<void(const HttpRequest&, Reply reply)>;
    struct Route {
        std::string path;
        Handler handler;
        LaterHandler later;   // used when set
        bool prefix = false;  // `path` ends in '/' and takes every path below it
        // Above 0: the path takes POST only, with a Content-Length of at most
        // this many bytes, read before `handler` runs (after the check).
        std::size_t maxBody = 0;
    };
    struct Live {
        std::string path;
        // Checks the upgrade request beyond its path (a false answer is a 404).
        std::function<bool(const HttpRequest&)> allow;
        // The new browser's feed; its first next() is sent on the handshake.
        std::function<std::unique_ptr<LiveFeed>()> open;
    };
    struct Stats {
        std::size_t connections = 0;
        std::size_t browsers = 0;
        std::uint64_t browsersDropped = 0;
        std::size_t queuedBytes = 0;
    };

    explicit HttpServer(ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before listen(). Requests to a path not in the table get 404.
    void setRoutes(std::vector<Route> routes);
    void setLive(Live live);
    // Asked of every request before its path; a response stops it there.
    void setCheck(std::function<std::unique_ptr<HttpResponse>(const HttpRequest&)> check);
    // Runs every `interval` on the server's thread, before the feeds are asked.
    void setTick(std::chrono::milliseconds interval, std::function<void()> tick);

    // Binds and starts the thread; false with the reason in `error`.
    bool listen(const std::string& address, std::uint16_t port, std::string* error);
    std::uint16_t port() const { return port_; }
    // Joins the thread; connections close without more ado.
    void stop();

    // Server thread only (handlers, the tick).
    Stats stats() const;
    // Runs `f` on the server's thread after `delay`.
    void after(std::chrono::milliseconds delay, std::function<void()> f);
    // Any thread: runs `f` on the server's thread soon (never, once stopped).
    void post(std::function<void()> f);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// The value of `key` in a query string (percent-decoded), or nothing.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);
// `s` with its %XX escapes (and '+') decoded.
std::string percentDecoded(std::string_view s);

}  // namespace velmaro::console
