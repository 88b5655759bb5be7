// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/console/Console.h"

#include "Velmaro/app/console/ConsoleAuth.h"
#include "Velmaro/app/console/HttpServer.h"
#include "Velmaro/archive/BoardJson.h"
#include "Velmaro/archive/BoardService.h"
#include "common/Guard.h"

#include <QFile>
#include <QHostAddress>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

namespace velmaro::console {

namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr int TickMs = 100;  // snapshots, and at most one message per browser per tick
constexpr std::size_t DefaultLogLimit = 1000;
// What a page opening is shown of the log before it goes live.
constexpr std::uint64_t HistoryLines = 500;
// Longest search text taken: a search scans the whole ring.
constexpr std::size_t MaxSearchBytes = 256;
// The bus loop turns (its snapshot timer fires) at least this often when healthy.
constexpr std::int64_t StalledMs = 1000;
// A request for the hub's state waits for a snapshot taken after it came, at
// most this long (a stalled bus loop); the bus takes at most one such
// snapshot per MinRefreshMs, however many requests come.
constexpr auto FreshWait = std::chrono::milliseconds(250);
constexpr auto FreshPoll = std::chrono::milliseconds(2);
constexpr std::int64_t MinRefreshMs = 10;
const char* const Csp = "default-src 'self'";
const char* const SessionCookie = "velmaro_session";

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

// Board changes sent in one live message; past it the page is told to load the board again.
constexpr std::size_t MaxBoardChanges = 1000;
const char* const BoardReload = "{\"type\":\"board\",\"changes\":[],\"reload\":true}";

bool sameEntry(const BoardEntry& a, const BoardEntry& b)
{
    return a.changedMs == b.changedMs && a.type == b.type && a.fill == b.fill && a.stale == b.stale
           && a.train == b.train && a.offer == b.offer && a.preview == b.preview && a.address == b.address
           && a.by.port == b.by.port && a.by.address == b.by.address && a.by.shortName == b.by.shortName
           && a.by.longName == b.by.longName;
}

HttpResponse error(int status, std::string_view reason)
{
    HttpResponse r = json(errorJson(reason));
    r.status = status;
    return r;
}

// History queries, one at a time on a thread of their own: neither the bus
// nor the console's thread waits for the database. At most MaxWaiting wait;
// more are refused.
class Queries {
public:
    static constexpr std::size_t MaxWaiting = 16;
    Queries()
        : thread_([this] { run(); })
    {
    }
    ~Queries()
    {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    bool push(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_);
            if (jobs_.size() >= MaxWaiting)
                return false;
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
        return true;
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "history");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (stop_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job();
            } catch (...) {
                // That query's answer is lost with it; the next one runs.
            }
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

}  // namespace

ConsoleLog::ConsoleLog()
    : turn_([this] { handOver_.offer(); })
{
}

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
    // from_chars stops at the first non-digit, so "80x" fails the test on end. The number is
    // parsed wider than 16 bits so that 70000 is refused here rather than wrapping to 4464 in the
    // cast below.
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
    Served(HandOver& h, std::int64_t started)
        : handOver(h),
          startedMs(started)
    {
    }

    class Feed;

    // What the bus handed over since the last call.
    void take()
    {
        handOver.take(batch);
        ring.add(batch);
        if (batch.published) {
            latest = std::move(batch.published);
            const std::int64_t now = nowMs();
            const Archive* archive = board ? board->archive() : nullptr;
            alarms.update(*latest, now, archive ? archive->stats().dropped : 0, &bridges);
            idle.update(latest->hub, now);
        }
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
        i.maxBrowsers = MaxBrowsers;
        i.browsersDropped = s.browsersDropped;
        return i;
    }

    void tick();
    std::vector<HttpServer::Route> routes();

    // Whether the request carries the token itself.
    bool bearer(const HttpRequest& request) const
    {
        const std::string_view auth = request.header("authorization");
        return token && auth.size() > 7 && auth.substr(0, 7) == "Bearer " && sameSecret(auth.substr(7), *token);
    }
    // Whether the request carries the token or a session opened with it.
    bool authorized(const HttpRequest& request)
    {
        if (!token || bearer(request))
            return true;
        return sessions.valid(cookieValue(request.header("cookie"), SessionCookie), nowMs());
    }
    std::unique_ptr<HttpResponse> check(const HttpRequest& request);
    HttpResponse log(const HttpRequest& request);
    HttpResponse connections(const HttpRequest& request);
    std::string history() const { return latest->rateHistory ? *latest->rateHistory : RateHistory().json(); }
    HttpResponse health();
    HttpResponse login(const HttpRequest& request);
    HttpResponse bridgeReport(const HttpRequest& request);

    HandOver& handOver;
    std::int64_t startedMs;
    std::vector<std::string> allowedHosts;
    std::optional<std::string> token;  // never logged
    Sessions sessions;
    AlarmWatch alarms{60000};
    BridgeReports bridges;
    IdleWatch idle;
    std::atomic<std::int64_t> busTurnMs{0};    // written by the bus thread
    std::atomic<std::uint64_t> generation{0};  // of the newest snapshot the bus took
    std::atomic<bool> refreshAsked{false};
    std::function<void()> askBus;  // posts a refresh to the bus thread

    // Calls `then` once a snapshot taken after now has come (with the lines
    // logged before it), or after FreshWait.
    void whenFresh(std::function<void()> then)
    {
        const std::uint64_t wanted = generation.load(std::memory_order_relaxed) + 1;
        if (!refreshAsked.exchange(true))
            askBus();
        poll(wanted, std::chrono::steady_clock::now() + FreshWait, std::move(then));
    }
    void poll(std::uint64_t wanted, std::chrono::steady_clock::time_point deadline, std::function<void()> then)
    {
        take();
        if (latest->generation >= wanted || std::chrono::steady_clock::now() >= deadline) {
            then();
            return;
        }
        server.after(FreshPoll, [this, wanted, deadline, then = std::move(then)]() mutable {
            poll(wanted, deadline, std::move(then));
        });
    }
    std::shared_ptr<const Published> latest = std::make_shared<Published>();
    LogRing ring;
    Batch batch;
    int ticks = 0;
    std::string lastShape;
    std::string lastClients;
    std::string tickClients;  // this tick's messages for every browser
    std::string tickStatus;
    // The latest board messages, numbered: a browser that was busy when one
    // was made gets it with its next message, one too far behind a reload.
    static constexpr std::size_t BoardMessagesKept = 32;
    std::deque<std::pair<std::uint64_t, std::string>> boardMessages;
    std::uint64_t boardSeq = 0;
    BoardService* board = nullptr;
    std::shared_ptr<const std::vector<BoardEntry>> lastBoard;  // as the last tick saw it
    void boardTick();
    HttpServer::LaterHandler history(bool byTrain);
    std::string boardMetrics() const;
    std::string index = resource(":/console/index.html");
    std::string script = resource(":/console/console.js");
    std::string boardScript = resource(":/console/board.js");
    std::string style = resource(":/console/console.css");
    std::string loginPage = resource(":/console/login.html");
    std::string loginScript = resource(":/console/login.js");
    HttpServer server{[] {
        ServerLimits l;
        l.maxBrowsers = MaxBrowsers;
        l.browserBlocked = std::chrono::milliseconds(BlockedLimitMs);
        return l;
    }()};
    Queries queries;  // after the server: gone first, its answers posted to a stopped server
};

class Console::Served::Feed final : public LiveFeed {
public:
    // It opens with the recent past: the newest lines of the log and the rates of the last minutes.
    explicit Feed(Served& s)
        : served_(s),
          feed_(std::max(s.ring.first() - 1, s.ring.last() - std::min(s.ring.last(), HistoryLines))),
          boardSent_(s.boardSeq)
    {
    }

    std::string next() override
    {
        if (first_) {
            first_ = false;
            std::string m =
                '[' + statusMessage(served_.latest->hub, served_.info()) + ",{\"type\":\"clients\",\"clients\":"
                + clientsJson(served_.latest->hub, &served_.idle, nowMs()) + "},{\"type\":\"history\",\"rates\":"
                + served_.history() + "},{\"type\":\"alarms\"," + served_.alarms.json().substr(1);
            const std::string lines = feed_.take(served_.ring);
            if (!lines.empty())
                m += ',' + lines;
            return m + ']';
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
        const auto& board = served_.boardMessages;
        if (!board.empty() && board.back().first > boardSent_) {
            if (board.front().first > boardSent_ + 1)
                add(BoardReload);
            else
                for (const auto& [seq, m] : board)
                    if (seq > boardSent_)
                        add(m);
            boardSent_ = board.back().first;
        }
        if (batch.size() == 1)
            return {};
        batch += ']';
        return batch;
    }

private:
    Served& served_;
    BrowserFeed feed_;
    std::uint64_t boardSent_;
    bool first_ = true;
};

void Console::Served::tick()
{
    take();
    tickClients.clear();
    tickStatus.clear();
    boardTick();
    const bool second = ++ticks % (1000 / TickMs) == 0;
    if (server.stats().browsers == 0)
        return;
    // The client list goes out when its rows change at once, with fresh counters once a second.
    const HubSnapshot& hub = latest->hub;
    std::string shape = clientsShape(hub);
    if (shape != lastShape || second) {
        std::string c = clientsJson(hub, &idle, nowMs());
        if (shape != lastShape || c != lastClients)
            tickClients = "{\"type\":\"clients\",\"clients\":" + c + '}';
        lastShape = std::move(shape);
        lastClients = std::move(c);
    }
    if (second)
        tickStatus = statusMessage(hub, info()) + ",{\"type\":\"alarms\"," + alarms.json().substr(1);
}

// The positions that changed since the last tick, as one live message.
void Console::Served::boardTick()
{
    if (!board)
        return;
    auto now = board->published();
    if (now == lastBoard)
        return;
    auto before = std::exchange(lastBoard, now);
    if (!before || server.stats().browsers == 0)
        return;
    std::vector<BoardEntry> changes;
    for (std::size_t i = 0; i < now->size(); ++i) {
        if (i < before->size() && sameEntry((*now)[i], (*before)[i]))
            continue;
        if (changes.size() == MaxBoardChanges)
            break;
        changes.push_back((*now)[i]);
    }
    if (changes.empty())
        return;
    if (boardMessages.size() == BoardMessagesKept)
        boardMessages.pop_front();
    boardMessages.emplace_back(++boardSeq, changes.size() == MaxBoardChanges ? std::string(BoardReload)
                                                                             : boardChangesJson(changes));
}

// GET /api/trains/{number} and /api/positions/{address}: checked here, asked
// of the board's history on the query thread, answered here again.
HttpServer::LaterHandler Console::Served::history(bool byTrain)
{
    return [this, byTrain](const HttpRequest& request, HttpServer::Reply reply) {
        const std::string_view prefix = byTrain ? "/api/trains/" : "/api/positions/";
        std::string key = percentDecoded(request.path.substr(prefix.size()));
        for (char& c : key)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        if (const auto why = byTrain ? checkTrainNumber(key) : checkAddress(key))
            return reply(error(400, *why));
        const auto from = queryValue(request.query, "from");
        const auto to = queryValue(request.query, "to");
        const auto limit = queryValue(request.query, "limit");
        const auto view = [](const std::optional<std::string>& v) {
            return v ? std::optional<std::string_view>(*v) : std::nullopt;
        };
        HistoryQuery q;
        if (const auto why = parseHistoryQuery(view(from), view(to), view(limit), q))
            return reply(error(400, *why));
        if (!board)
            return reply(error(503, "no board"));
        auto shared = std::make_shared<HttpServer::Reply>(std::move(reply));
        // The reply (and the connection it holds) goes back whole to the
        // server's thread: nothing of it may end on the query thread.
        const bool queued = queries.push([this, byTrain, key = std::move(key), q, shared]() mutable {
            HttpResponse r;
            try {
                const auto entries = byTrain ? board->trainHistory(key, q) : board->positionHistory(key, q);
                r = json(historyJson(entries, MaxLogPage));
            } catch (...) {
                r = error(500, "the history could not be read");
            }
            server.post([shared = std::move(shared), r = std::move(r)]() mutable { (*shared)(std::move(r)); });
        });
        if (!queued)
            (*shared)(error(503, "too many history queries at once"));
    };
}

// The board's lines for /metrics, read on the console's thread: the positions
// of the published board, the archive's counters (under its own lock).
std::string Console::Served::boardMetrics() const
{
    if (!board)
        return {};
    BoardService::Metrics m;
    m.positions = board->published()->size();
    if (const Archive* a = board->archive()) {
        const Archive::Stats st = a->stats();
        m.archivedTotal = st.telegrams;
        m.droppedTotal = st.dropped;
        m.bytes = st.bytes;
    }
    return boardMetricsText(m);
}

// The paths the console serves. Every handler runs on the console's thread:
// it reads the ring and the newest snapshot, never the Hub itself; what a new
// path needs from the bus comes with the snapshot (Published).
std::vector<HttpServer::Route> Console::Served::routes()
{
    const auto file = [](const std::string& body, const char* type) {
        return [&body, type](const HttpRequest&) {
            HttpResponse r;
            r.contentType = type;
            r.body = body;
            r.headers = {
                {"Content-Security-Policy", Csp}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
            return r;
        };
    };
    // What the hub looks like now: answered once a snapshot taken after the
    // request has come. Only the query is kept for the handler.
    const auto fresh = [this](HttpServer::Handler handler) -> HttpServer::LaterHandler {
        return [this, handler = std::move(handler)](const HttpRequest& request, HttpServer::Reply reply) {
            whenFresh([handler, reply = std::move(reply), query = std::string(request.query)] {
                HttpRequest r;
                r.query = query;
                r.header = [](std::string_view) { return std::string_view(); };
                reply(handler(r));
            });
        };
    };
    return {
        {"/", file(index, "text/html; charset=utf-8"), {}},
        {"/console.js", file(script, "text/javascript; charset=utf-8"), {}},
        {"/board.js", file(boardScript, "text/javascript; charset=utf-8"), {}},
        {"/console.css", file(style, "text/css; charset=utf-8"), {}},
        {"/login", file(loginPage, "text/html; charset=utf-8"), {}},
        {"/login.js", file(loginScript, "text/javascript; charset=utf-8"), {}},
        {"/login/session", [this](const HttpRequest& request) { return login(request); }, {}},
        {"/healthz", [this](const HttpRequest&) { return health(); }, {}},
        {"/api/status", {}, fresh([this](const HttpRequest&) { return json(statusJson(latest->hub, info())); })},
        {"/api/clients", {}, fresh([this](const HttpRequest&) {
             return json(clientsJson(latest->hub, &idle, nowMs()));
         })},
        {"/api/log", {}, fresh([this](const HttpRequest& request) { return log(request); })},
        {"/api/connections", {}, fresh([this](const HttpRequest& request) { return connections(request); })},
        {"/api/alarms", {}, fresh([this](const HttpRequest&) { return json(alarms.json()); })},
        {"/api/bridge",
         [this](const HttpRequest& request) { return bridgeReport(request); },
         {},
         false,
         BridgeReports::MaxBody},
        {"/api/rates", {}, fresh([this](const HttpRequest&) { return json(history()); })},
        {"/metrics", {}, fresh([this](const HttpRequest&) {
             HttpResponse r;
             r.contentType = "text/plain; version=0.0.4; charset=utf-8";
             r.body = metricsText(latest->hub, info()) + alarms.metrics() + boardMetrics();
             return r;
         })},
        // The board and the history.
        {"/api/board", {}, fresh([this](const HttpRequest&) {
             return board ? json(boardJson(*board->published())) : error(503, "no board");
         })},
        {"/api/trains/", {}, history(true), true},
        {"/api/positions/", {}, history(false), true},
    };
}

std::unique_ptr<HttpResponse> Console::Served::check(const HttpRequest& request)
{
    if (!hostAllowed(request.header("host"), allowedHosts))
        return std::make_unique<HttpResponse>(text(403, "forbidden host\n"));
    // Open to everyone: what it takes to log in, and the health a probe asks for.
    static const std::string_view open[] = {"/login", "/login.js", "/login/session", "/console.css", "/healthz"};
    if (std::find(std::begin(open), std::end(open), request.path) != std::end(open) || authorized(request))
        return nullptr;
    if (request.path == "/") {
        auto r = std::make_unique<HttpResponse>(text(302, "login required\n"));
        r->headers.emplace_back("Location", "/login");
        return r;
    }
    auto r = std::make_unique<HttpResponse>(text(401, "login required\n"));
    r->headers.emplace_back("WWW-Authenticate", "Bearer realm=\"velmaro\"");
    return r;
}

HttpResponse Console::Served::log(const HttpRequest& request)
{
    take();
    std::optional<std::uint64_t> after = 0;
    std::optional<std::uint64_t> limit = DefaultLogLimit;
    if (const auto a = queryValue(request.query, "after"))
        after = number(*a);
    if (const auto l = queryValue(request.query, "limit"))
        limit = number(*l);
    if (!after || !limit)
        return text(400, "bad after or limit\n");
    const auto pageLimit = static_cast<std::size_t>(std::min<std::uint64_t>(*limit, LogRing::DefaultCapacity));
    LogFilter f;
    bool tooLong = false;
    const auto criterion = [&](const char* key) {
        std::string v = cp1252(queryValue(request.query, key).value_or(std::string()));
        tooLong = tooLong || v.size() > MaxSearchBytes;
        return v;
    };
    f.text = folded(criterion("q"));
    const std::string client = criterion("client");
    std::string train = criterion("train");
    std::string address = criterion("address");
    if (tooLong)
        return text(400, "search text too long\n");
    if (!client.empty()) {
        // A name or a key: the keys of the clients listed under that name now,
        // and the name fields of the lines of those that left.
        f.byClient = true;
        f.clientKeys.push_back(client);
        const std::string name = folded(client);
        for (const ClientInfo& c : latest->hub.clients)
            if (folded(c.shortName) == name || folded(c.longName) == name)
                f.clientKeys.push_back(c.address + ':' + std::to_string(c.port));
        f.clientName = name;
    }
    // Train numbers and addresses as the fields hold them: blanks around
    // dropped, leading zeros of a train number dropped, an address zero-filled.
    const auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(' ');
        const auto e = s.find_last_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    train = trim(train);
    while (train.size() > 1 && train[0] == '0')
        train.erase(0, 1);
    f.train = train;
    address = trim(address);
    if (!address.empty() && address.size() < 6)
        address.insert(0, 6 - address.size(), '0');
    f.address = address;
    if (f.empty())
        return json(logJson(ring, *after, pageLimit));
    return json(logJson(ring, *after, pageLimit, f));
}

HttpResponse Console::Served::connections(const HttpRequest& request)
{
    take();
    const std::string state = queryValue(request.query, "state").value_or("open");
    std::optional<std::uint64_t> limit = Hub::MaxClosed;
    if (const auto l = queryValue(request.query, "limit"))
        limit = number(*l);
    if (!limit)
        return text(400, "bad limit\n");
    std::optional<Peer> peer;
    if (const auto p = queryValue(request.query, "peer")) {
        peer = parsePeer(*p);
        if (!peer)
            return text(400, "peer is ADDRESS:PORT\n");
    }
    // Open ones can be many more than closed ones kept: the page is bounded the same.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*limit, 10000));
    const Peer* only = peer ? &*peer : nullptr;
    if (state == "open")
        return json(openConnectionsJson(latest->hub, n, nowMs(), only));
    if (state == "closed") {
        static const std::vector<ClosedConnection> none;
        return json(closedConnectionsJson(latest->closed ? *latest->closed : none, latest->closedTotal, n, only));
    }
    return text(400, "state is open or closed\n");
}

HttpResponse Console::Served::health()
{
    take();
    const std::int64_t since = nowMs() - busTurnMs.load(std::memory_order_relaxed);
    std::string status = latest->role == "standby" ? "standby" : "ok";
    std::string reason;
    if (!latest->busProblem.empty())
        reason = latest->busProblem;
    else if (since > StalledMs)
        reason = "the bus loop has not turned for " + decimal(static_cast<std::uint64_t>(since)) + " ms";
    std::string body;
    if (reason.empty()) {
        body = "{\"status\":\"" + status + "\"}";
    } else {
        body = "{\"status\":\"unavailable\",\"reason\":";
        appendJsonString(body, reason);
        body += '}';
    }
    HttpResponse r = json(std::move(body));
    r.status = reason.empty() ? 200 : 503;
    return r;
}

HttpResponse Console::Served::login(const HttpRequest& request)
{
    const std::string_view auth = request.header("authorization");
    if (!token || auth.size() <= 7 || auth.substr(0, 7) != "Bearer " || !sameSecret(auth.substr(7), *token)) {
        HttpResponse r = text(401, "wrong token\n");
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"velmaro\"");
        return r;
    }
    const std::string id = sessions.open(nowMs());
    if (id.empty())
        return text(503, "no session\n");
    HttpResponse r = text(204, "");
    std::string cookie = std::string(SessionCookie) + '=' + id
                         + "; Path=/; Max-Age=" + decimal(Sessions::LifetimeMs / 1000) + "; HttpOnly; SameSite=Strict";
    if (request.header("x-forwarded-proto") == "https")
        cookie += "; Secure";
    r.headers.emplace_back("Set-Cookie", std::move(cookie));
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// POST /api/bridge: a bridge of this hub tells what it dropped. Only a
// program may: a request with an Origin comes from a browser, which a page
// elsewhere could make post here. With a login, the token itself (not a
// session); without one, from this machine only.
HttpResponse Console::Served::bridgeReport(const HttpRequest& request)
{
    if (!request.header("origin").empty())
        return text(403, "reports come from bridges, not browsers\n");
    if (token && !bearer(request)) {
        HttpResponse r = text(401, "the token is needed\n");
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"velmaro\"");
        return r;
    }
    if (!token && !isLoopback(std::string(request.peer)))
        return text(403, "without a login, reports come from this machine only\n");
    const std::string_view type = request.header("content-type");
    if (type.substr(0, type.find(';')) != "application/json")
        return text(415, "a report is application/json\n");
    std::string why;
    switch (bridges.report(request.body, nowMs(), &why)) {
    case BridgeReports::Result::Taken:
        return text(204, "");
    case BridgeReports::Result::Bad:
        return error(400, why);
    case BridgeReports::Result::TooSoon:
    case BridgeReports::Result::TooMany:
        break;
    }
    HttpResponse r = text(429, "too many reports\n");
    r.headers.emplace_back("Retry-After", "1");
    return r;
}

Console::Console(const Hub& hub, const DuplicateHubWatch& watch, ConsoleLog& log, QObject* parent)
    : QObject(parent),
      hub_(hub),
      watch_(watch),
      log_(log),
      startedMs_(nowMs())
{
    rate_.sample(hub_.counters().telegramsIn, startedMs_);
    history_.sample(hub_.counters().telegramsIn, startedMs_);
    historyMs_ = startedMs_;
    historyJson_ = std::make_shared<const std::string>(history_.json());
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
    s.allowedHosts = option.allowedHosts;
    s.board = board_;
    s.alarms = AlarmWatch(option.clientGoneAlarmS * 1000);
    const std::string where = option.address + ':' + std::to_string(option.port);
    if (!option.tokenFile.empty()) {
        std::string why;
        s.token = readTokenFile(option.tokenFile, &why);
        if (!s.token) {
            *error = QString::fromStdString(why);
            return false;
        }
    } else if (!isLoopback(option.address) && !option.insecure) {
        *error = QString::fromStdString("the console on " + where
                                        + " would be open to the network without a login: give --http-token-file "
                                          "FILE (mode 0600), or --http-insecure to serve it so");
        return false;
    }
    s.server.setCheck([&s](const HttpRequest& request) { return s.check(request); });
    s.server.setRoutes(s.routes());
    s.server.setLive({"/api/live",
                      // A page from elsewhere must not read the live stream through the operator's browser.
                      [&s](const HttpRequest& request) {
                          return originAllowed(request.header("origin"), request.header("host"), s.allowedHosts);
                      },
                      [&s] { return std::make_unique<Served::Feed>(s); }});
    s.server.setTick(std::chrono::milliseconds(TickMs), [&s] { s.tick(); });
    s.askBus = [this] {
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    // The first snapshot before the first request.
    s.busTurnMs = nowMs();
    publish();
    s.take();
    if (board_)
        s.lastBoard = board_->published();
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
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    connect(refreshTimer_, &QTimer::timeout, this, common::guarded(common::DropFailure, [this] { publish(); }));
    offerTimer_ = new QTimer(this);
    offerTimer_->setSingleShot(true);
    offerTimer_->setInterval(2);
    connect(offerTimer_, &QTimer::timeout, this, [this] {
        if (!log_.handOver().offer())
            offerTimer_->start();
    });
    return true;
}

void Console::refresh()
{
    if (!served_)
        return;
    served_->refreshAsked = false;
    const std::int64_t since = nowMs() - lastPublishMs_;
    if (since >= MinRefreshMs)
        publish();
    else if (!refreshTimer_->isActive())
        refreshTimer_->start(static_cast<int>(MinRefreshMs - since));
}

void Console::publish()
{
    const std::int64_t now = nowMs();
    if (++ticks_ % (1000 / TickMs) == 0)
        rate_.sample(hub_.counters().telegramsIn, now);
    // By the clock: snapshots asked for by requests come between the ticks.
    if (now - historyMs_ >= 1000) {
        historyMs_ = now;
        history_.sample(hub_.counters().telegramsIn, now);
        historyJson_ = std::make_shared<const std::string>(history_.json());
    }
    auto p = std::make_shared<Published>();
    p->hub = snapshot(hub_, watch_);
    p->rateIn = rate_.rate();
    p->logLines = log_.handOver().added();
    if (role_)
        p->role = role_();
    if (health_)
        p->busProblem = health_();
    if (logDrops_)
        p->logDrops = logDrops_();
    p->rateHistory = historyJson_;
    if (!closed_ || closedTotal_ != hub_.closedTotal()) {
        closed_ = std::make_shared<const std::vector<ClosedConnection>>(hub_.closed().begin(), hub_.closed().end());
        closedTotal_ = hub_.closedTotal();
    }
    p->closed = closed_;
    p->closedTotal = closedTotal_;
    p->takenMs = now;
    lastPublishMs_ = now;
    if (served_) {
        served_->busTurnMs.store(now, std::memory_order_relaxed);
        p->generation = served_->generation.load(std::memory_order_relaxed) + 1;
    }
    HandOver& h = log_.handOver();
    h.publish(p);
    if (!h.offer() && offerTimer_ && !offerTimer_->isActive())
        offerTimer_->start();
    if (served_)
        served_->generation.store(p->generation, std::memory_order_relaxed);
}

}  // namespace velmaro::console
