#include "Velmaro/app/console/Console.h"

#include "common/Guard.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace velmaro::console {

namespace {

std::int64_t nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

constexpr int TickMs = 100;  // at most one send per browser per tick
constexpr std::size_t DefaultLogLimit = 1000;

QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Only a literal address or localhost: a name that a foreign site controls
// could point at the loopback address (DNS rebinding).
bool trustedHost(const QHttpServerRequest& request)
{
    QByteArray host = request.value("host");
    if (host.isEmpty())
        return true;
    if (host.startsWith('[')) {
        host = host.mid(1, host.indexOf(']') - 1);
    } else if (const auto colon = host.lastIndexOf(':'); colon >= 0) {
        host.truncate(colon);
    }
    return host == "localhost" || !QHostAddress(QString::fromLatin1(host)).isNull();
}

// The HTTP side with our own dispatch: every request goes to one handler,
// and only an upgrade to /api/live becomes a WebSocket.
class HttpServer final : public QAbstractHttpServer {
public:
    using Handler = std::function<void(const QHttpServerRequest&, QHttpServerResponder&&)>;
    explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        if (!trustedHost(request)) {
            makeResponder(request, socket)
                .write(QByteArray("forbidden host\n"), {{"Content-Type", "text/plain"}},
                       QHttpServerResponder::StatusCode::Forbidden);
            return true;
        }
        // A page from elsewhere must not read the live stream through the operator's browser.
        const QByteArray origin = request.value("origin");
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
            return request.method() == QHttpServerRequest::Method::Get &&
                   request.url().path() == QLatin1String("/api/live") &&
                   (origin.isEmpty() || origin == "http://" + request.value("host"));
        handler_(request, makeResponder(request, socket));
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        makeResponder(request, socket)
            .write(QByteArray("not found\n"), {{"Content-Type", "text/plain"}},
                   QHttpServerResponder::StatusCode::NotFound);
    }

private:
    Handler handler_;
};

ConsoleLog::ConsoleLog() : turn_([] {}) {}

void ConsoleLog::Protokoll(std::string_view line)
{
    // The coarse clock's granularity (a few ms) is finer than anyone reads a
    // live log, and so is one turn of the loop.
    if (!turn_.requested()) {
        timespec t{};
        clock_gettime(CLOCK_REALTIME_COARSE, &t);
        stampMs_ = std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
        turn_.request();
    }
    ring_.add(line, stampMs_);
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

struct Console::Browser {
    std::unique_ptr<QWebSocket> socket;
    BrowserFeed feed;
    std::int64_t blockedSince = 0;
};

Console::Console(const Hub& hub, const DuplicateHubWatch& watch, const ConsoleLog& log, QObject* parent)
    : QObject(parent), hub_(hub), watch_(watch), log_(log), startedMs_(nowMs())
{
    rate_.sample(hub_.counters().telegramsIn, startedMs_);
}

Console::~Console()
{
    browsers_.clear();
}

bool Console::listen(const HttpOption& option, QString* error)
{
    auto tcp = std::make_unique<QTcpServer>();
    if (!tcp->listen(QHostAddress(QString::fromStdString(option.address)), option.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(QString::fromStdString(option.address))
                     .arg(option.port)
                     .arg(tcp->errorString());
        return false;
    }
    port_ = tcp->serverPort();
    server_ = std::make_unique<HttpServer>([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        common::guard(common::DropFailure, [&] { handle(request, std::move(responder)); });
    });
    connect(server_.get(), &QAbstractHttpServer::newWebSocketConnection, this,
            common::guarded(common::DropFailure, [this] { acceptSockets(); }));
    server_->bind(tcp.release());
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, common::guarded(common::DropFailure, [this] { tick(); }));
    timer_->start(TickMs);
    return true;
}

StatusInfo Console::info() const
{
    StatusInfo i;
    i.version = ZLV_VERSION;
    i.startedMs = startedMs_;
    i.nowMs = nowMs();
    i.rateIn = rate_.rate();
    i.logLines = log_.ring().last();
    if (role_)
        i.role = role_();
    i.browsers = browsers_.size();
    i.browsersDropped = dropped_;
    return i;
}

void Console::handle(const QHttpServerRequest& request, QHttpServerResponder&& responder)
{
    using Status = QHttpServerResponder::StatusCode;
    const QByteArray csp = "default-src 'self'";
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(QByteArray("method not allowed\n"),
                        {{"Content-Type", "text/plain"}, {"Allow", "GET"}, {"Content-Security-Policy", csp}},
                        Status::MethodNotAllowed);
        return;
    }
    const QString path = request.url().path();
    auto json = [&](const std::string& body) {
        responder.write(bytes(body),
                        {{"Content-Type", "application/json"},
                         {"Cache-Control", "no-store"},
                         {"Content-Security-Policy", csp}},
                        Status::Ok);
    };
    if (path == QLatin1String("/api/status")) {
        json(statusJson(hub_, watch_, info()));
    } else if (path == QLatin1String("/api/clients")) {
        json(clientsJson(hub_));
    } else if (path == QLatin1String("/api/log")) {
        const QUrlQuery q = request.query();
        bool ok = true;
        std::uint64_t after = 0;
        std::size_t limit = DefaultLogLimit;
        if (q.hasQueryItem(QStringLiteral("after")))
            after = q.queryItemValue(QStringLiteral("after")).toULongLong(&ok);
        if (ok && q.hasQueryItem(QStringLiteral("limit")))
            limit = q.queryItemValue(QStringLiteral("limit")).toULongLong(&ok);
        if (!ok) {
            responder.write(QByteArray("bad after or limit\n"), {{"Content-Type", "text/plain"}},
                            Status::BadRequest);
            return;
        }
        json(logJson(log_.ring(), after, std::min<std::size_t>(limit, LogRing::DefaultCapacity)));
    } else if (path == QLatin1String("/metrics")) {
        responder.write(bytes(metricsText(hub_, watch_, info())),
                        {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}}, Status::Ok);
    } else {
        static const struct {
            const char* path;
            const char* file;
            const char* type;
        } files[] = {{"/", ":/console/index.html", "text/html; charset=utf-8"},
                     {"/console.js", ":/console/console.js", "text/javascript; charset=utf-8"},
                     {"/console.css", ":/console/console.css", "text/css; charset=utf-8"}};
        for (const auto& f : files) {
            if (path == QLatin1String(f.path)) {
                QFile file(QString::fromLatin1(f.file));
                file.open(QIODevice::ReadOnly);
                responder.write(file.readAll(),
                                {{"Content-Type", f.type},
                                 {"Content-Security-Policy", csp},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Cache-Control", "no-store"}},
                                Status::Ok);
                return;
            }
        }
        responder.write(QByteArray("not found\n"), {{"Content-Type", "text/plain"}, {"Content-Security-Policy", csp}},
                        Status::NotFound);
    }
}

void Console::acceptSockets()
{
    while (server_->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> s = server_->nextPendingWebSocketConnection();
        if (!s)
            continue;
        if (s->requestUrl().path() != QLatin1String("/api/live") || browsers_.size() >= MaxBrowsers) {
            s->abort();
            s.release()->deleteLater();
            continue;
        }
        QWebSocket* raw = s.get();
        connect(raw, &QWebSocket::disconnected, this,
                common::guarded(common::DropFailure, [this, raw] { drop(raw); }));
        auto b = std::make_unique<Browser>(Browser{std::move(s), BrowserFeed(log_.ring().last()), 0});
        const std::string status = "{\"type\":\"status\"," + statusJson(hub_, watch_, info()).substr(1);
        b->socket->sendBinaryMessage(
            bytes("[" + status + ",{\"type\":\"clients\",\"clients\":" + clientsJson(hub_) + "}]"));
        browsers_.push_back(std::move(b));
    }
}

void Console::drop(QWebSocket* socket)
{
    const auto it = std::find_if(browsers_.begin(), browsers_.end(),
                                 [socket](const auto& b) { return b->socket.get() == socket; });
    if (it == browsers_.end())
        return;
    (*it)->socket->disconnect(this);
    (*it)->socket->abort();
    (*it)->socket.release()->deleteLater();
    browsers_.erase(it);
}

void Console::tick()
{
    const std::int64_t now = nowMs();
    const bool second = ++ticks_ % (1000 / TickMs) == 0;
    if (second)
        rate_.sample(hub_.counters().telegramsIn, now);
    if (browsers_.empty())
        return;
    // The client list goes out when its rows change at once, with fresh counters once a second.
    std::string clients;
    std::string shape = clientsShape(hub_);
    if (shape != lastShape_ || second) {
        std::string c = clientsJson(hub_);
        if (shape != lastShape_ || c != lastClients_)
            clients = "{\"type\":\"clients\",\"clients\":" + c + '}';
        lastShape_ = std::move(shape);
        lastClients_ = std::move(c);
    }
    std::string status;
    if (second)
        status = "{\"type\":\"status\"," + statusJson(hub_, watch_, info()).substr(1);

    std::vector<QWebSocket*> stuck;
    for (auto& b : browsers_) {
        QWebSocket& s = *b->socket;
        if (s.bytesToWrite() > MaxQueued) {
            if (b->blockedSince == 0)
                b->blockedSince = now;
            else if (now - b->blockedSince > BlockedLimitMs)
                stuck.push_back(&s);
            continue;
        }
        b->blockedSince = 0;
        // One frame per tick: the log lines, the list and the status together.
        std::string batch = "[";
        auto add = [&batch](const std::string& m) {
            if (m.empty())
                return;
            if (batch.size() > 1)
                batch += ',';
            batch += m;
        };
        add(b->feed.take(log_.ring()));
        add(clients);
        add(status);
        if (batch.size() > 1) {
            batch += ']';
            // Binary frames of UTF-8 JSON: a text frame would cost two conversions through UTF-16.
            s.sendBinaryMessage(bytes(batch));
        }
    }
    for (QWebSocket* s : stuck) {
        drop(s);
        ++dropped_;
    }
}

}  // namespace velmaro::console
