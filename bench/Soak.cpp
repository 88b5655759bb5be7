// SPDX-License-Identifier: GPL-3.0-or-later
// zlvsoak: soak test of a running hub. Senders that are never disturbed send
// numbered telegrams in both formats; steady receivers check that every one of
// them arrives, whole and in order; churn clients of both formats receive and
// check too, but are killed at random moments (reset, orderly close, or reset
// in the middle of a telegram of their own) and reconnect after a random pause.
//
//   zlvsoak [--seconds S] [--senders N] [--steady N] [--churn N] [--kill-ms MS]
//           [--window N] [--seed N] [--pid PID] [--host A]
//
// Body of a numbered telegram (16 characters, both formats):
//   characters 1-2 sender (hex), 3-4 "SK", 5-12 sequence (hex), 13-16 check (hex)
// Old-format senders add four blanks (20 characters); the type field "SK" is
// never 91 or 92, so the hub passes every telegram on. A body whose characters
// 5-16 read "SYNCSYNCSYNC" is a sync telegram: the senders repeat it until every
// steady receiver has one from each, so the steady receivers miss nothing.
//
// One result line on standard output, key=value; exit 0 when nothing was lost,
// reordered or malformed and the hub lived to the end, 1 otherwise, 2 when the
// soak itself could not run.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int PortNew = 50100;
constexpr int PortOld = 50099;
constexpr std::size_t BodyLength = 16;
constexpr std::string_view SyncTail = "SYNCSYNCSYNC";
// Longest the end phase waits for the last telegrams to reach the steady receivers.
constexpr std::int64_t DrainLimitMs = 30'000;
// Longest the soak waits for the hub's descriptors to return to their start count.
constexpr std::int64_t SettleLimitMs = 10'000;
constexpr double MaxSeconds = 3600;

struct Options {
    std::string host = "127.0.0.1";
    double seconds = 180;
    int senders = 4;
    int steady = 4;
    int churn = 8;
    int killMs = 1000;   // mean time between two kills
    long window = 4096;  // telegrams a sender keeps ahead of the slowest steady receiver
    unsigned seed = 1;
    long pid = 0;  // the hub, for RSS, descriptors and liveness
};

std::int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "zlvsoak: %s\n", what.c_str());
    std::exit(2);
}

constexpr char Hex[] = "0123456789ABCDEF";

void putHex(char* p, std::uint32_t v, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = Hex[v & 15];
        v >>= 4;
    }
}

bool readHex(std::string_view s, std::uint32_t& v)
{
    v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
}

std::uint32_t checkOf(std::uint32_t sender, std::uint32_t seq)
{
    return ((seq * 2654435761u) ^ (sender * 40503u + 0x5A17u)) >> 16 & 0xFFFF;
}

std::string body(std::uint32_t sender, std::uint32_t seq)
{
    std::string b(BodyLength, ' ');
    putHex(&b[0], sender, 2);
    b[2] = 'S';
    b[3] = 'K';
    putHex(&b[4], seq, 8);
    putHex(&b[12], checkOf(sender, seq), 4);
    return b;
}

std::string syncBody(std::uint32_t sender)
{
    std::string b(BodyLength, ' ');
    putHex(&b[0], sender, 2);
    b[2] = 'S';
    b[3] = 'K';
    b.replace(4, SyncTail.size(), SyncTail);
    return b;
}

// ---- hub figures from /proc ---------------------------------------------

long hubRssKb(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE* f = std::fopen(path, "re");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
}

long hubFds(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    DIR* d = opendir(path);
    if (!d)
        return -1;
    long n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// Running, and not a zombie that nobody has reaped yet.
bool hubAlive(long pid)
{
    if (pid <= 0)
        return true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f)
        return false;
    char buf[512];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    return p && p[1] == ' ' && p[2] != 'Z' && p[2] != 'X';
}

// ---- connections --------------------------------------------------------

enum class Role { Sender, Steady, Churn };

struct Conn {
    Role role = Role::Steady;
    bool old = false;  // old-format port
    int index = 0;     // within its role
    int fd = -1;
    bool connected = false;
    std::string in;
    std::string out;
    std::size_t outPos = 0;
    bool wantOut = false;
    // Receiving: per sender, the sequence expected next; -1 before the first.
    std::vector<std::int64_t> next;
    std::vector<bool> synced;
    // Sending.
    std::uint32_t seq = 0;  // numbered telegrams sent so far (the next is seq)
    std::int64_t reconnectAt = 0;
};

struct Figures {
    std::uint64_t sent = 0;
    std::uint64_t checked = 0;  // numbered telegrams received and checked
    std::uint64_t lost = 0;
    std::uint64_t reordered = 0;
    std::uint64_t malformed = 0;
    std::uint64_t kills = 0;
    std::uint64_t connects = 0;
    std::uint64_t refused = 0;  // connects the hub did not take
};

class Soak {
public:
    explicit Soak(const Options& o)
        : o_(o),
          rng_(o.seed)
    {
    }
    int run();

private:
    void open(Conn& c);
    void close(Conn& c, bool reset);
    void kill(Conn& c);
    void watch(Conn& c, std::uint32_t events, bool add);
    void flush(Conn& c);
    void read(Conn& c);
    void line(Conn& c, std::string_view l);
    void pump();
    std::int64_t slowest(std::size_t sender) const;
    bool steadySynced() const;
    bool drained() const;
    void loop(std::int64_t untilMs, bool (Soak::*done)() const);
    bool never() const { return false; }

    Options o_;
    std::mt19937 rng_;
    int ep_ = -1;
    std::vector<Conn> conns_;
    Figures f_;
    enum class Phase { Sync, Run, Drain } phase_ = Phase::Sync;
    std::int64_t nextKill_ = 0;
    std::int64_t nextSync_ = 0;
};

void Soak::watch(Conn& c, std::uint32_t events, bool add)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = static_cast<std::uint64_t>(&c - conns_.data());
    if (epoll_ctl(ep_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev) != 0)
        fail(std::string("epoll_ctl: ") + std::strerror(errno));
}

void Soak::open(Conn& c)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(c.old ? PortOld : PortNew));
    if (inet_pton(AF_INET, o_.host.c_str(), &a.sin_addr) != 1)
        fail("bad address " + o_.host);
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c.fd < 0)
        fail(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(c.fd);
        c.fd = -1;
        ++f_.refused;
        c.reconnectAt = nowMs() + 100;
        return;
    }
    c.connected = false;
    c.in.clear();
    c.out.clear();
    c.outPos = 0;
    c.next.assign(static_cast<std::size_t>(o_.senders), -1);
    c.synced.assign(static_cast<std::size_t>(o_.senders), false);
    c.wantOut = true;
    watch(c, EPOLLIN | EPOLLOUT, true);
    // Churn clients name themselves, as stations do; the hub takes the names.
    if (c.role == Role::Churn) {
        const std::string number = std::to_string(c.index);
        if (c.old) {
            c.out = "0092  SOAK" + number + " Churn";
            c.out.resize(20, ' ');
            c.out += "\r\n";
        } else {
            c.out = "ID:SOAK,Churn " + number + "\r\n";
        }
    }
}

void Soak::close(Conn& c, bool reset)
{
    if (c.fd < 0)
        return;
    if (reset) {
        const linger l{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(c.fd);  // also leaves the epoll set
    c.fd = -1;
    c.connected = false;
}

// Ends a churn client the way a crashing or quitting program would.
void Soak::kill(Conn& c)
{
    switch (std::uniform_int_distribution<int>(0, 2)(rng_)) {
    case 0:
        close(c, true);
        break;
    case 1:
        close(c, false);
        break;
    default: {
        // Half a telegram, then gone: the hub must drop it, nobody may see it.
        const std::string_view half = c.old ? "99SKHALFTELEG" : "ZLV:99SKHALFTELEG";
        (void)!::send(c.fd, half.data(), half.size(), MSG_NOSIGNAL);
        close(c, true);
        break;
    }
    }
    ++f_.kills;
    c.reconnectAt = nowMs() + std::uniform_int_distribution<int>(0, 300)(rng_);
}

void Soak::flush(Conn& c)
{
    while (c.fd >= 0 && c.outPos < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
        if (n > 0) {
            c.outPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        if (c.role != Role::Churn)
            fail(std::string("a sender lost its connection: ") + std::strerror(errno));
        close(c, false);
        c.reconnectAt = nowMs() + 100;
        return;
    }
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    }
    const bool want = !c.connected || c.outPos < c.out.size();
    if (c.fd >= 0 && want != c.wantOut) {
        c.wantOut = want;
        watch(c, EPOLLIN | (want ? EPOLLOUT : 0u), false);
    }
}

void Soak::line(Conn& c, std::string_view l)
{
    // What the hub must send: new format "ZLV:" + body (+ 4 blanks from an
    // old-format sender); old format body + 4 blanks.
    std::string_view b;
    if (!c.old) {
        if (!l.starts_with("ZLV:") || (l.size() != 4 + BodyLength && l.size() != 4 + BodyLength + 4)) {
            ++f_.malformed;
            return;
        }
        b = l.substr(4);
    } else {
        if (l.size() != BodyLength + 4) {
            ++f_.malformed;
            return;
        }
        b = l;
    }
    if (b.size() > BodyLength && b.substr(BodyLength) != "    ") {
        ++f_.malformed;
        return;
    }
    b = b.substr(0, BodyLength);
    std::uint32_t sender = 0, seq = 0, check = 0;
    if (!readHex(b.substr(0, 2), sender) || b.substr(2, 2) != "SK"
        || sender >= static_cast<std::uint32_t>(o_.senders)) {
        ++f_.malformed;
        return;
    }
    const Conn& from = conns_[sender];
    // The hub never sends a telegram back to the connection it came from.
    if (&from == &c) {
        ++f_.malformed;
        return;
    }
    if (b.substr(4) == SyncTail) {
        c.synced[sender] = true;
        return;
    }
    if (!readHex(b.substr(4, 8), seq) || !readHex(b.substr(12, 4), check) || check != checkOf(sender, seq)
        || seq >= from.seq) {
        ++f_.malformed;
        return;
    }
    // Only a sender's own format adds the filler on the new-format side.
    if (!c.old && (l.size() == 4 + BodyLength + 4) != from.old) {
        ++f_.malformed;
        return;
    }
    ++f_.checked;
    std::int64_t& expect = c.next[sender];
    // A steady receiver has every telegram after its sync; a churn client's
    // first telegram from a sender may be any one.
    if (expect < 0 && c.role == Role::Steady)
        expect = 0;
    if (expect >= 0 && seq != expect) {
        if (seq > expect)
            f_.lost += seq - static_cast<std::uint64_t>(expect);
        else
            ++f_.reordered;
    }
    if (expect < 0 || static_cast<std::int64_t>(seq) >= expect)
        expect = static_cast<std::int64_t>(seq) + 1;
}

void Soak::read(Conn& c)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        // The hub ended the connection: only a churn client may lose it (the
        // hub never should end one, but a reset can race its own close).
        if (c.role != Role::Churn)
            fail(std::string("the hub ended a steady connection: ") + (n == 0 ? "closed" : std::strerror(errno)));
        close(c, false);
        c.reconnectAt = nowMs() + 100;
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = c.in.find("\r\n", start);
        if (end == std::string::npos)
            break;
        line(c, std::string_view(c.in).substr(start, end - start));
        start = end + 2;
    }
    c.in.erase(0, start);
    // A line the hub never ends is malformed as well; do not let it grow.
    if (c.in.size() > 4096) {
        ++f_.malformed;
        c.in.clear();
    }
}

std::int64_t Soak::slowest(std::size_t sender) const
{
    std::int64_t low = conns_[sender].seq;
    for (const Conn& c : conns_)
        if (c.role == Role::Steady)
            low = std::min(low, std::max<std::int64_t>(c.next[sender], 0));
    return low;
}

bool Soak::steadySynced() const
{
    for (const Conn& c : conns_)
        if (c.role == Role::Steady)
            for (bool s : c.synced)
                if (!s)
                    return false;
    return true;
}

bool Soak::drained() const
{
    for (const Conn& c : conns_)
        if (c.role == Role::Steady)
            for (std::size_t s = 0; s < c.next.size(); ++s)
                if (std::max<std::int64_t>(c.next[s], 0) < conns_[s].seq)
                    return false;
    return true;
}

// Fills the senders' queues: sync telegrams in the sync phase, numbered ones
// while running, up to the window ahead of the slowest steady receiver.
void Soak::pump()
{
    const std::int64_t now = nowMs();
    for (std::size_t s = 0; s < static_cast<std::size_t>(o_.senders); ++s) {
        Conn& c = conns_[s];
        if (!c.connected || c.outPos < c.out.size())
            continue;
        const std::string tail = c.old ? "    \r\n" : "\r\n";
        const std::string head = c.old ? "" : "ZLV:";
        if (phase_ == Phase::Sync) {
            if (now >= nextSync_)
                c.out += head + syncBody(static_cast<std::uint32_t>(s)) + tail;
        } else if (phase_ == Phase::Run) {
            const std::int64_t room = o_.window - (c.seq - slowest(s));
            for (std::int64_t i = 0; i < std::min<std::int64_t>(room, 256); ++i) {
                c.out += head + body(static_cast<std::uint32_t>(s), c.seq) + tail;
                ++c.seq;
                ++f_.sent;
            }
        }
        flush(c);
    }
    if (phase_ == Phase::Sync && now >= nextSync_)
        nextSync_ = now + 20;
}

void Soak::loop(std::int64_t untilMs, bool (Soak::*done)() const)
{
    epoll_event evs[64];
    while (nowMs() < untilMs && !(this->*done)()) {
        const std::int64_t now = nowMs();
        if (phase_ == Phase::Run && now >= nextKill_) {
            std::vector<Conn*> live;
            for (Conn& c : conns_)
                if (c.role == Role::Churn && c.fd >= 0)
                    live.push_back(&c);
            if (!live.empty())
                kill(*live[std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng_)]);
            nextKill_ = now + std::uniform_int_distribution<int>(0, 2 * o_.killMs)(rng_);
        }
        for (Conn& c : conns_)
            if (c.role == Role::Churn && c.fd < 0 && phase_ != Phase::Drain && now >= c.reconnectAt) {
                open(c);
                ++f_.connects;
            }
        pump();
        const int n = epoll_wait(ep_, evs, 64, 10);
        if (n < 0 && errno != EINTR)
            fail(std::string("epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < n; ++i) {
            Conn& c = conns_[evs[i].data.u64];
            if (c.fd < 0)
                continue;
            if (!c.connected && (evs[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) {
                    if (c.role != Role::Churn)
                        fail(std::string("connect: ") + std::strerror(err));
                    ++f_.refused;
                    close(c, false);
                    c.reconnectAt = nowMs() + 100;
                    continue;
                }
                c.connected = true;
            }
            if (evs[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))
                read(c);
            if (c.fd >= 0)
                flush(c);
        }
        if (!hubAlive(o_.pid))
            fail("the hub is gone");
    }
}

int Soak::run()
{
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0)
        fail("epoll_create1");
    const long rssStart = o_.pid > 0 ? hubRssKb(o_.pid) : -1;
    const long fdsStart = o_.pid > 0 ? hubFds(o_.pid) : -1;

    // Senders first (their index is their number), then the receivers; every
    // role has clients of both formats.
    const auto add = [this](Role role, int count) {
        for (int i = 0; i < count; ++i) {
            Conn& c = conns_.emplace_back();
            c.role = role;
            c.old = i % 2 == 1;
            c.index = i;
        }
    };
    add(Role::Sender, o_.senders);
    add(Role::Steady, o_.steady);
    add(Role::Churn, o_.churn);
    for (Conn& c : conns_) {
        open(c);
        ++f_.connects;
        if (c.fd < 0 && c.role != Role::Churn)
            fail("the hub refused a connection");
    }

    const std::int64_t started = nowMs();
    loop(started + 10'000, &Soak::steadySynced);
    if (!steadySynced())
        fail("the steady receivers got no sync telegram within 10 s");

    phase_ = Phase::Run;
    const std::int64_t runStart = nowMs();
    nextKill_ = runStart + std::uniform_int_distribution<int>(0, 2 * o_.killMs)(rng_);
    loop(runStart + static_cast<std::int64_t>(o_.seconds * 1000), &Soak::never);
    const std::int64_t ranMs = nowMs() - runStart;

    phase_ = Phase::Drain;
    loop(nowMs() + DrainLimitMs, &Soak::drained);
    for (const Conn& c : conns_)
        if (c.role == Role::Steady)
            for (std::size_t s = 0; s < c.next.size(); ++s)
                f_.lost += static_cast<std::uint64_t>(conns_[s].seq - std::max<std::int64_t>(c.next[s], 0));

    for (Conn& c : conns_)
        close(c, false);
    long fdsEnd = -1, rssEnd = -1;
    if (o_.pid > 0) {
        // The hub lets go of the connections as it notices their ends.
        const std::int64_t until = nowMs() + SettleLimitMs;
        while ((fdsEnd = hubFds(o_.pid)) > fdsStart && nowMs() < until)
            usleep(20'000);
        rssEnd = hubRssKb(o_.pid);
    }
    const bool alive = hubAlive(o_.pid);

    std::printf("soak seconds=%.1f senders=%d steady=%d churn=%d kills=%llu connects=%llu refused=%llu sent=%llu "
                "checked=%llu lost=%llu reordered=%llu malformed=%llu rss_start_kb=%ld rss_end_kb=%ld fds_start=%ld "
                "fds_end=%ld hub=%s\n",
                static_cast<double>(ranMs) / 1000, o_.senders, o_.steady, o_.churn,
                static_cast<unsigned long long>(f_.kills), static_cast<unsigned long long>(f_.connects),
                static_cast<unsigned long long>(f_.refused), static_cast<unsigned long long>(f_.sent),
                static_cast<unsigned long long>(f_.checked), static_cast<unsigned long long>(f_.lost),
                static_cast<unsigned long long>(f_.reordered), static_cast<unsigned long long>(f_.malformed), rssStart,
                rssEnd, fdsStart, fdsEnd, alive ? "alive" : "gone");
    ::close(ep_);
    return f_.lost == 0 && f_.reordered == 0 && f_.malformed == 0 && alive ? 0 : 1;
}

long number(const char* text, long low, long high, const char* what)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high)
        fail(std::string("bad ") + what + ": " + text);
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i + 1 >= argc)
            fail("usage: zlvsoak [--seconds S] [--senders N] [--steady N] [--churn N] [--kill-ms MS] "
                 "[--window N] [--seed N] [--pid PID] [--host A]");
        const char* v = argv[++i];
        if (a == "--seconds")
            o.seconds = static_cast<double>(number(v, 1, static_cast<long>(MaxSeconds), "seconds"));
        else if (a == "--senders")
            o.senders = static_cast<int>(number(v, 1, 200, "senders"));
        else if (a == "--steady")
            o.steady = static_cast<int>(number(v, 1, 1000, "steady"));
        else if (a == "--churn")
            o.churn = static_cast<int>(number(v, 0, 1000, "churn"));
        else if (a == "--kill-ms")
            o.killMs = static_cast<int>(number(v, 1, 600'000, "kill-ms"));
        else if (a == "--window")
            o.window = number(v, 1, 1'000'000, "window");
        else if (a == "--seed")
            o.seed = static_cast<unsigned>(number(v, 0, 1'000'000'000, "seed"));
        else if (a == "--pid")
            o.pid = number(v, 1, 1L << 30, "pid");
        else if (a == "--host")
            o.host = v;
        else
            fail("unknown option " + std::string(a));
    }
    ::signal(SIGPIPE, SIG_IGN);
    return Soak(o).run();
}
