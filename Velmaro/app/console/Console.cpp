#include "Velmaro/app/console/Console.h"

#include "Velmaro/app/console/HttpServer.h"
#include "common/Guard.h"

#include <boost/asio/ip/address.hpp>

#include <QFile>
#include <QHostAddress>
#include <QTimer>

#include <charconv>
#include <chrono>
#include <ctime>

namespace velmaro::console {

namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr int TickMs = 100;  // snapshots, and at most one message per browser per tick
constexpr std::size_t DefaultLogLimit = 1000;
const char* const Csp = "default-src 'self'";

std::string resource(const char* name)
{
    QFile file(QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = file.readAll();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

HttpResponse json(std::string body)
{
    HttpResponse r;
    r.contentType = "application/json";
    r.body = std::move(body);
    r.headers = {{"Cache-Control", "no-store"}, {"Content-Security-Policy", Csp}};
    return r;
}

HttpResponse text(int status, std::string body)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Security-Policy", Csp}};
    return r;
}

// A whole decimal number, or nothing.
std::optional<std::uint64_t> number(const std::string& s)
{
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
        return std::nullopt;
    return n;
}

// The host name of a Host header value, without its port.
std::string_view hostName(std::string_view host)
{
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        return host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    }
    const std::size_t colon = host.rfind(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// Only a literal address or localhost: a name that a foreign site controls
// could point at the loopback address (DNS rebinding).
bool trustedHost(const HttpRequest& request)
{
    const std::string_view host = request.header("host");
    if (host.empty())
        return true;
    const std::string_view name = hostName(host);
    if (name == "localhost")
        return true;
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(name), ec);
    return !ec;
}

}  // namespace

ConsoleLog::ConsoleLog() : turn_([this] { handOver_.offer(); }) {}

void ConsoleLog::newTurn()
{
    // The coarse clock's granularity (a few ms) is finer than anyone reads a
    // live log, and so is one turn of the loop.
    timespec t{};
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    stampMs_ = std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
    turn_.request();
}

std::optional<HttpOption> parseHttpOption(std::string_view text)
{
    HttpOption o;
    if (text == "off") {
        o.off = true;
        return o;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535 || portText.empty())
        return std::nullopt;
    o.address = std::string(text.substr(0, colon));
    QHostAddress a;
    if (!a.setAddress(QString::fromStdString(o.address)) || a.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    o.port = static_cast<std::uint16_t>(port);
    return o;
}

// Everything on the console's thread: the ring the handed-over lines go
// into, the newest snapshot, the messages of the current tick, the server.
struct Console::Served {
    Served(HandOver& h, std::int64_t started) : handOver(h), startedMs(started) {}

    class Feed;

    // What the bus handed over since the last call.
    void take()
    {
        handOver.take(batch);
        ring.add(batch);
        if (batch.published)
            latest = std::move(batch.published);
        batch.clear();
    }

    StatusInfo info() const
    {
        StatusInfo i;
        i.version = ZLV_VERSION;
        i.startedMs = startedMs;
        i.nowMs = nowMs();
        i.rateIn = latest->rateIn;
        i.logLines = latest->logLines;
        i.role = latest->role;
        const HttpServer::Stats s = server.stats();
        i.browsers = s.browsers;
        i.browsersDropped = s.browsersDropped;
        return i;
    }

    void tick();
    std::vector<HttpServer::Route> routes();

    HandOver& handOver;
    std::int64_t startedMs;
    std::shared_ptr<const Published> latest = std::make_shared<Published>();
    LogRing ring;
    Batch batch;
    int ticks = 0;
    std::string lastShape;
    std::string lastClients;
    std::string tickClients;  // this tick's messages for every browser
    std::string tickStatus;
    std::string index = resource(":/console/index.html");
    std::string script = resource(":/console/console.js");
    std::string style = resource(":/console/console.css");
    HttpServer server{[] {
        ServerLimits l;
        l.maxBrowsers = MaxBrowsers;
        l.browserBlocked = std::chrono::milliseconds(BlockedLimitMs);
        return l;
    }()};
};

class Console::Served::Feed final : public LiveFeed {
public:
    explicit Feed(Served& s) : served_(s), feed_(s.ring.last()) {}

    std::string next() override
    {
        if (first_) {
            first_ = false;
            return '[' + statusMessage(served_.latest->hub, served_.info()) + ",{\"type\":\"clients\",\"clients\":" +
                   clientsJson(served_.latest->hub) + "}]";
        }
        // One frame per tick: the log lines, the list and the status together.
        std::string batch = "[";
        auto add = [&batch](const std::string& m) {
            if (m.empty())
                return;
            if (batch.size() > 1)
                batch += ',';
            batch += m;
        };
        add(feed_.take(served_.ring));
        add(served_.tickClients);
        add(served_.tickStatus);
        if (batch.size() == 1)
            return {};
        batch += ']';
        return batch;
    }

private:
    Served& served_;
    BrowserFeed feed_;
    bool first_ = true;
};

void Console::Served::tick()
{
    take();
    tickClients.clear();
    tickStatus.clear();
    const bool second = ++ticks % (1000 / TickMs) == 0;
    if (server.stats().browsers == 0)
        return;
    // The client list goes out when its rows change at once, with fresh counters once a second.
    const HubSnapshot& hub = latest->hub;
    std::string shape = clientsShape(hub);
    if (shape != lastShape || second) {
        std::string c = clientsJson(hub);
        if (shape != lastShape || c != lastClients)
            tickClients = "{\"type\":\"clients\",\"clients\":" + c + '}';
        lastShape = std::move(shape);
        lastClients = std::move(c);
    }
    if (second)
        tickStatus = statusMessage(hub, info());
}

std::vector<HttpServer::Route> Console::Served::routes()
{
    const auto file = [](const std::string& body, const char* type) {
        return [&body, type](const HttpRequest&) {
            HttpResponse r;
            r.contentType = type;
            r.body = body;
            r.headers = {{"Content-Security-Policy", Csp},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Cache-Control", "no-store"}};
            return r;
        };
    };
    return {
        {"/", file(index, "text/html; charset=utf-8")},
        {"/console.js", file(script, "text/javascript; charset=utf-8")},
        {"/console.css", file(style, "text/css; charset=utf-8")},
        {"/api/status",
         [this](const HttpRequest&) {
             take();
             return json(statusJson(latest->hub, info()));
         }},
        {"/api/clients",
         [this](const HttpRequest&) {
             take();
             return json(clientsJson(latest->hub));
         }},
        {"/api/log",
         [this](const HttpRequest& request) {
             take();
             std::optional<std::uint64_t> after = 0;
             std::optional<std::uint64_t> limit = DefaultLogLimit;
             if (const auto a = queryValue(request.query, "after"))
                 after = number(*a);
             if (const auto l = queryValue(request.query, "limit"))
                 limit = number(*l);
             if (!after || !limit)
                 return text(400, "bad after or limit\n");
             return json(logJson(ring, *after, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                     *limit, LogRing::DefaultCapacity))));
         }},
        {"/metrics",
         [this](const HttpRequest&) {
             take();
             HttpResponse r;
             r.contentType = "text/plain; version=0.0.4; charset=utf-8";
             r.body = metricsText(latest->hub, info());
             return r;
         }},
    };
}

Console::Console(const Hub& hub, const telegram::discovery::Watch& watch, ConsoleLog& log, QObject* parent)
    : QObject(parent), hub_(hub), watch_(watch), log_(log), startedMs_(nowMs())
{
    rate_.sample(hub_.counters().telegramsIn, startedMs_);
}

Console::~Console()
{
    if (served_)
        served_->server.stop();
}

bool Console::listen(const HttpOption& option, QString* error)
{
    auto served = std::make_unique<Served>(log_.handOver(), startedMs_);
    Served& s = *served;
    s.server.setCheck([](const HttpRequest& request) -> std::unique_ptr<HttpResponse> {
        if (trustedHost(request))
            return nullptr;
        return std::make_unique<HttpResponse>(text(403, "forbidden host\n"));
    });
    s.server.setRoutes(s.routes());
    s.server.setLive({"/api/live",
                      // A page from elsewhere must not read the live stream through the operator's browser.
                      [](const HttpRequest& request) {
                          const std::string_view origin = request.header("origin");
                          return origin.empty() || origin == "http://" + std::string(request.header("host"));
                      },
                      [&s] { return std::make_unique<Served::Feed>(s); }});
    s.server.setTick(std::chrono::milliseconds(TickMs), [&s] { s.tick(); });
    // The first snapshot before the first request.
    publish();
    s.take();
    std::string why;
    if (!s.server.listen(option.address, option.port, &why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    port_ = s.server.port();
    served_ = std::move(served);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, common::guarded(common::DropFailure, [this] { publish(); }));
    timer_->start(TickMs);
    return true;
}

void Console::publish()
{
    const std::int64_t now = nowMs();
    if (++ticks_ % (1000 / TickMs) == 0)
        rate_.sample(hub_.counters().telegramsIn, now);
    auto p = std::make_shared<Published>();
    p->hub = snapshot(hub_, watch_);
    p->rateIn = rate_.rate();
    p->logLines = log_.handOver().added();
    if (role_)
        p->role = role_();
    p->takenMs = now;
    HandOver& h = log_.handOver();
    h.publish(std::move(p));
    h.offer();
}

}  // namespace velmaro::console
