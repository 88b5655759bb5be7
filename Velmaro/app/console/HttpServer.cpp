// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/console/HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>

namespace velmaro::console {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Backlog = 128;
// What a connection that is being closed may still send us before it goes:
// enough for the peer to read our last response instead of a reset.
constexpr std::size_t MaxDrainBytes = 64 * 1024;
constexpr std::chrono::milliseconds DrainTimeout{1000};

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// The handlers' view of a parsed request; `req` outlives it.
template <class Request>
HttpRequest requestOf(const Request& req, std::string_view peer)
{
    const std::string_view target = view(req.target());
    const std::size_t mark = target.find('?');
    HttpRequest request;
    request.target = target;
    request.path = target.substr(0, mark);
    request.query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    request.header = [&req](std::string_view name) -> std::string_view {
        const auto it = req.find(beast::string_view(name.data(), name.size()));
        return it == req.end() ? std::string_view() : view(it->value());
    };
    request.peer = peer;
    return request;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = item.find('=');
        if (percentDecoded(item.substr(0, eq)) == key)
            return eq == std::string_view::npos ? std::string() : percentDecoded(item.substr(eq + 1));
    }
    return std::nullopt;
}

class HttpServer::Impl {
public:
    explicit Impl(ServerLimits l)
        : limits(l)
    {
    }

    class Session;
    class Browser;

    // Counts one connection for as long as it lives, HTTP or WebSocket.
    class Slot {
    public:
        explicit Slot(Impl& s)
            : server_(&s)
        {
            ++server_->connections;
        }
        Slot(Slot&& o) noexcept
            : server_(std::exchange(o.server_, nullptr))
        {
        }
        Slot& operator=(Slot&&) = delete;
        ~Slot()
        {
            if (server_)
                --server_->connections;
        }

    private:
        Impl* server_;
    };

    // Counts bytes waiting for a peer against the common budget.
    class Queued {
    public:
        Queued() = default;
        Queued(Impl& s, std::size_t n)
            : server_(&s),
              bytes_(n)
        {
            server_->queued += n;
        }
        Queued(Queued&& o) noexcept
            : server_(std::exchange(o.server_, nullptr)),
              bytes_(o.bytes_)
        {
        }
        Queued& operator=(Queued&& o) noexcept
        {
            release();
            server_ = std::exchange(o.server_, nullptr);
            bytes_ = o.bytes_;
            return *this;
        }
        ~Queued() { release(); }
        void release()
        {
            if (server_)
                server_->queued -= bytes_;
            server_ = nullptr;
        }

    private:
        Impl* server_ = nullptr;
        std::size_t bytes_ = 0;
    };

    void accept();
    void acceptLater();
    void keepAccepting();
    void admit(tcp::socket socket);
    void startTick();
    bool roomFor(std::size_t bytes) const { return queued + bytes <= limits.maxQueuedBytes; }

    ServerLimits limits;
    std::vector<Route> routes;
    Live live;
    std::function<std::unique_ptr<HttpResponse>(const HttpRequest&)> check;
    std::chrono::milliseconds tickInterval{100};
    std::function<void()> tick;
    std::size_t descriptorLimit = 1024;
    // An accept or its retry is on the way.
    bool accepting = false;

    // Declared before the I/O context: the connections it still holds when
    // it goes count themselves out here.
    std::size_t connections = 0;
    std::size_t queued = 0;
    std::uint64_t dropped = 0;
    std::vector<std::weak_ptr<Browser>> browsers;

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    asio::steady_timer ticker{io};
    std::thread thread;
};

// One WebSocket browser: one message on the way at a time; what it sends is
// read (so pings are answered) and thrown away.
class HttpServer::Impl::Browser : public std::enable_shared_from_this<Browser> {
public:
    Browser(Impl& server, Slot slot, beast::tcp_stream stream)
        : server_(server),
          slot_(std::move(slot)),
          ws_(std::move(stream)),
          in_(server.limits.maxBrowserMessage + 1024)
    {
    }

    void start(http::request<http::empty_body> request)
    {
        request_ = std::move(request);
        beast::get_lowest_layer(ws_).expires_never();  // the stream keeps its own time from here
        websocket::stream_base::timeout t{};
        t.handshake_timeout = server_.limits.headerTimeout;
        t.idle_timeout = server_.limits.browserIdle;
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.read_message_max(server_.limits.maxBrowserMessage);
        ws_.binary(true);
        ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->accepted(ec); });
    }

    // Each tick: the next message, or the end of one that does not read.
    void feed(Clock::time_point now)
    {
        if (gone_ || !feed_)
            return;
        if (writing_) {
            if (now - writeSince_ > server_.limits.browserBlocked) {
                ++server_.dropped;
                close();
            }
            return;
        }
        send(feed_->next());
    }

    bool live() const { return feed_ && !gone_; }

private:
    void accepted(beast::error_code ec)
    {
        if (ec)
            return;
        feed_ = server_.live.open();
        server_.browsers.push_back(weak_from_this());
        read();
        send(feed_->next());
    }

    void read()
    {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->in_.consume(self->in_.size());
            if (ec) {
                self->close();
                return;
            }
            self->read();
        });
    }

    void send(std::string message)
    {
        if (message.empty() || gone_ || !server_.roomFor(message.size()))
            return;
        out_ = std::move(message);
        queued_ = Queued(server_, out_.size());
        writing_ = true;
        writeSince_ = Clock::now();
        ws_.async_write(asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            self->queued_.release();
            self->out_ = std::string();
            if (ec)
                self->close();
        });
    }

    void close()
    {
        if (gone_)
            return;
        gone_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    Impl& server_;
    Slot slot_;
    websocket::stream<beast::tcp_stream> ws_;
    http::request<http::empty_body> request_;
    beast::flat_buffer in_;
    std::unique_ptr<LiveFeed> feed_;
    std::string out_;
    Queued queued_;
    bool writing_ = false;
    bool gone_ = false;
    Clock::time_point writeSince_;
};

// One HTTP connection: one request at a time, its header bounded, its body
// never read but a POST path's, of the length it states within that path's
// bound; the next request is read only once the response has gone out.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& server, Slot slot, tcp::socket socket)
        : server_(server),
          slot_(std::move(slot)),
          stream_(std::move(socket)),
          buffer_(server.limits.maxHeaderBytes + 4096)
    {
        beast::error_code ec;
        const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
        if (!ec)
            peer_ = peer.address().to_string();
    }

    void start() { readHeader(); }

private:
    void readHeader()
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.maxHeaderBytes));
        // The body is never read; a large one announced is refused below, not as a parse error.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(server_.limits.headerTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->header(ec); });
    }

    static HttpResponse plain(int status, std::string text)
    {
        HttpResponse r;
        r.status = status;
        r.body = std::move(text);
        r.headers = {{"Content-Security-Policy", "default-src 'self'"}};
        return r;
    }

    void header(beast::error_code ec)
    {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            respond(plain(431, "request header too large\n"), false);
            return;
        }
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof
            || ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
            return;  // gone or silent: nothing to answer
        }
        if (ec) {
            respond(plain(400, "bad request\n"), false);
            return;
        }
        const auto& req = parser_->get();
        // Both framings at once: a proxy in front could read the request differently.
        if (req.count(http::field::content_length) && req.count(http::field::transfer_encoding)) {
            respond(plain(400, "bad request\n"), false);
            return;
        }
        HttpRequest request = requestOf(req, peer_);
        const Route* posted = nullptr;
        for (const Route& route : server_.routes)
            if (route.maxBody > 0 && route.path == request.path)
                posted = &route;
        const http::verb wanted = posted ? http::verb::post : http::verb::get;
        if (req.method() != wanted) {
            HttpResponse r = plain(405, "method not allowed\n");
            r.headers.emplace_back("Allow", posted ? "POST" : "GET");
            respond(std::move(r), false);  // its body stays unread: the connection ends
            return;
        }
        if (posted) {
            if (parser_->chunked() || !parser_->content_length()) {
                respond(plain(411, "a Content-Length is needed\n"), false);
                return;
            }
            if (*parser_->content_length() > posted->maxBody) {
                respond(plain(413, "request body too large\n"), false);
                return;
            }
        } else if (parser_->chunked() || parser_->content_length().value_or(0) > 0) {
            respond(plain(400, "no request body accepted\n"), false);
            return;
        }
        const bool keepAlive = req.keep_alive();
        if (server_.check) {
            if (std::unique_ptr<HttpResponse> stop = server_.check(request)) {
                // A body not read ends the connection.
                respond(std::move(*stop), keepAlive && !posted);
                return;
            }
        }
        if (posted) {
            readBody(*posted, keepAlive);
            return;
        }
        if (websocket::is_upgrade(req)) {
            if (request.path != server_.live.path || !server_.live.open
                || (server_.live.allow && !server_.live.allow(request))) {
                respond(plain(404, "not found\n"), false);
                return;
            }
            if (liveBrowsers() >= server_.limits.maxBrowsers) {
                respond(plain(503, "too many browsers\n"), false);
                return;
            }
            auto browser = std::make_shared<Browser>(server_, std::move(slot_), std::move(stream_));
            browser->start(parser_->release());
            return;  // the HTTP connection ends here; the browser owns the stream now
        }
        for (const Route& route : server_.routes) {
            if (route.prefix ? !request.path.starts_with(route.path) : route.path != request.path)
                continue;
            if (route.later) {
                route.later(request, [self = shared_from_this(), keepAlive](HttpResponse r) {
                    self->respond(std::move(r), keepAlive);
                });
            } else {
                respond(route.handler(request), keepAlive);
            }
            return;
        }
        respond(plain(404, "not found\n"), keepAlive);
    }

    // The body of a POST, of the length it stated (checked against the
    // route's bound), within the time the header had: then its handler.
    void readBody(const Route& route, bool keepAlive)
    {
        bodyParser_.emplace(std::move(*parser_));
        parser_.reset();
        bodyParser_->body_limit(route.maxBody);
        http::async_read(stream_, buffer_, *bodyParser_,
                         [self = shared_from_this(), &route, keepAlive](beast::error_code ec, std::size_t) {
                             self->body(route, keepAlive, ec);
                         });
    }

    void body(const Route& route, bool keepAlive, beast::error_code ec)
    {
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == http::error::partial_message
            || ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
            return;  // gone or too slow: nothing to answer
        if (ec) {
            respond(plain(400, "bad request\n"), false);
            return;
        }
        const auto& req = bodyParser_->get();
        HttpRequest request = requestOf(req, peer_);
        request.body = req.body();
        HttpResponse r = route.handler(request);
        bodyParser_.reset();
        respond(std::move(r), keepAlive);
    }

    std::size_t liveBrowsers() const
    {
        return static_cast<std::size_t>(std::count_if(server_.browsers.begin(), server_.browsers.end(),
                                                      [](const auto& b) { return !b.expired(); }));
    }

    void respond(HttpResponse r, bool keepAlive)
    {
        if (!server_.roomFor(r.body.size()))
            r = plain(503, "busy\n");
        response_ = {};
        response_.version(11);
        response_.result(static_cast<unsigned>(r.status));
        response_.set(http::field::content_type, r.contentType);
        for (const auto& [name, value] : r.headers)
            response_.set(name, value);
        response_.body() = std::move(r.body);
        response_.keep_alive(keepAlive);
        response_.prepare_payload();
        queued_ = Queued(server_, response_.body().size());
        stream_.expires_after(server_.limits.writeTimeout);
        http::async_write(stream_, response_,
                          [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                              self->queued_.release();
                              self->response_ = {};
                              if (ec)
                                  return;
                              if (keepAlive)
                                  self->readHeader();
                              else
                                  self->drain();
                          });
    }

    // The end after a response: what the peer still sends (a body we did not
    // want) is read and dropped for a moment, within a bound, so that the
    // response is not lost in a reset.
    void drain()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        buffer_.clear();
        stream_.expires_after(DrainTimeout);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > MaxDrainBytes)
                                        return;
                                    self->drain();
                                });
    }

    Impl& server_;
    Slot slot_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::request_parser<http::string_body>> bodyParser_;  // a POST's, once its header is checked
    std::string peer_;
    http::response<http::string_body> response_;
    Queued queued_;
    std::size_t drained_ = 0;
};

void HttpServer::Impl::accept()
{
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        accepting = false;
        if (ec == asio::error::operation_aborted)
            return;
        if (!ec) {
            // A connection that cannot be set up is dropped (its socket
            // closes with it); the acceptor is armed again whatever happened.
            try {
                admit(std::move(socket));
            } catch (...) {
            }
            accept();
            return;
        }
        if (ec == asio::error::connection_aborted || ec.value() == EPROTO || ec.value() == EINTR) {
            accept();  // that connection only
            return;
        }
        // Out of descriptors or memory: the connection waits in the kernel;
        // try again shortly instead of spinning, and never give up.
        acceptLater();
    });
    accepting = true;
}

void HttpServer::Impl::acceptLater()
{
    acceptRetry.expires_after(limits.acceptRetry);
    acceptRetry.async_wait([this](beast::error_code e) {
        accepting = false;
        if (!e)
            accept();
    });
    accepting = true;
}

// After a handler failed, and each tick: if neither an accept nor its retry
// is on the way (arming it failed), accepting starts again shortly.
void HttpServer::Impl::keepAccepting()
{
    if (accepting || !acceptor.is_open())
        return;
    try {
        acceptLater();
    } catch (...) {
    }
}

void HttpServer::Impl::admit(tcp::socket socket)
{
    const auto fd = static_cast<std::size_t>(socket.native_handle());
    if (connections >= limits.maxConnections || fd + limits.reservedDescriptors >= descriptorLimit) {
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    std::make_shared<Session>(*this, Slot(*this), std::move(socket))->start();
}

void HttpServer::Impl::startTick()
{
    ticker.expires_after(tickInterval);
    ticker.async_wait([this](beast::error_code ec) {
        if (ec)
            return;
        // The next tick comes even when this one fails.
        struct Again {
            Impl& s;
            ~Again()
            {
                try {
                    s.keepAccepting();
                    s.startTick();
                } catch (...) {
                }
            }
        } again{*this};
        if (tick)
            tick();
        const auto now = Clock::now();
        std::erase_if(browsers, [](const auto& b) { return b.expired(); });
        // Copied: a feed may close its browser, which may leave the list.
        const auto list = browsers;
        for (const auto& weak : list)
            if (auto b = weak.lock())
                b->feed(now);
    });
}

HttpServer::HttpServer(ServerLimits limits)
    : impl_(std::make_unique<Impl>(limits))
{
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setRoutes(std::vector<Route> routes) { impl_->routes = std::move(routes); }

void HttpServer::setLive(Live live) { impl_->live = std::move(live); }

void HttpServer::setCheck(std::function<std::unique_ptr<HttpResponse>(const HttpRequest&)> check)
{
    impl_->check = std::move(check);
}

void HttpServer::setTick(std::chrono::milliseconds interval, std::function<void()> tick)
{
    impl_->tickInterval = interval;
    impl_->tick = std::move(tick);
}

bool HttpServer::listen(const std::string& address, std::uint16_t port, std::string* error)
{
    Impl& s = *impl_;
    beast::error_code ec;
    const auto where = [&] { return "cannot listen on " + address + ':' + std::to_string(port) + ": "; };
    const asio::ip::address_v4 a = asio::ip::make_address_v4(address, ec);
    if (ec) {
        *error = where() + "not an IPv4 address";
        return false;
    }
    const tcp::endpoint endpoint(a, port);
    s.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        s.acceptor.bind(endpoint, ec);
    if (!ec)
        s.acceptor.listen(Backlog, ec);
    if (ec) {
        *error = where() + ec.message();
        beast::error_code ignored;
        s.acceptor.close(ignored);
        return false;
    }
    port_ = s.acceptor.local_endpoint().port();
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0)
        s.descriptorLimit = r.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 30 : static_cast<std::size_t>(r.rlim_cur);
    s.accept();
    s.startTick();
    s.thread = std::thread([&s] {
        pthread_setname_np(pthread_self(), "console");
        for (;;) {
            try {
                s.io.run();
                return;
            } catch (...) {
                // A failing handler drops its connection, never the server.
                s.keepAccepting();
            }
        }
    });
    return true;
}

void HttpServer::stop()
{
    if (!impl_->thread.joinable())
        return;
    impl_->io.stop();
    impl_->thread.join();
}

void HttpServer::after(std::chrono::milliseconds delay, std::function<void()> f)
{
    // The handler owns its timer. Not a shared_ptr: the sanitizer build checks
    // the dynamic type of its control block, and with every descriptor in use
    // (the hub at its limit) that check cannot read memory and kills the hub.
    auto timer = std::make_unique<asio::steady_timer>(impl_->io, delay);
    asio::steady_timer& t = *timer;
    t.async_wait([timer = std::move(timer), f = std::move(f)](beast::error_code ec) {
        if (!ec)
            f();
    });
}

void HttpServer::post(std::function<void()> f) { asio::post(impl_->io, std::move(f)); }

HttpServer::Stats HttpServer::stats() const
{
    const Impl& s = *impl_;
    Stats st;
    st.connections = s.connections;
    st.browsers = static_cast<std::size_t>(std::count_if(s.browsers.begin(), s.browsers.end(), [](const auto& w) {
        const auto b = w.lock();
        return b && b->live();
    }));
    st.browsersDropped = s.dropped;
    st.queuedBytes = s.queued;
    return st;
}

}  // namespace velmaro::console
