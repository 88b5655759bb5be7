// SPDX-License-Identifier: GPL-3.0-or-later
// zlvbench: epoll load generator for the hub, Redis pub/sub and NATS, the
// accept and close timing, and the report that turns their result lines into
// markdown tables.
//
//   zlvbench run --server hub|hubbare|relay|redis|nats [options]   one run, prints one result line
//   zlvbench accept --server hub|relay --pid PID [options]  accept and close N connections, one line per N
//   zlvbench report FILE                             median tables from result lines
//   zlvbench curve FILE                              the accept figures as columns, for a plot
//
// One publisher sends "ZLV:" + 16-character body; the body is 8 hex digits of
// sequence number and 8 hex digits of send time (microseconds, monotonic clock,
// low 32 bits), so receivers check order, loss and latency from the bytes alone.
// A body of 16 blanks is a sync telegram: it is repeated until every receiver
// has one, so no receiver joins late. Without a rate the publisher keeps at most
// `window` telegrams ahead of the slowest reading receiver (closed loop), so no
// server is pushed into its slow-consumer limits by the generator itself.
// The publisher has a thread of its own and the receivers are spread over
// `--threads` threads, so the generator can read more than one core does.
#include "telegram/Telegram.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace {

// Picks the framing and parsing for a run: pubFrame, subscribeCmd and parseOne each switch on it.
// There is no value for the bare relay, because it is driven as Hub; Options::serverName keeps the
// name apart, so the two stay distinct in the result line and the tables.
enum class Server { Hub, Redis, Nats };

struct Options {
    Server server = Server::Hub;
    std::string serverName = "hub";
    std::string host = "127.0.0.1";
    std::string receiveHost;            // receivers' host when not `host` (another hub, across a bridge)
    int port = 0;                       // publisher's port (and new-format receivers')
    int oldPort = telegram::PortAltNr;  // hub's old-format port
    bool oldFormat = false;             // receivers expect the 20-character body form
    int receivers = 10;
    int stalled = 0;  // extra receivers that stop reading once synced
    double seconds = 3;
    long rate = 0;     // telegrams per second; 0 = as fast as the loop closes
    long window = 0;   // telegrams in flight to the slowest receiver; 0: WindowFor(receivers)
    int batch = 4096;  // telegrams per write when not paced (with 256 the publisher limited the relay)
    int rcvLowat = 0;  // SO_RCVLOWAT of the receivers while sending unpaced; 0 = the kernel's
    long pid = 0;      // server process, for memory figures
    std::string config = "-";
    int run = 0;
    bool trace = false;  // progress every 100 ms on stderr
    int threads = 4;     // receiver threads (run), connecting threads (accept)
    std::vector<long> counts{1000, 2000, 5000, 10000, 15000, 19900};  // accept: connections per step
    int sourceIndex = 0;  // accept: first of the source addresses 127.x.y.1 to use
    int httpPort = 0;     // accept: the hub's status API, to see when it has let every client go
};

// The publisher's default window: wide enough that the loop's round trip does
// not set the pace, but no more than about 16 million deliveries in flight,
// which the slowest server drains well within the drain limit.
long WindowFor(int receivers) { return std::clamp<long>(16'777'216 / std::max(1, receivers), 4096, 65536); }

// Share of the run a generator thread may be busy before it counts as the limit.
constexpr double LimitBusy = 0.9;

// Monotonic time, so a clock adjustment during a run can't bend latencies or deadlines. Send
// stamps and receive stamps both come from here, in one process, and can therefore be subtracted
// directly.
std::uint64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// For failed system calls: it prints errno, so nothing that may change errno should run between
// the failing call and this one. Use failMsg where errno says nothing. Both leave with status 2.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "zlvbench: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

[[noreturn]] void failMsg(const std::string& what)
{
    std::fprintf(stderr, "zlvbench: %s\n", what.c_str());
    std::exit(2);
}

// ---- wire formats -------------------------------------------------------

constexpr char HexDigits[] = "0123456789ABCDEF";
// The same number is written out as text in the Redis and NATS frames ("$20", "PUB zlv 20") and in
// the quick-match heads of parseOne. Changing it here means changing those strings too.
constexpr std::size_t PayloadLength = 20;  // "ZLV:" + 16, or 16 + 4 blanks

// Eight uppercase hex digits at once; false when any is not 0-9 or A-F.
inline bool hex8(const char* p, std::uint32_t& v)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);  // first digit in the lowest byte
    constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    // With every high bit clear, adding (0x80 - k) sets a byte's high bit iff the byte >= k.
    const auto atLeast = [&](unsigned k) { return x + ones * (0x80 - k); };
    const std::uint64_t digit = atLeast('0') & ~atLeast('9' + 1);
    const std::uint64_t letter = atLeast('A') & ~atLeast('F' + 1);
    if ((x & high) != 0 || ((digit | letter) & high) != high)
        return false;
    const std::uint64_t n = (x & (ones * 0x0F)) + ((x >> 6) & ones) * 9;  // each byte 0..15
    const std::uint64_t pairs = ((n & 0x000F000F000F000Full) << 4) | ((n >> 8) & 0x000F000F000F000Full);
    v = static_cast<std::uint32_t>(((pairs & 0xFF) << 24) | (((pairs >> 16) & 0xFF) << 16)
                                   | (((pairs >> 32) & 0xFF) << 8) | ((pairs >> 48) & 0xFF));
    return true;
}

// Writes exactly eight characters and no terminating NUL, filling from the last digit backwards:
// 0x2A becomes "0000002A". The letters are uppercase because hex8 rejects lowercase ones.
inline void putHex8(char* p, std::uint32_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = HexDigits[v & 15];
        v >>= 4;
    }
}

// How the publisher frames one payload for each server.
struct PubFrame {
    std::string prefix;
    std::string suffix = "\r\n";
};

PubFrame pubFrame(Server s)
{
    PubFrame f;
    switch (s) {
    case Server::Hub:
        break;
    case Server::Redis:
        // A RESP array of three bulk strings: command, channel and payload. The "$20" announces
        // the payload's byte count, and the default suffix supplies the line end that closes the
        // bulk string.
        f.prefix = "*3\r\n$7\r\nPUBLISH\r\n$3\r\nzlv\r\n$20\r\n";
        break;
    case Server::Nats:
        f.prefix = "PUB zlv 20\r\n";
        break;
    }
    return f;
}

// Sent by receivers and publisher alike. With verbose off the server doesn't acknowledge each
// message with +OK, which would otherwise add a reply to read for every telegram published.
constexpr std::string_view NatsConnect = "CONNECT {\"verbose\":false,\"pedantic\":false,\"echo\":false}\r\n";

// First bytes a receiver sends after connecting. A hub receiver sends nothing: being connected is
// enough to get telegrams. The "1" in the NATS command is the subscription id, which comes back in
// every delivery and is part of the "MSG zlv 1 20" head that parseOne matches.
std::string subscribeCmd(Server s)
{
    switch (s) {
    case Server::Hub:
        return {};
    case Server::Redis:
        return "*2\r\n$9\r\nSUBSCRIBE\r\n$3\r\nzlv\r\n";
    case Server::Nats:
        return std::string(NatsConnect) + "SUB zlv 1\r\n";
    }
    return {};
}

enum class Kind { Payload, Ping, Other, Error };

// One parsed message. p points into the caller's receive buffer, so a Msg must be used before
// those bytes are moved or the buffer grows; readConn handles each one before it shifts the rest
// to the front.
struct Msg {
    Kind kind;
    const char* p;
    std::size_t n;
};

// One RESP value at p; 0 when incomplete. Bulk strings and simple lines are
// collected into parts (top-level arrays are flattened).
std::size_t respValue(const char* p, std::size_t n, std::vector<std::string_view>& parts, bool& error, int depth = 0)
{
    if (n < 3 || depth > 4)
        return 0;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
    if (!cr || cr + 1 >= p + n)
        return 0;
    // Length of the header line with its CR LF, hence the check above that the byte after CR has
    // arrived too. For "$5\r\nhello\r\n" head is 4 and num is 5, and the whole value takes 4 + 5 +
    // 2 = 11 bytes.
    const std::size_t head = static_cast<std::size_t>(cr - p) + 2;
    const long num = std::strtol(p + 1, nullptr, 10);
    switch (p[0]) {
    case '-':
        error = true;
        [[fallthrough]];
    case '+':
    case ':':
        // Leaves out the type byte and the CR LF, three bytes in all: "+OK\r\n" has head 5 and
        // yields the two characters "OK".
        parts.emplace_back(p + 1, head - 3);
        return head;
    case '$':
        // "$-1" is the null bulk string: it has no data and no closing line end after the header,
        // so just the header is consumed and no part is added.
        if (num < 0)
            return head;
        if (head + static_cast<std::size_t>(num) + 2 > n)
            return 0;
        parts.emplace_back(p + head, static_cast<std::size_t>(num));
        return head + static_cast<std::size_t>(num) + 2;
    case '*': {
        std::size_t used = head;
        for (long i = 0; i < num; ++i) {
            const std::size_t k = respValue(p + used, n - used, parts, error, depth + 1);
            if (k == 0)
                return 0;
            used += k;
        }
        return used;
    }
    default:
        // An unknown type byte is reported as an error, but its line is still consumed. Returning
        // 0 would mean "incomplete", and the caller would wait on the same bytes for good.
        error = true;
        return head;
    }
}

// Cuts one message off the front of a receiver's bytes; returns 0 when incomplete.
std::size_t parseOne(Server s, const char* p, std::size_t n, Msg& m)
{
    switch (s) {
    case Server::Hub: {
        if (n >= PayloadLength + 2 && p[PayloadLength] == '\r' && p[PayloadLength + 1] == '\n') {
            m = {Kind::Payload, p, PayloadLength};
            return PayloadLength + 2;
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        if (!nl)
            return 0;
        std::size_t len = static_cast<std::size_t>(nl - p);
        const std::size_t used = len + 1;
        if (len > 0 && p[len - 1] == '\r')
            --len;
        m = {len ? Kind::Payload : Kind::Other, p, len};
        return used;
    }
    case Server::Redis: {
        static constexpr std::string_view head = "*3\r\n$7\r\nmessage\r\n$3\r\nzlv\r\n$20\r\n";
        if (n >= head.size() + PayloadLength + 2 && std::memcmp(p, head.data(), head.size()) == 0
            && p[head.size() + PayloadLength] == '\r') {
            m = {Kind::Payload, p + head.size(), PayloadLength};
            return head.size() + PayloadLength + 2;
        }
        std::vector<std::string_view> parts;
        bool error = false;
        const std::size_t used = respValue(p, n, parts, error);
        if (used == 0)
            return 0;
        if (error)
            m = {Kind::Error, p, used};
        else if (parts.size() == 3 && parts[0] == "message")
            m = {Kind::Payload, parts[2].data(), parts[2].size()};
        else
            m = {Kind::Other, p, used};
        return used;
    }
    case Server::Nats: {
        static constexpr std::string_view head = "MSG zlv 1 20\r\n";
        if (n >= head.size() + PayloadLength + 2 && std::memcmp(p, head.data(), head.size()) == 0
            && p[head.size() + PayloadLength] == '\r') {
            m = {Kind::Payload, p + head.size(), PayloadLength};
            return head.size() + PayloadLength + 2;
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        if (!nl)
            return 0;
        const std::string_view line(p, static_cast<std::size_t>(nl - p));
        const std::size_t used = line.size() + 1;
        if (line.starts_with("MSG ")) {
            const auto sp = line.find_last_of(' ');
            const std::size_t len = std::strtoul(line.data() + sp + 1, nullptr, 10);
            if (used + len + 2 > n)
                return 0;
            m = {Kind::Payload, p + used, len};
            return used + len + 2;
        }
        if (line.starts_with("PING"))
            m = {Kind::Ping, p, used};
        else if (line.starts_with("-ERR"))
            m = {Kind::Error, p, used};
        else
            m = {Kind::Other, p, used};
        return used;
    }
    }
    return 0;
}

// ---- connections --------------------------------------------------------

struct Conn {
    int fd = -1;
    int ep = -1;  // the epoll set of the thread that serves it
    bool publisher = false;
    bool stalled = false;
    bool synced = false;
    bool open = true;
    bool wantOut = false;
    std::vector<char> in;
    std::size_t inLen = 0;
    std::string out;
    std::size_t outPos = 0;
    std::uint32_t next = 0;  // sequence expected next
    std::uint64_t got = 0;   // telegrams taken in order (gaps skipped)
    std::uint64_t reorder = 0;
    std::uint64_t bad = 0;
    std::uint64_t errors = 0;
    std::uint64_t lastNs = 0;  // time of the last read that brought telegrams
    char lastTs[8] = {};       // send-time digits of the last telegram
    std::uint32_t ts = 0;      // and their value
};

sockaddr_in ipv4(const std::string& host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        failMsg("bad address " + host);
    return a;
}

// A blocking connect, retried while the server is still starting; from
// `source` (its port chosen at connect time) when given.
int connectTo(const std::string& host, int port, const sockaddr_in* source = nullptr)
{
    const sockaddr_in a = ipv4(host, port);
    const std::uint64_t until = nowNs() + 10'000'000'000ull;
    for (;;) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("socket");
        const int one = 1;
        if (source) {
            setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            if (bind(fd, reinterpret_cast<const sockaddr*>(source), sizeof *source) != 0)
                fail("bind");
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            return fd;
        }
        const int e = errno;
        close(fd);
        if ((e != ECONNREFUSED && e != ETIMEDOUT) || nowNs() > until) {
            errno = e;
            fail(("connect to port " + std::to_string(port)).c_str());
        }
        usleep(20'000);  // the server is still starting
    }
}

// Reads /proc/PID/NAME into buf as a NUL-terminated text; false when it can't.
bool readProc(long pid, const char* name, char* buf, std::size_t size)
{
    if (pid <= 0)
        return false;
    char path[320];
    std::snprintf(path, sizeof path, "/proc/%ld/%s", pid, name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = read(fd, buf, size - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    return true;
}

// CPU seconds (user + system) the process has used so far.
double procCpu(long pid)
{
    char buf[1024];
    if (!readProc(pid, "stat", buf, sizeof buf))
        return 0;
    // Searches for the last ')' because the command name stands in parentheses and may itself
    // contain blanks or parentheses; counting fields from the start of the line could then go
    // wrong.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return 0;
    // Fields after the command: state is field 3, utime 14, stime 15.
    unsigned long ut = 0, st = 0;
    // p + 2 steps over ") " to the state field. The skipped items cover fields 3 to 13 and don't
    // count towards sscanf's result, so 2 means that both times were read. They are in clock
    // ticks, which the return statement turns into seconds.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) != 2)
        return 0;
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU nanoseconds all threads of the process have run so far (schedstat:
// finer than the clock ticks of /proc/PID/stat, for phases of milliseconds).
std::uint64_t procRunNs(long pid)
{
    char dir[64];
    std::snprintf(dir, sizeof dir, "/proc/%ld/task", pid);
    DIR* d = opendir(dir);
    if (!d)
        return 0;
    std::uint64_t sum = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char name[300], buf[128];
        std::snprintf(name, sizeof name, "task/%s/schedstat", e->d_name);
        if (readProc(pid, name, buf, sizeof buf))
            sum += std::strtoull(buf, nullptr, 10);
    }
    closedir(d);
    return sum;
}

// Open descriptors of a process: Linux gives their number as the size of /proc/PID/fd.
long procFdCount(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double selfCpu()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double clockSeconds(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Value of a line such as "VmRSS:     5120 kB"; strtol skips the blanks after the key and stops
// before the unit. Pass the key with its colon. 0 stands for no process, no access or no such key.
long procStatusKb(long pid, const char* key)
{
    char buf[4096];
    if (!readProc(pid, "status", buf, sizeof buf))
        return 0;
    const char* p = std::strstr(buf, key);
    return p ? std::strtol(p + std::strlen(key), nullptr, 10) : 0;
}

// ---- one run ------------------------------------------------------------

enum class Phase { Sync, Run, Drain, Done };

constexpr std::uint32_t HistBins = 1u << 20;  // 1 us bins up to ~1 s
constexpr std::uint32_t NoReceiver = UINT32_MAX;

// The receivers one generator thread reads, and what only that thread writes.
struct alignas(64) RecvGroup {
    std::vector<Conn*> conns;
    int ep = -1;
    // Lowest `next` of its reading receivers (NoReceiver when none), for the
    // publisher's window.
    std::atomic<std::uint32_t> minNext{0};
    std::vector<std::uint32_t> hist = std::vector<std::uint32_t>(HistBins, 0);
    std::uint32_t maxLat = 0;
    std::uint64_t latCount = 0;
    std::thread thread;
    clockid_t clock{};
    double cpu0 = 0;
    double cpu = 0;  // CPU seconds of the thread over the run
};

// The generator: the publisher on the calling thread, the receivers spread
// over `threads` threads of their own, each with its own epoll set. The
// receiver threads tell the publisher their progress through one atomic each
// and wake it through an eventfd when it waits for room in its window.
class Runner {
public:
    explicit Runner(const Options& o)
        : o_(o),
          frame_(pubFrame(o.server))
    {
    }

    int exec();

private:
    static void addEpoll(int ep, Conn& c, std::uint32_t ev);
    static void setOut(Conn& c, bool want);
    static void flush(Conn& c);
    void receive(RecvGroup& g);
    bool readConn(RecvGroup& g, Conn& c);
    void publishProgress(RecvGroup& g);
    void readPublisher(Conn& c);
    void onPayload(RecvGroup& g, Conn& c, const char* p, std::size_t n, std::uint32_t nowUs);
    void appendTelegrams(std::string& out, std::uint32_t seq, long n, std::uint32_t ts, bool stamped);
    bool windowOpen() const { return static_cast<long>(sent_ - minNext()) < o_.window; }
    void pump(std::uint64_t now);
    void sample(std::uint64_t now);
    void startRun();
    void setLowat(int bytes);
    std::uint32_t minNext() const;
    std::string stallFate(Conn& c);

    Options o_;
    PubFrame frame_;
    std::string tmpl_;        // one published frame with a blank body
    std::size_t bodyAt_ = 0;  // where the body starts in it
    int ep_ = -1;             // the publisher's epoll set
    int timer_ = -1;
    int wake_ = -1;  // eventfd the receiver threads write to wake the publisher
    Conn pub_;
    std::vector<Conn> recv_;  // active first, then stalled; never resized once the threads run
    std::vector<std::unique_ptr<RecvGroup>> groups_;
    std::atomic<Phase> phase_{Phase::Sync};
    std::atomic<int> synced_{0};
    std::atomic<bool> pubWaiting_{false};
    std::uint32_t sent_ = 0;
    std::uint32_t target_ = 0;  // paced: telegrams to send in all
    std::uint64_t syncCount_ = 0;
    std::uint64_t lastSyncNs_ = 0;
    std::uint64_t t0_ = 0, runEnd_ = 0, drainLimit_ = 0;
    std::uint64_t nextSample_ = 0;
    bool drainTimedOut_ = false;
    long rss1_ = 0, rssEnd_ = 0;
    bool rss1Taken_ = false;
    std::uint64_t pubErrors_ = 0;
    double cpuServer0_ = 0, cpuSelf0_ = 0, cpuPub0_ = 0;
    double cpuServer_ = 0, cpuSelf_ = 0, cpuPub_ = 0;
    // Time the publisher waited during the run: for room in its window (the
    // receivers), and for room in its socket (the server).
    std::uint64_t windowWaitNs_ = 0, socketWaitNs_ = 0;
};

void Runner::addEpoll(int ep, Conn& c, std::uint32_t ev)
{
    c.ep = ep;
    epoll_event e{};
    e.events = ev;
    e.data.ptr = &c;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e) != 0)
        fail("epoll_ctl");
}

void Runner::setOut(Conn& c, bool want)
{
    if (c.wantOut == want || !c.open)
        return;
    c.wantOut = want;
    epoll_event e{};
    e.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    e.data.ptr = &c;
    epoll_ctl(c.ep, EPOLL_CTL_MOD, c.fd, &e);
}

// Writes until `out` is empty or the socket is full. In the second case EPOLLOUT is armed and the
// event loop calls this again. Any other write error ends the program, as figures from a broken
// run would mean nothing.
void Runner::flush(Conn& c)
{
    while (c.outPos < c.out.size()) {
        const ssize_t n = write(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos);
        if (n > 0) {
            c.outPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            setOut(c, true);
            return;
        }
        failMsg(std::string("write to the server failed: ") + std::strerror(errno));
    }
    c.out.clear();
    c.outPos = 0;
    setOut(c, false);
}

// Appends n telegrams from sequence `seq` on, all stamped `ts`; a sync telegram when !stamped.
void Runner::appendTelegrams(std::string& out, std::uint32_t seq, long n, std::uint32_t ts, bool stamped)
{
    if (tmpl_.empty()) {
        // Just the hub is sent the "ZLV:" form even when its receivers read the old one. Redis and
        // NATS pass the payload on as it is, so there the publisher itself has to send body plus
        // four blanks.
        const bool bare = o_.oldFormat && o_.server != Server::Hub;
        tmpl_ = frame_.prefix + (bare ? "                    " : "ZLV:                ") + frame_.suffix;
        bodyAt_ = frame_.prefix.size() + (bare ? 0 : 4);
    }
    char tsHex[8];
    putHex8(tsHex, ts);
    std::size_t at = out.size();
    // Grows the string once for the whole batch; the loop then fills the frames in place. With
    // 22-byte hub frames, a batch of 256 adds 5,632 bytes.
    out.resize(at + tmpl_.size() * static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i, at += tmpl_.size()) {
        char* f = out.data() + at;
        std::memcpy(f, tmpl_.data(), tmpl_.size());
        if (stamped) {
            putHex8(f + bodyAt_, seq++);
            std::memcpy(f + bodyAt_ + 8, tsHex, 8);
        }
    }
}

inline void Runner::onPayload(RecvGroup& g, Conn& c, const char* p, std::size_t n, std::uint32_t nowUs)
{
    // New-format receivers get "ZLV:" + body, old-format ones body + 4 blanks.
    const char* body;
    if (n != PayloadLength) {
        ++c.bad;
        return;
    }
    if (o_.oldFormat) {
        if (std::memcmp(p + 16, "    ", 4) != 0) {
            ++c.bad;
            return;
        }
        body = p;
    } else {
        if (std::memcmp(p, "ZLV:", 4) != 0) {
            ++c.bad;
            return;
        }
        body = p + 4;
    }
    if (body[0] == ' ') {
        if (!c.synced) {
            c.synced = true;
            synced_.fetch_add(1);
        }
        return;
    }
    std::uint32_t seq;
    if (!hex8(body, seq)) {
        ++c.bad;
        return;
    }
    // A batch shares one send time: decode it only when it changes.
    if (std::memcmp(body + 8, c.lastTs, 8) != 0) {
        if (!hex8(body + 8, c.ts)) {
            ++c.bad;
            return;
        }
        std::memcpy(c.lastTs, body + 8, 8);
    }
    const std::uint32_t ts = c.ts;
    if (seq == c.next) {
        ++c.next;
        ++c.got;
    } else if (seq > c.next) {
        ++c.got;  // the gap shows as loss at the end
        c.next = seq + 1;
    } else {
        ++c.reorder;
    }
    const std::uint32_t lat = nowUs - ts;
    ++g.hist[std::min(lat, HistBins - 1)];
    g.maxLat = std::max(g.maxLat, lat);
    ++g.latCount;
}

// One read; true when the receiver's progress or state changed.
bool Runner::readConn(RecvGroup& g, Conn& c)
{
    if (c.inLen == c.in.size())
        c.in.resize(c.in.size() * 2);
    const ssize_t n = read(c.fd, c.in.data() + c.inLen, c.in.size() - c.inLen);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
        // Closed by the server (e.g. a slow-consumer limit): counts as loss.
        c.open = false;
        epoll_ctl(c.ep, EPOLL_CTL_DEL, c.fd, nullptr);
        return true;
    }
    // Stamped after the read: a telegram sent earlier may be in it.
    const std::uint64_t now = nowNs();
    c.inLen += static_cast<std::size_t>(n);
    const std::uint32_t nowUs = static_cast<std::uint32_t>(now / 1000);
    const std::uint32_t nextBefore = c.next;
    const bool syncedBefore = c.synced;
    const char* p = c.in.data();
    std::size_t left = c.inLen;
    Msg m;
    while (left) {
        const std::size_t used = parseOne(o_.server, p, left, m);
        if (used == 0)
            break;
        switch (m.kind) {
        case Kind::Payload:
            onPayload(g, c, m.p, m.n, nowUs);
            break;
        case Kind::Ping:
            c.out.append("PONG\r\n");
            break;
        case Kind::Error:
            ++c.errors;
            std::fprintf(stderr, "zlvbench: server error: %.*s\n", static_cast<int>(std::min<std::size_t>(m.n, 200)),
                         m.p);
            break;
        case Kind::Other:
            break;
        }
        p += used;
        left -= used;
    }
    if (left && p != c.in.data())
        std::memmove(c.in.data(), p, left);
    c.inLen = left;
    if (c.next != nextBefore)
        c.lastNs = now;
    if (!c.out.empty())
        flush(c);
    if (c.stalled && c.synced) {
        // Synced: from here on it stops reading.
        epoll_ctl(c.ep, EPOLL_CTL_DEL, c.fd, nullptr);
        return true;
    }
    return c.next != nextBefore || c.synced != syncedBefore;
}

void Runner::publishProgress(RecvGroup& g)
{
    std::uint32_t m = NoReceiver;
    for (const Conn* c : g.conns)
        if (!c->stalled && c->open)
            m = std::min(m, c->next);
    g.minNext.store(m);
    // Paired with the publisher's store of pubWaiting_ before it reads minNext.
    if (pubWaiting_.load() && pubWaiting_.exchange(false)) {
        const std::uint64_t one = 1;
        if (write(wake_, &one, sizeof one) < 0 && errno != EAGAIN)
            fail("eventfd");
    }
}

void Runner::receive(RecvGroup& g)
{
    std::vector<epoll_event> evs(512);
    while (phase_.load() != Phase::Done) {
        const int n = epoll_wait(g.ep, evs.data(), static_cast<int>(evs.size()), 5);
        if (n < 0 && errno != EINTR)
            fail("epoll_wait");
        bool moved = false;
        for (int i = 0; i < n; ++i) {
            Conn& c = *static_cast<Conn*>(evs[static_cast<std::size_t>(i)].data.ptr);
            const std::uint32_t e = evs[static_cast<std::size_t>(i)].events;
            if (e & EPOLLOUT)
                flush(c);
            if (e & (EPOLLIN | EPOLLHUP | EPOLLERR))
                moved |= readConn(g, c);
        }
        if (moved)
            publishProgress(g);
    }
}

// Replies have to be read even though the run needs little from them: unread, they would fill the
// socket buffers and in time hold up the server. Losing this connection is fatal, unlike a
// receiver's, because nothing more could be sent.
void Runner::readPublisher(Conn& c)
{
    // Redis answers every PUBLISH; NATS may PING. Read and check, nothing more.
    char buf[65536];
    const ssize_t n = read(c.fd, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        failMsg("the server closed the publisher's connection");
    }
    c.in.insert(c.in.begin() + static_cast<long>(c.inLen), buf, buf + n);
    c.inLen += static_cast<std::size_t>(n);
    const char* p = c.in.data();
    std::size_t left = c.inLen;
    while (left) {
        std::size_t used = 0;
        if (o_.server == Server::Redis) {
            // One such reply comes back per PUBLISH, so it is skipped by its newline alone and
            // doesn't pay for the vector that respValue needs.
            if (p[0] == ':') {  // the usual integer reply
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', left));
                if (!nl)
                    break;
                used = static_cast<std::size_t>(nl - p) + 1;
            } else {
                std::vector<std::string_view> parts;
                bool error = false;
                used = respValue(p, left, parts, error);
                if (used && error)
                    ++pubErrors_;
            }
        } else {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', left));
            if (!nl)
                break;
            used = static_cast<std::size_t>(nl - p) + 1;
            if (o_.server == Server::Nats && left >= 4 && std::memcmp(p, "PING", 4) == 0)
                c.out.append("PONG\r\n");
            if (o_.server == Server::Nats && left >= 4 && std::memcmp(p, "-ERR", 4) == 0) {
                ++pubErrors_;
                std::fprintf(stderr, "zlvbench: server error: %.*s\n", static_cast<int>(used), p);
            }
        }
        if (used == 0)
            break;
        p += used;
        left -= used;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(c.inLen - left));
    c.inLen = left;
    // When EPOLLOUT is already armed the socket is full, and the PONG goes out with the waiting
    // telegrams on that event.
    if (!c.wantOut && c.outPos < c.out.size())
        flush(c);  // a PONG, possibly behind telegrams
}

// Set from the publisher's thread: the option concerns the socket, not its reader.
void Runner::setLowat(int bytes)
{
    for (Conn& c : recv_)
        if (!c.stalled)
            setsockopt(c.fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

std::uint32_t Runner::minNext() const
{
    std::uint32_t m = sent_;
    for (const auto& g : groups_)
        m = std::min(m, g->minNext.load());
    return m;
}

// Called once per loop turn, after the events, so that it sees what the receivers have just read.
// It ends an unpaced run, repeats sync telegrams and tops up the window. Paced telegrams are not
// sent here but on the timer event in exec.
void Runner::pump(std::uint64_t now)
{
    // Stands before the check for waiting output, so the run ends on time even while the
    // publisher's socket is full.
    if (phase_ == Phase::Run && o_.rate == 0 && now >= runEnd_) {
        phase_ = Phase::Drain;
        // With the higher mark left in place, a tail shorter than it would not be reported as
        // readable, and the drain would wait for its time limit.
        if (o_.rcvLowat > 0)
            setLowat(1);  // the last telegrams may be fewer bytes
    }
    if (pub_.outPos < pub_.out.size())
        return;  // the socket is full; EPOLLOUT resumes
    if (phase_ == Phase::Sync) {
        // At most one sync telegram every 2 ms. They have to be repeated because a receiver whose
        // subscription isn't active yet misses them.
        if (now - lastSyncNs_ < 2'000'000)
            return;
        lastSyncNs_ = now;
        appendTelegrams(pub_.out, 0, 1, 0, false);
        ++syncCount_;
        flush(pub_);
        return;
    }
    if (phase_ != Phase::Run || o_.rate > 0)
        return;
    // Example with window 16384: sent_ is 50000 and the slowest receiver expects 34000, so 16000
    // are in flight and 384 are allowed. A batch of 256 goes out; the next turn, if nothing was
    // read meanwhile, allows 128.
    const long allowed = o_.window - static_cast<long>(sent_ - minNext());
    if (allowed <= 0)
        return;
    const long n = std::min<long>(allowed, o_.batch);
    const std::uint32_t ts = static_cast<std::uint32_t>(now / 1000);
    appendTelegrams(pub_.out, sent_, n, ts, true);
    sent_ += static_cast<std::uint32_t>(n);
    flush(pub_);
}

void Runner::sample(std::uint64_t now)
{
    if (now < nextSample_)
        return;
    nextSample_ = now + 100'000'000;
    if (o_.trace)
        std::fprintf(stderr, "trace t=%.1f sent=%u slowest=%u rss_kb=%ld\n", static_cast<double>(now - t0_) / 1e9,
                     sent_, minNext(), procStatusKb(o_.pid, "VmRSS:"));
    if (o_.pid <= 0)
        return;
    const long rss = procStatusKb(o_.pid, "VmRSS:");
    if (!rss1Taken_ && now >= t0_ + 1'000'000'000ull) {
        rss1_ = rss;
        rss1Taken_ = true;
    }
    rssEnd_ = rss;
}

void Runner::startRun()
{
    phase_ = Phase::Run;
    if (o_.rate == 0 && o_.rcvLowat > 0)
        setLowat(o_.rcvLowat);
    cpuServer0_ = procCpu(o_.pid);
    cpuSelf0_ = selfCpu();
    cpuPub0_ = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto& g : groups_)
        g->cpu0 = clockSeconds(g->clock);
    t0_ = nowNs();
    runEnd_ = t0_ + static_cast<std::uint64_t>(o_.seconds * 1e9);
    nextSample_ = t0_;
    if (o_.rate > 0) {
        target_ = static_cast<std::uint32_t>(std::llround(o_.rate * o_.seconds));
        timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        itimerspec it{};
        const long period = 1'000'000'000L / o_.rate;
        it.it_interval.tv_nsec = period;
        it.it_value.tv_nsec = 1000;
        timerfd_settime(timer_, 0, &it, nullptr);
        epoll_event te{};
        te.events = EPOLLIN;
        te.data.ptr = &timer_;
        epoll_ctl(ep_, EPOLL_CTL_ADD, timer_, &te);
    }
}

// Reads what the stalled receiver's socket still holds, to learn whether the
// server cut it off (end of stream or reset) or kept it open.
std::string Runner::stallFate(Conn& c)
{
    std::vector<char> buf(1 << 20);
    std::uint64_t bytes = 0;
    const std::uint64_t until = nowNs() + 3'000'000'000ull;
    std::string fate = "open";
    while (nowNs() < until) {
        // Data still queued is counted first; the end of the stream or a reset shows only after
        // it. 300 ms without an event is taken as a connection the server has kept open, and a
        // steady flow is cut off after 3 s.
        pollfd p{c.fd, POLLIN, 0};
        if (poll(&p, 1, 300) <= 0)
            break;  // quiet and still open
        const ssize_t n = read(c.fd, buf.data(), buf.size());
        if (n > 0) {
            bytes += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        fate = "closed";
        break;
    }
    char out[64];
    std::snprintf(out, sizeof out, "%s,%.1fMB", fate.c_str(), static_cast<double>(bytes) / 1e6);
    return out;
}

int Runner::exec()
{
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ep_ < 0 || wake_ < 0)
        fail("epoll_create1");

    const int total = o_.receivers + o_.stalled;
    const int threads = std::max(1, std::min(o_.threads, total));
    for (int t = 0; t < threads; ++t) {
        auto g = std::make_unique<RecvGroup>();
        g->ep = epoll_create1(EPOLL_CLOEXEC);
        if (g->ep < 0)
            fail("epoll_create1");
        groups_.push_back(std::move(g));
    }
    recv_.resize(static_cast<std::size_t>(total));
    const std::string sub = subscribeCmd(o_.server);
    const int recvPort = o_.oldFormat && o_.server == Server::Hub ? o_.oldPort : o_.port;
    for (int i = 0; i < total; ++i) {
        Conn& c = recv_[static_cast<std::size_t>(i)];
        RecvGroup& g = *groups_[static_cast<std::size_t>(i % threads)];
        c.fd = connectTo(o_.receiveHost.empty() ? o_.host : o_.receiveHost, recvPort);
        c.stalled = i >= o_.receivers;
        c.in.resize(256 * 1024);
        addEpoll(g.ep, c, EPOLLIN);
        g.conns.push_back(&c);
        c.out = sub;
        flush(c);
    }
    for (auto& g : groups_) {
        RecvGroup& r = *g;
        r.thread = std::thread([this, &r] { receive(r); });
        pthread_getcpuclockid(r.thread.native_handle(), &r.clock);
    }
    pub_.fd = connectTo(o_.host, o_.port);
    pub_.publisher = true;
    addEpoll(ep_, pub_, EPOLLIN);
    epoll_event we{};
    we.events = EPOLLIN;
    we.data.ptr = &wake_;
    epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &we);
    if (o_.server == Server::Nats) {
        pub_.out = NatsConnect;
        flush(pub_);
    }

    std::vector<epoll_event> evs(16);
    const std::uint64_t syncLimit = nowNs() + 10'000'000'000ull;
    std::uint64_t tEnd = 0;
    while (phase_ != Phase::Done) {
        int timeout = 1;
        if (phase_ == Phase::Run && o_.rate == 0 && pub_.outPos == pub_.out.size()) {
            if (windowOpen()) {
                timeout = 0;
            } else {
                // Wait for a receiver thread's word; look once more after saying so.
                pubWaiting_.store(true);
                if (windowOpen()) {
                    pubWaiting_.store(false);
                    timeout = 0;
                }
            }
        }
        const bool running = phase_ == Phase::Run && o_.rate == 0 && timeout != 0;
        const bool socketFull = pub_.outPos < pub_.out.size();
        const std::uint64_t before = running ? nowNs() : 0;
        const int n = epoll_wait(ep_, evs.data(), static_cast<int>(evs.size()), timeout);
        if (n < 0 && errno != EINTR)
            fail("epoll_wait");
        const std::uint64_t now = nowNs();
        if (running)
            (socketFull ? socketWaitNs_ : windowWaitNs_) += now - before;
        for (int i = 0; i < n; ++i) {
            void* what = evs[static_cast<std::size_t>(i)].data.ptr;
            if (what == &wake_) {
                std::uint64_t v;
                if (read(wake_, &v, sizeof v) < 0 && errno != EAGAIN)
                    fail("eventfd");
                continue;
            }
            if (what == &timer_) {
                // Pace tick: send every telegram that is due.
                std::uint64_t due = 0;
                if (read(timer_, &due, sizeof due) != sizeof due || phase_ != Phase::Run)
                    continue;
                const std::uint32_t ts = static_cast<std::uint32_t>(nowNs() / 1000);
                const long k = static_cast<long>(std::min<std::uint64_t>(due, target_ - sent_));
                appendTelegrams(pub_.out, sent_, k, ts, true);
                sent_ += static_cast<std::uint32_t>(k);
                if (!pub_.wantOut)
                    flush(pub_);
                if (sent_ == target_)
                    phase_ = Phase::Drain;
                continue;
            }
            const std::uint32_t e = evs[static_cast<std::size_t>(i)].events;
            if (e & EPOLLOUT)
                flush(pub_);
            if (e & (EPOLLIN | EPOLLHUP | EPOLLERR))
                readPublisher(pub_);
        }

        if (phase_ == Phase::Sync) {
            if (synced_.load() == total)
                startRun();
            else if (now > syncLimit)
                failMsg("not every receiver got a sync telegram within 10 s");
        }
        pump(nowNs());
        if (phase_ == Phase::Run || phase_ == Phase::Drain)
            sample(now);
        if (phase_ == Phase::Drain) {
            if (drainLimit_ == 0)
                drainLimit_ = nowNs() + 15'000'000'000ull;
            const bool done = minNext() == sent_;
            if (done || nowNs() > drainLimit_) {
                drainTimedOut_ = !done;
                tEnd = nowNs();
                // The threads' clocks are read while they still run.
                cpuServer_ = procCpu(o_.pid) - cpuServer0_;
                cpuSelf_ = selfCpu() - cpuSelf0_;
                cpuPub_ = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuPub0_;
                for (auto& g : groups_)
                    g->cpu = clockSeconds(g->clock) - g->cpu0;
                phase_ = Phase::Done;
            }
        }
    }
    for (auto& g : groups_)
        g->thread.join();
    if (timer_ >= 0)
        close(timer_);
    if (!drainTimedOut_) {
        // First send to the last receipt.
        std::uint64_t last = 0;
        for (const Conn& c : recv_)
            if (!c.stalled && c.open)
                last = std::max(last, c.lastNs);
        if (last != 0)
            tEnd = last;
    }
    rssEnd_ = o_.pid > 0 ? procStatusKb(o_.pid, "VmRSS:") : 0;
    if (!rss1Taken_)
        rss1_ = rssEnd_;
    const long hwm = procStatusKb(o_.pid, "VmHWM:");

    std::uint64_t got = 0, loss = 0, reorder = 0, bad = 0, errors = pubErrors_, dropped = 0;
    for (const Conn& c : recv_) {
        if (c.stalled)
            continue;
        got += c.got;
        loss += sent_ - c.got;
        reorder += c.reorder;
        bad += c.bad;
        errors += c.errors;
        dropped += c.open ? 0 : 1;
    }
    std::string stall = "-";
    for (Conn& c : recv_)
        if (c.stalled)
            stall = stallFate(c);

    std::vector<std::uint64_t> hist(HistBins, 0);
    std::uint64_t latCount = 0;
    std::uint32_t maxLat = 0;
    double cpuRecvMax = 0, cpuRecvSum = 0;
    for (const auto& g : groups_) {
        for (std::uint32_t i = 0; i < HistBins; ++i)
            hist[i] += g->hist[i];
        latCount += g->latCount;
        maxLat = std::max(maxLat, g->maxLat);
        cpuRecvMax = std::max(cpuRecvMax, g->cpu);
        cpuRecvSum += g->cpu;
    }
    auto pct = [&](double q) -> std::uint32_t {
        if (latCount == 0)
            return 0;
        const std::uint64_t want = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(latCount)));
        std::uint64_t acc = 0;
        for (std::uint32_t i = 0; i < HistBins; ++i) {
            acc += hist[i];
            if (acc >= want)
                return i;
        }
        return HistBins - 1;
    };
    const double elapsed = static_cast<double>(tEnd - t0_) / 1e9;
    const double rate = elapsed > 0 ? static_cast<double>(sent_) * o_.receivers / elapsed : 0;
    // A generator thread busy for nearly all of the run was the limit (or one of them).
    const double pubBusy = elapsed > 0 ? cpuPub_ / elapsed : 0, recvBusy = elapsed > 0 ? cpuRecvMax / elapsed : 0;
    const char* limit =
        pubBusy >= LimitBusy ? (recvBusy >= LimitBusy ? "both" : "pub") : (recvBusy >= LimitBusy ? "recv" : "-");
    std::printf("config=%s server=%s run=%d receivers=%d stalled=%d alt=%d paced=%ld sent=%u delivered=%" PRIu64
                " elapsed=%.4f rate=%.0f p50_us=%u p99_us=%u max_us=%u loss=%" PRIu64 " reorder=%" PRIu64
                " bad=%" PRIu64 " errors=%" PRIu64 " dropped=%" PRIu64 " sync=%" PRIu64
                " hwm_kb=%ld rss1_kb=%ld rssend_kb=%ld cpu_server=%.3f cpu_gen=%.2f gen_threads=%zu cpu_pub=%.2f"
                " cpu_recv_max=%.2f cpu_recv_sum=%.2f pub_busy=%.2f recv_busy=%.2f gen_limit=%s window_wait=%.2f"
                " socket_wait=%.2f stall=%s\n",
                o_.config.c_str(), o_.serverName.c_str(), o_.run, o_.receivers, o_.stalled, o_.oldFormat ? 1 : 0,
                o_.rate, sent_, got, elapsed, rate, pct(0.50), pct(0.99), maxLat, loss, reorder, bad, errors, dropped,
                syncCount_, hwm, rss1_, rssEnd_, cpuServer_, cpuSelf_, groups_.size(), cpuPub_, cpuRecvMax, cpuRecvSum,
                pubBusy, recvBusy, limit, elapsed > 0 ? static_cast<double>(windowWaitNs_) / 1e9 / elapsed : 0,
                elapsed > 0 ? static_cast<double>(socketWaitNs_) / 1e9 / elapsed : 0, stall.c_str());
    std::fflush(stdout);
    return 0;
}

// ---- accepting and closing many connections -----------------------------

// How long a server takes to accept N connections and to let them go: the
// connects come from `threads` threads, at most MaxAhead ahead of the
// server's accepts (a full accept queue would drop SYNs, and their 1 s
// retransmit would be what is measured). A server has accepted when its
// descriptor count has grown by N and let go when it is back where it was;
// the hub closes descriptors on threads of its own while it forgets the
// clients, so for it the end is also when its status API counts none.
class AcceptRunner {
public:
    explicit AcceptRunner(const Options& o)
        : o_(o)
    {
    }
    int exec();

private:
    static constexpr long MaxAhead = 1024;
    void one(long n, int index);
    bool hubEmpty() const;

    Options o_;
};

// The hub's status API: true when it counts no connected client.
bool AcceptRunner::hubEmpty() const
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = ipv4(o_.host, o_.httpPort);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    const timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string req = "GET /api/status HTTP/1.1\r\nHost: " + o_.host + "\r\nConnection: close\r\n\r\n";
    if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return false;
    }
    // The reply may keep the connection open: read up to the end of its body.
    std::string reply;
    char buf[4096];
    for (;;) {
        const auto head = reply.find("\r\n\r\n");
        if (head != std::string::npos) {
            const auto cl = reply.find("Content-Length: ");
            const std::size_t body = cl == std::string::npos ? 0 : std::strtoul(reply.c_str() + cl + 16, nullptr, 10);
            if (reply.size() >= head + 4 + body)
                break;
        }
        const ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(k));
    }
    close(fd);
    return reply.find("\"clients\":{\"old\":0,\"new\":0}") != std::string::npos;
}

void AcceptRunner::one(long n, int index)
{
    // A source address of its own per size: the previous size's closed
    // connections still hold their ports in TIME_WAIT.
    const int k = o_.sourceIndex + index;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | ((1u + static_cast<unsigned>(k) / 250) << 16)
                                   | ((1u + static_cast<unsigned>(k) % 250) << 8) | 1u);
    const long base = procFdCount(o_.pid);
    if (base < 0)
        failMsg("cannot count the server's descriptors");
    const int threads = std::max(1, o_.threads);
    std::vector<std::vector<int>> fds(static_cast<std::size_t>(threads));
    std::atomic<long> issued{0}, accepted{0};
    std::atomic<std::uint64_t> lastCall{0};  // when the latest connect or close returned
    const auto called = [&lastCall] {
        const std::uint64_t t = nowNs();
        std::uint64_t seen = lastCall.load();
        while (seen < t && !lastCall.compare_exchange_weak(seen, t)) {
        }
    };

    const std::uint64_t cpuA0 = procRunNs(o_.pid);
    const std::uint64_t tA0 = nowNs();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            auto& mine = fds[static_cast<std::size_t>(t)];
            for (;;) {
                const long i = issued.fetch_add(1);
                if (i >= n)
                    return;
                while (i - accepted.load() >= MaxAhead)
                    usleep(20);
                mine.push_back(connectTo(o_.host, o_.port, &source));
                called();
            }
        });
    const std::uint64_t limit = tA0 + 120'000'000'000ull;
    std::uint64_t tA1 = 0;
    for (;;) {
        const long have = procFdCount(o_.pid) - base;
        accepted.store(have);
        if (have >= n) {
            tA1 = nowNs();
            break;
        }
        if (nowNs() > limit)
            failMsg("the server did not accept every connection within 120 s");
        usleep(50);
    }
    const std::uint64_t cpuA = procRunNs(o_.pid) - cpuA0;
    for (auto& w : workers)
        w.join();
    const std::uint64_t lastConnect = lastCall.exchange(0);
    usleep(200'000);  // the log lines of the accepts, the window's rows: let them settle

    const std::uint64_t cpuC0 = procRunNs(o_.pid);
    const std::uint64_t tC0 = nowNs();
    workers.clear();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int fd : fds[static_cast<std::size_t>(t)])
                close(fd);
            called();
        });
    std::uint64_t tC1 = 0;
    const std::uint64_t closeLimit = tC0 + 120'000'000'000ull;
    bool fdsGone = false;
    for (;;) {
        if (!fdsGone)
            fdsGone = procFdCount(o_.pid) <= base;
        if (fdsGone && (o_.httpPort == 0 || hubEmpty())) {
            tC1 = nowNs();
            break;
        }
        if (nowNs() > closeLimit)
            failMsg("the server did not let every connection go within 120 s");
        usleep(fdsGone ? 1000 : 50);
    }
    const std::uint64_t cpuC = procRunNs(o_.pid) - cpuC0;
    for (auto& w : workers)
        w.join();
    const std::uint64_t lastClose = lastCall.load();
    // The lag: from the generator's last connect (close) to the server's last accept (release).
    const auto lag = [](std::uint64_t done, std::uint64_t last) {
        return done > last ? static_cast<double>(done - last) / 1e9 : 0.0;
    };
    std::printf("config=accept server=%s run=%d n=%ld accept_s=%.4f accept_lag_s=%.4f close_s=%.4f close_lag_s=%.4f"
                " cpu_accept_s=%.4f cpu_close_s=%.4f threads=%d\n",
                o_.serverName.c_str(), o_.run, n, static_cast<double>(tA1 - tA0) / 1e9, lag(tA1, lastConnect),
                static_cast<double>(tC1 - tC0) / 1e9, lag(tC1, lastClose), static_cast<double>(cpuA) / 1e9,
                static_cast<double>(cpuC) / 1e9, threads);
    std::fflush(stdout);
    usleep(300'000);  // the closes' log lines
}

int AcceptRunner::exec()
{
    if (o_.pid <= 0)
        failMsg("accept needs --pid");
    // The server must be up before its descriptors are counted.
    close(connectTo(o_.host, o_.port));
    usleep(200'000);
    int index = 0;
    for (long n : o_.counts)
        one(n, index++);
    return 0;
}

// ---- report -------------------------------------------------------------

using Record = std::map<std::string, std::string>;

// An absent key reads as 0, just like a value that isn't a number; it does not become NaN and so
// takes part in medians and sums.
double num(const Record& r, const char* k)
{
    const auto it = r.find(k);
    return it == r.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
}

std::string str(const Record& r, const char* k)
{
    const auto it = r.find(k);
    return it == r.end() ? "" : it->second;
}

// Takes its own copy because it sorts. An even count averages the middle two: 1, 4, 2, 10 gives 3.
// NaN for no values is how the report carries "no such runs" through to the cells, where the
// formatters turn it into n/a.
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Changes unit at one million: 1,234,567 is shown as "1.23 M/s" and 45,600 as "46 k/s".
std::string fmtRate(double r)
{
    if (std::isnan(r))
        return "n/a";
    char b[32];
    if (r >= 1e6)
        std::snprintf(b, sizeof b, "%.2f M/s", r / 1e6);
    else
        std::snprintf(b, sizeof b, "%.0f k/s", r / 1e3);
    return b;
}

std::string fmtUs(double us)
{
    if (std::isnan(us))
        return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", us / 1000);
    return b;
}

// Takes kilobytes as /proc reports them: 10240 becomes "10.0 MiB". 0 counts as not measured, which
// is what a run without a server process id records.
std::string fmtMiB(double kb)
{
    if (std::isnan(kb) || kb <= 0)
        return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MiB", kb / 1024);
    return b;
}

// The first value over the second, whatever the measure: above 1 is better for rates and worse for
// latencies. A reference of 0 or none at all gives n/a instead of a division by zero.
std::string fmtRatio(double hub, double peer)
{
    if (std::isnan(hub) || std::isnan(peer) || peer <= 0)
        return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", hub / peer);
    return b;
}

// One result line's key=value pairs.
Record parseRecord(const std::string& line)
{
    Record r;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t j = line.find(' ', i);
        if (j == std::string::npos)
            j = line.size();
        const std::string kv = line.substr(i, j - i);
        const auto eq = kv.find('=');
        // Splits at the first '=', so a value may contain further ones. Words without '=' are
        // dropped, and a repeated key keeps its last value.
        if (eq != std::string::npos)
            r[kv.substr(0, eq)] = kv.substr(eq + 1);
        i = j + 1;
    }
    return r;
}

// The result lines of a file; every other line is ignored.
std::vector<Record> readRecords(const char* path)
{
    std::ifstream f(path);
    if (!f)
        failMsg(std::string("cannot read ") + path);
    std::vector<Record> records;
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("config=", 0) == 0)
            records.push_back(parseRecord(line));
    return records;
}

// The servers of the comparison tables, in column order, and their names.
constexpr const char* Servers[] = {"hub", "redis", "nats"};
constexpr const char* ServerNames[] = {"Velmaro", "Redis", "NATS"};

const char* verdict(bool ok) { return ok ? "holds" : "FAILS"; }

// The figures the tables are made of, all taken over the runs of a file.
class Results {
public:
    explicit Results(std::vector<Record> records)
        : records_(std::move(records))
    {
    }

    const std::vector<Record>& records() const { return records_; }

    // Median of `key` over the runs of one configuration on one server.
    double medianOf(const std::string& config, const char* server, const char* key) const
    {
        std::vector<double> v;
        for (const auto& r : records_)
            if (str(r, "config") == config && str(r, "server") == server)
                v.push_back(num(r, key));
        return median(v);
    }

    // Median of `key` over the runs of one server that `pick` accepts.
    template <class Pick>
    double medianWhere(const char* server, const char* key, Pick pick) const
    {
        std::vector<double> v;
        for (const auto& r : records_)
            if (str(r, "server") == server && pick(r))
                v.push_back(num(r, key));
        return median(v);
    }

    // Server a's figure f(record) over server b's in the same round (they
    // run one right after the other), median over the rounds.
    template <class Figure>
    double paired(const std::string& config, const char* a, const char* b, Figure f) const
    {
        std::vector<double> v;
        for (const auto& x : records_) {
            if (str(x, "config") != config || str(x, "server") != a)
                continue;
            for (const auto& y : records_)
                if (str(y, "config") == config && str(y, "server") == b && str(y, "run") == str(x, "run") && f(y) > 0)
                    v.push_back(f(x) / f(y));
        }
        return median(v);
    }
    template <class Figure>
    double pairedRelay(const std::string& config, Figure f) const
    {
        return paired(config, "hub", "relay", f);
    }

    double sum(const char* server, const char* key) const
    {
        double s = 0;
        for (const auto& r : records_)
            if (str(r, "server") == server)
                s += num(r, key);
        return s;
    }

    int runs(const std::string& config, const char* server) const
    {
        int n = 0;
        for (const auto& r : records_)
            if (str(r, "config") == config && str(r, "server") == server)
                ++n;
        return n;
    }

    // Whether the hub or a peer ran this configuration at all.
    bool ran(const std::string& config) const
    {
        return runs(config, "hub") + runs(config, "redis") + runs(config, "nats") != 0;
    }

    double fasterPeer(const std::string& config) const
    {
        const double a = medianOf(config, "redis", "rate"), b = medianOf(config, "nats", "rate");
        // The NaN cases are handled first because comparisons with NaN are false, so std::max
        // would give a result that depends on the argument order. With no run of either peer the
        // result is NaN.
        if (std::isnan(a))
            return b;
        if (std::isnan(b))
            return a;
        return std::max(a, b);
    }

    // Rate with a stalled receiver over the 10-receiver rate of the same
    // round (run right before it), median over the rounds: pairs runs close
    // in time, so other load on the machine cancels out better.
    double stallShare(const char* server) const
    {
        std::vector<double> v;
        for (const auto& a : records_) {
            if (str(a, "config") != "stall10" || str(a, "server") != server)
                continue;
            for (const auto& b : records_)
                if (str(b, "config") == "new10" && str(b, "server") == server && str(b, "run") == str(a, "run")
                    && num(b, "rate") > 0)
                    v.push_back(num(a, "rate") / num(b, "rate"));
        }
        return median(v);
    }

    double pairedRelayRatio(const std::string& config) const
    {
        return pairedRelay(config, [](const Record& x) { return num(x, "rate"); });
    }

private:
    std::vector<Record> records_;
};

struct RateRow {
    const char* config;
    const char* text;
    double need;  // ratio to the faster peer the hub must reach; 0 = no target
};
constexpr RateRow RateRows[] = {
    {"new1", "1 receiver, new format", 1.0},      {"new10", "10 receivers, new format", 1.3},
    {"new100", "100 receivers, new format", 1.3}, {"new1000", "1,000 receivers, new format", 0},
    {"alt10", "10 receivers, old format", 0},     {"alt100", "100 receivers, old format", 0},
};

// Prints one row per configuration that was run, and appends a sentence to targets for rows that
// have one. The sentences are collected by all tables and printed together at the end by
// printTargets.
void printRateTable(const Results& r, std::vector<std::string>& targets)
{
    std::printf("Delivered telegrams per second (telegrams sent x receivers / elapsed), median of runs:\n\n");
    std::printf("| Run | Velmaro | Redis | NATS | Velmaro / faster peer |\n|---|---:|---:|---:|---:|\n");
    for (const RateRow& row : RateRows) {
        if (!r.ran(row.config))
            continue;
        const double hub = r.medianOf(row.config, "hub", "rate"), peer = r.fasterPeer(row.config);
        std::printf("| %s | %s | %s | %s | %s |\n", row.text, fmtRate(hub).c_str(),
                    fmtRate(r.medianOf(row.config, "redis", "rate")).c_str(),
                    fmtRate(r.medianOf(row.config, "nats", "rate")).c_str(), fmtRatio(hub, peer).c_str());
        if (row.need > 0) {
            // A median that doesn't exist makes the target fail instead of being passed over, so
            // an incomplete set of runs can't read as success.
            const bool ok = !std::isnan(hub) && !std::isnan(peer) && hub >= row.need * peer;
            char b[160];
            std::snprintf(b, sizeof b, "%s: at least %.1f x the faster peer: %s (%s)", row.text, row.need, verdict(ok),
                          fmtRatio(hub, peer).c_str());
            targets.emplace_back(b);
        }
    }
}

// The bare relay bounds what any relay can do on this machine: the same
// sockets and sends without formats, log or names.
void printRelayTable(const Results& r, std::vector<std::string>& targets)
{
    bool headShown = false;
    for (const RateRow& row : RateRows) {
        if (r.runs(row.config, "relay") == 0)
            continue;
        if (!headShown) {
            std::printf(
                "\nAgainst the bare relay (bench/relay.cpp), delivered telegrams per second, median of runs:\n\n");
            std::printf("| Run | Velmaro | bare relay | Velmaro / relay | same round, median |\n"
                        "|---|---:|---:|---:|---:|\n");
            headShown = true;
        }
        const double hub = r.medianOf(row.config, "hub", "rate"), relay = r.medianOf(row.config, "relay", "rate");
        const double paired = r.pairedRelayRatio(row.config);
        std::printf("| %s | %s | %s | %s | %s |\n", row.text, fmtRate(hub).c_str(), fmtRate(relay).c_str(),
                    fmtRatio(hub, relay).c_str(), fmtRatio(paired, 1.0).c_str());
        if (row.config == std::string("new1")) {
            const bool ok = !std::isnan(paired) && paired >= 0.9;
            char t[160];
            std::snprintf(t, sizeof t, "%s: at least 0.9 x the bare relay, same round: %s (%s)", row.text, verdict(ok),
                          fmtRatio(paired, 1.0).c_str());
            targets.emplace_back(t);
        } else {
            const bool ok = !std::isnan(hub) && !std::isnan(relay) && hub >= 0.8 * relay;
            char t[160];
            std::snprintf(t, sizeof t, "%s: at least 0.8 x the bare relay: %s (%s)", row.text, verdict(ok),
                          fmtRatio(hub, relay).c_str());
            targets.emplace_back(t);
        }
    }
}

// The server's CPU time (all its threads) per delivered telegram.
double nsPerDelivery(const Record& r);

// What the board and the archive cost the bus: the hub as users run it
// against the same hub with neither ("hubbare"), in the same rounds.
void printBoardShareTable(const Results& r, std::vector<std::string>& targets)
{
    bool headShown = false;
    for (const RateRow& row : RateRows) {
        if (r.runs(row.config, "hubbare") == 0 || r.runs(row.config, "hub") == 0)
            continue;
        if (!headShown) {
            std::printf("\nThe board and the archive's share: Velmaro as it comes against Velmaro with neither "
                        "(VELMARO_BENCH_NO_BOARD=1 --archive off), delivered telegrams per second and CPU per "
                        "delivery, medians of runs; the ratios are medians of the same rounds' ratios:\n\n");
            std::printf("| Run | board and archive | neither | rate, same round | CPU per delivery, same round |\n"
                        "|---|---:|---:|---:|---:|\n");
            headShown = true;
        }
        const auto rate = [](const Record& x) { return num(x, "rate"); };
        const double on = r.medianOf(row.config, "hub", "rate"), off = r.medianOf(row.config, "hubbare", "rate");
        const double share = r.paired(row.config, "hub", "hubbare", rate);
        std::printf("| %s | %s | %s | %s | %s |\n", row.text, fmtRate(on).c_str(), fmtRate(off).c_str(),
                    fmtRatio(share, 1.0).c_str(),
                    fmtRatio(r.paired(row.config, "hub", "hubbare", nsPerDelivery), 1.0).c_str());
        if (row.config == std::string("new10")) {
            char t[160];
            std::snprintf(t, sizeof t,
                          "%s: board and archive on at least 0.9 x the rate with neither, same round: %s (%s)",
                          row.text, verdict(!std::isnan(share) && share >= 0.9), fmtRatio(share, 1.0).c_str());
            targets.emplace_back(t);
        }
    }
}

double nsPerDelivery(const Record& r)
{
    const double d = num(r, "delivered");
    return d > 0 ? num(r, "cpu_server") * 1e9 / d : 0;
}

std::string fmtNs(double ns)
{
    if (std::isnan(ns))
        return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f ns", ns);
    return b;
}

struct CpuRow {
    const char* config;
    const char* text;
    double most;  // hub / relay, same round, the hub may reach at most; 0 = no target
};
constexpr CpuRow CpuRows[] = {
    {"new1", "1 receiver, new format", 2.0},      {"new10", "10 receivers, new format", 1.3},
    {"new100", "100 receivers, new format", 1.3}, {"new1000", "1,000 receivers, new format", 1.3},
    {"alt10", "10 receivers, old format", 0},
};

void printCpuTable(const Results& r, std::vector<std::string>& targets)
{
    bool headShown = false;
    for (const CpuRow& row : CpuRows) {
        if (!r.ran(row.config) && r.runs(row.config, "relay") == 0)
            continue;
        if (!headShown) {
            std::printf("\nCPU time of the server (all its threads) per delivered telegram, median of runs:\n\n");
            std::printf("| Run | Velmaro | bare relay | Redis | NATS | Velmaro / relay, same round |\n"
                        "|---|---:|---:|---:|---:|---:|\n");
            headShown = true;
        }
        const auto med = [&](const char* server) {
            std::vector<double> v;
            for (const auto& x : r.records())
                if (str(x, "config") == row.config && str(x, "server") == server)
                    v.push_back(nsPerDelivery(x));
            return median(v);
        };
        const double paired = r.pairedRelay(row.config, nsPerDelivery);
        std::printf("| %s | %s | %s | %s | %s | %s |\n", row.text, fmtNs(med("hub")).c_str(),
                    fmtNs(med("relay")).c_str(), fmtNs(med("redis")).c_str(), fmtNs(med("nats")).c_str(),
                    fmtRatio(paired, 1.0).c_str());
        if (row.most > 0 && r.runs(row.config, "relay") > 0) {
            const bool ok = !std::isnan(paired) && paired <= row.most;
            char t[160];
            std::snprintf(t, sizeof t, "%s: CPU per delivery at most %.1f x the bare relay's: %s (%s)", row.text,
                          row.most, verdict(ok), fmtRatio(paired, 1.0).c_str());
            targets.emplace_back(t);
        }
    }
}

// The runs as the tables name them, in the tables' order; a table leaves
// out those that did not run.
constexpr const char* RunNames[][2] = {{"new1", "1 receiver"},
                                       {"new10", "10 receivers"},
                                       {"stall10", "10 + 1 stalled"},
                                       {"new100", "100 receivers"},
                                       {"new1000", "1,000 receivers"},
                                       {"alt10", "10 old-format receivers"},
                                       {"alt100", "100 old-format receivers"},
                                       {"paced10", "paced, 10 receivers"},
                                       {"soak10", "long run, 10 receivers"}};

// How busy the generator's threads were: the publisher and the busiest
// receiver thread, as shares of the run; at 90 % and more a thread counts as
// the limit (or one of them).
void printGeneratorTable(const Results& r)
{
    const char* servers[] = {"hub", "relay", "redis", "nats"};
    bool headShown = false;
    for (const auto& c : RunNames) {
        int any = 0;
        for (const char* s : servers)
            any += r.runs(c[0], s);
        if (any == 0)
            continue;
        if (!headShown) {
            std::printf("\nWho set the pace (medians): the server's CPU as a share of the run (all threads; 100 %% "
                        "is one core); the generator's publisher thread and its busiest receiver thread, busy share "
                        "of the run, with the runs in which one of them was busy 90 %% or more and so may have been "
                        "the limit; the share of the run the publisher waited for room in its window (the "
                        "receivers) and in its socket (the server):\n\n");
            std::printf("| Run | threads | Velmaro | bare relay | Redis | NATS |\n|---|---:|---:|---:|---:|---:|\n");
            headShown = true;
        }
        double threads = NAN;
        std::printf("| %s |", c[1]);
        std::string cells;
        for (const char* s : servers) {
            const int n = r.runs(c[0], s);
            if (n == 0) {
                cells += " |";
                continue;
            }
            int limited = 0;
            for (const auto& x : r.records())
                if (str(x, "config") == c[0] && str(x, "server") == s && str(x, "gen_limit") != "-")
                    ++limited;
            const auto pick = [&](const Record& x) { return str(x, "config") == c[0]; };
            threads = r.medianWhere(s, "gen_threads", pick);
            const double busy = [&] {
                std::vector<double> v;
                for (const auto& x : r.records())
                    if (str(x, "config") == c[0] && str(x, "server") == s && num(x, "elapsed") > 0)
                        v.push_back(num(x, "cpu_server") / num(x, "elapsed"));
                return median(v);
            }();
            char b[160];
            std::snprintf(b, sizeof b, " server %.0f %%; %.0f %% / %.0f %%, %d of %d; waits %.0f %% / %.0f %% |",
                          100 * busy, 100 * r.medianWhere(s, "pub_busy", pick),
                          100 * r.medianWhere(s, "recv_busy", pick), limited, n,
                          100 * r.medianWhere(s, "window_wait", pick), 100 * r.medianWhere(s, "socket_wait", pick));
            cells += b;
        }
        std::printf(" %.0f |%s\n", threads, cells.c_str());
    }
}

// The protocol log's writer: lines it dropped rather than hold up the bus.
void printLogTable(const Results& r, std::vector<std::string>& targets)
{
    bool headShown = false;
    for (const auto& c : RunNames) {
        if (r.runs(c[0], "hub") == 0)
            continue;
        if (!headShown) {
            std::printf("\nThe hub's protocol log on a tmpfs: lines its writer dropped (median and worst run):\n\n");
            std::printf("| Run | telegrams in (median) | lines dropped, median | worst run |\n|---|---:|---:|---:|\n");
            headShown = true;
        }
        std::vector<double> shares;
        for (const auto& x : r.records())
            if (str(x, "config") == c[0] && str(x, "server") == "hub") {
                const double dropped = num(x, "log_dropped"), lines = num(x, "log") + dropped;
                shares.push_back(lines > 0 ? dropped / lines : 0);
            }
        const double med = median(shares), worst = *std::max_element(shares.begin(), shares.end());
        std::printf("| %s | %.2f M | %.2f %% | %.2f %% |\n", c[1],
                    r.medianWhere("hub", "sent", [&](const Record& x) { return str(x, "config") == c[0]; }) / 1e6,
                    100 * med, 100 * worst);
        if (std::string(c[0]) == "new1") {
            char t[160];
            std::snprintf(t, sizeof t, "log at 1 receiver, full speed: at most 1 %% of its lines dropped: %s (%.2f %%)",
                          verdict(med <= 0.01), 100 * med);
            targets.emplace_back(t);
        }
    }
}

std::string fmtSeconds(double s)
{
    if (std::isnan(s))
        return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.3f s", s);
    return b;
}

std::string fmtUsEach(double s, double n)
{
    if (std::isnan(s) || n <= 0)
        return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f us", s * 1e6 / n);
    return b;
}

// Accepting N connections and closing them again, hub against relay.
void printAcceptTable(const Results& r, std::vector<std::string>& targets)
{
    std::vector<long> sizes;
    for (const auto& x : r.records())
        if (str(x, "config") == "accept")
            sizes.push_back(static_cast<long>(num(x, "n")));
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    if (sizes.empty())
        return;
    const auto med = [&](const char* server, long n, const char* key) {
        return r.medianWhere(server, key, [&](const Record& x) {
            return str(x, "config") == "accept" && static_cast<long>(num(x, "n")) == n;
        });
    };
    std::printf("\nAccepting N connections, then closing them all (median of runs; time from the first connect "
                "or close until the server has taken or let go of every one, and from the generator's last close "
                "until then; CPU: the server's, all threads):\n\n");
    std::printf("| N | accept, Velmaro | accept, relay | Velmaro / relay | per accept, Velmaro | per accept, relay | "
                "CPU per accept, Velmaro | CPU per accept, relay | close, Velmaro | close, relay | "
                "after the last close, Velmaro | after the last close, relay | CPU per close, Velmaro | "
                "CPU per close, relay |\n"
                "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (long n : sizes) {
        const double ha = med("hub", n, "accept_s"), ra = med("relay", n, "accept_s");
        std::printf(
            "| %ld | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", n, fmtSeconds(ha).c_str(),
            fmtSeconds(ra).c_str(), fmtRatio(ha, ra).c_str(), fmtUsEach(ha, n).c_str(), fmtUsEach(ra, n).c_str(),
            fmtUsEach(med("hub", n, "cpu_accept_s"), n).c_str(), fmtUsEach(med("relay", n, "cpu_accept_s"), n).c_str(),
            fmtSeconds(med("hub", n, "close_s")).c_str(), fmtSeconds(med("relay", n, "close_s")).c_str(),
            fmtSeconds(med("hub", n, "close_lag_s")).c_str(), fmtSeconds(med("relay", n, "close_lag_s")).c_str(),
            fmtUsEach(med("hub", n, "cpu_close_s"), n).c_str(), fmtUsEach(med("relay", n, "cpu_close_s"), n).c_str());
    }
    const long big = sizes.back(), small = sizes.front();
    const double ha = med("hub", big, "accept_s"), ra = med("relay", big, "accept_s");
    const double hc = med("hub", big, "close_lag_s");
    char t[200];
    std::snprintf(t, sizeof t, "accepting %ld connections within 2 x the relay's time: %s (%s)", big,
                  verdict(!std::isnan(ha) && !std::isnan(ra) && ha <= 2 * ra), fmtRatio(ha, ra).c_str());
    targets.emplace_back(t);
    std::snprintf(t, sizeof t, "closing %ld connections: the hub done within 0.05 s of the last close: %s (%s)", big,
                  verdict(!std::isnan(hc) && hc <= 0.05), fmtSeconds(hc).c_str());
    targets.emplace_back(t);
    if (big > small) {
        const double each = med("hub", big, "cpu_accept_s") / static_cast<double>(big);
        const double first = med("hub", small, "cpu_accept_s") / static_cast<double>(small);
        std::snprintf(t, sizeof t, "hub's CPU per accept flat from %ld to %ld connections (at most 1.5 x): %s (%s)",
                      small, big, verdict(!std::isnan(each) && !std::isnan(first) && each <= 1.5 * first),
                      fmtRatio(each, first).c_str());
        targets.emplace_back(t);
    }
}

// The lower of the peers' medians of a latency key.
double betterPeerLatency(const Results& r, const char* key)
{
    double best = NAN;
    for (const char* s : {"redis", "nats"}) {
        const double v = r.medianOf("paced10", s, key);
        if (!std::isnan(v) && (std::isnan(best) || v < best))
            best = v;
    }
    return best;
}

void printLatencyTable(const Results& r, std::vector<std::string>& targets)
{
    if (!r.ran("paced10"))
        return;
    std::printf("\nLatency, 10 receivers, paced at 10,000 telegrams per second (send to receipt, median of runs):\n\n");
    std::printf("| | Velmaro | Redis | NATS | Velmaro / better peer |\n|---|---:|---:|---:|---:|\n");
    const char* keys[] = {"p50_us", "p99_us", "max_us"};
    const char* texts[] = {"p50", "p99", "max"};
    for (int k = 0; k < 3; ++k) {
        const double h = r.medianOf("paced10", "hub", keys[k]);
        std::printf("| %s | %s | %s | %s | %s |\n", texts[k], fmtUs(h).c_str(),
                    fmtUs(r.medianOf("paced10", "redis", keys[k])).c_str(),
                    fmtUs(r.medianOf("paced10", "nats", keys[k])).c_str(),
                    fmtRatio(h, betterPeerLatency(r, keys[k])).c_str());
    }
    const double hub = r.medianOf("paced10", "hub", "p99_us"), best = betterPeerLatency(r, "p99_us");
    const bool ok = !std::isnan(hub) && !std::isnan(best) && hub <= best;
    targets.push_back("p99 latency at 10,000/s no worse than the better peer: " + std::string(verdict(ok)) + " ("
                      + fmtUs(hub) + " vs " + fmtUs(best) + ")");
}

// The cells of one stall-table row after its label, one per server.
void printStallCells(const std::function<std::string(const char* server)>& cell)
{
    for (const char* s : Servers)
        std::printf(" %s |", cell(s).c_str());
}

std::string stallCutOffs(const Results& r, const char* server)
{
    int n = 0, cut = 0;
    for (const auto& rec : r.records())
        if (str(rec, "config") == "stall10" && str(rec, "server") == server) {
            ++n;
            // The stall field is what stallFate wrote, such as "closed,12.3MB" or "open,4.0MB";
            // only the word at its start matters here.
            cut += str(rec, "stall").rfind("closed", 0) == 0;
        }
    if (n == 0)
        return "n/a";
    return std::to_string(cut) + " of " + std::to_string(n) + " runs";
}

void printStallTable(const Results& r, std::vector<std::string>& targets)
{
    if (!r.ran("stall10"))
        return;
    // Formats one number or gives n/a for NaN. The format has to take exactly one double. It also
    // covers the share cell, since 100 times NaN is still NaN.
    const auto formatted = [](const char* format, double v) {
        if (std::isnan(v))
            return std::string("n/a");
        char b[32];
        std::snprintf(b, sizeof b, format, v);
        return std::string(b);
    };
    std::printf("\nOne receiver stops reading, 10 others go on (median of runs):\n\n");
    std::printf("| | Velmaro | Redis | NATS |\n|---|---:|---:|---:|\n");
    std::printf("| rate of the 10 others |");
    printStallCells([&](const char* s) { return fmtRate(r.medianOf("stall10", s, "rate")); });
    std::printf("\n| share of the 10-receiver rate of the same round |");
    printStallCells([&](const char* s) { return formatted("%.0f %%", 100 * r.stallShare(s)); });
    std::printf("\n| Velmaro / faster peer | %s | | |",
                fmtRatio(r.medianOf("stall10", "hub", "rate"), r.fasterPeer("stall10")).c_str());
    std::printf("\n| stalled receiver cut off by the server |");
    printStallCells([&](const char* s) { return stallCutOffs(r, s); });
    std::printf("\n| first send to last receipt (median) |");
    printStallCells([&](const char* s) { return formatted("%.1f s", r.medianOf("stall10", s, "elapsed")); });
    std::printf("\n");
    const double a = r.stallShare("hub");
    // Judged on the share within the same round, not on the ratio of two separate medians. With no
    // pair of runs the target fails and the text shows 0 %.
    const bool ok = !std::isnan(a) && a >= 0.9;
    char t[160];
    std::snprintf(t, sizeof t, "stalled receiver: the others keep at least 90 %% of their rate: %s (%.0f %%)",
                  verdict(ok), std::isnan(a) ? 0.0 : 100 * a);
    targets.emplace_back(t);
}

void printMemoryTable(const Results& r)
{
    std::printf("\nPeak memory of the server process (VmHWM, median of runs):\n\n");
    std::printf("| Run | Velmaro | Redis | NATS |\n|---|---:|---:|---:|\n");
    for (const auto& c : RunNames) {
        if (!r.ran(c[0]))
            continue;
        std::printf("| %s |", c[1]);
        for (const char* s : Servers)
            std::printf(" %s |", fmtMiB(r.medianOf(c[0], s, "hwm_kb")).c_str());
        std::printf("\n");
    }
}

// Each long run on its own line; the hub's must keep its memory flat.
void printLongRuns(const Results& r, std::vector<std::string>& targets)
{
    for (std::size_t i = 0; i < std::size(Servers); ++i) {
        for (const auto& rec : r.records()) {
            if (str(rec, "config") != "soak10" || str(rec, "server") != Servers[i])
                continue;
            const double sent = num(rec, "sent"), r1 = num(rec, "rss1_kb"), re = num(rec, "rssend_kb");
            std::printf("\nLong run, %s: %.1f million telegrams sent to 10 receivers in %.0f s; resident memory "
                        "%s after 1 s, %s at the end, peak %s.\n",
                        ServerNames[i], sent / 1e6, num(rec, "elapsed"), fmtMiB(r1).c_str(), fmtMiB(re).c_str(),
                        fmtMiB(num(rec, "hwm_kb")).c_str());
            if (i == 0) {
                const bool ok = re - r1 <= 4096;
                targets.push_back(std::string("headless memory flat over the long run: ") + verdict(ok) + " ("
                                  + fmtMiB(r1) + " -> " + fmtMiB(re) + ")");
            }
        }
    }
}

void printErrorTotals(const Results& r)
{
    std::printf("\nLosses, reorders, malformed telegrams and server errors over all runs:");
    const char* servers[] = {"hub", "hubbare", "relay", "redis", "nats"};
    const char* names[] = {"Velmaro", "Velmaro without board and archive", "bare relay", "Redis", "NATS"};
    for (std::size_t i = 0; i < std::size(servers); ++i) {
        int n = 0;
        for (const auto& rec : r.records())
            n += str(rec, "server") == servers[i];
        if (n == 0)
            continue;
        std::printf(" %s %.0f / %.0f / %.0f / %.0f (%d runs);", names[i], r.sum(servers[i], "loss"),
                    r.sum(servers[i], "reorder"), r.sum(servers[i], "bad"), r.sum(servers[i], "errors"), n);
    }
    std::printf("\n");
}

void printTargets(const std::vector<std::string>& targets)
{
    if (targets.empty())
        return;
    std::printf("\nTargets:\n\n");
    for (const auto& t : targets)
        std::printf("- %s\n", t.c_str());
}

// The accept curve as plain columns, for a plot: N, then per server (hub,
// relay) the time per accept and the server's CPU per accept in microseconds.
int curve(const char* path)
{
    const Results r(readRecords(path));
    std::vector<long> sizes;
    for (const auto& x : r.records())
        if (str(x, "config") == "accept")
            sizes.push_back(static_cast<long>(num(x, "n")));
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    std::printf("# n hub_us relay_us hub_cpu_us relay_cpu_us\n");
    for (long n : sizes) {
        std::printf("%ld", n);
        for (const char* key : {"accept_s", "cpu_accept_s"})
            for (const char* server : {"hub", "relay"}) {
                const double v = r.medianWhere(server, key, [&](const Record& x) {
                    return str(x, "config") == "accept" && static_cast<long>(num(x, "n")) == n;
                });
                std::printf(" %.2f", std::isnan(v) ? 0.0 : v * 1e6 / static_cast<double>(n));
            }
        std::printf("\n");
    }
    return 0;
}

int report(const char* path)
{
    const Results results(readRecords(path));
    std::vector<std::string> targets;
    printRateTable(results, targets);
    printRelayTable(results, targets);
    printBoardShareTable(results, targets);
    printCpuTable(results, targets);
    printGeneratorTable(results);
    printLatencyTable(results, targets);
    printStallTable(results, targets);
    printMemoryTable(results);
    printLongRuns(results, targets);
    printLogTable(results, targets);
    printAcceptTable(results, targets);
    printErrorTotals(results);
    printTargets(targets);
    return 0;
}

void usage()
{
    std::fprintf(
        stderr,
        "usage: zlvbench run --server hub|hubbare|relay|redis|nats [--host H] [--receive-host H] [--port N] [--port-alt N]\n"
        "                    [--alt] [--receivers N]\n"
        "                    [--stalled N] [--seconds S] [--rate N] [--window N] [--batch N] [--pid PID]\n"
        "                    [--rcvlowat BYTES] [--config NAME] [--run N] [--threads N] [--trace]\n"
        "       zlvbench accept --server hub|relay --pid PID [--port N] [--counts N,N,...] [--threads N]\n"
        "                    [--source-index K] [--http-port N] [--run N]\n"
        "       zlvbench report FILE\n"
        "       zlvbench curve FILE                     the accept figures as columns for a plot\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        usage();
    const std::string_view cmd = argv[1];
    if (cmd == "report") {
        if (argc != 3)
            usage();
        return report(argv[2]);
    }
    if (cmd == "curve") {
        if (argc != 3)
            usage();
        return curve(argv[2]);
    }
    if (cmd != "run" && cmd != "accept")
        usage();
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--server") {
            o.serverName = val();
            // The bare relay speaks the hub's new format; "hubbare" is the
            // hub without its board and archive.
            if (o.serverName == "hub" || o.serverName == "hubbare" || o.serverName == "relay")
                o.server = Server::Hub;
            else if (o.serverName == "redis")
                o.server = Server::Redis;
            else if (o.serverName == "nats")
                o.server = Server::Nats;
            else
                usage();
        } else if (a == "--host")
            o.host = val();
        else if (a == "--receive-host")
            o.receiveHost = val();
        else if (a == "--port")
            o.port = std::atoi(val());
        else if (a == "--port-alt")
            o.oldPort = std::atoi(val());
        else if (a == "--alt")
            o.oldFormat = true;
        else if (a == "--receivers")
            o.receivers = std::atoi(val());
        else if (a == "--stalled")
            o.stalled = std::atoi(val());
        else if (a == "--seconds")
            o.seconds = std::atof(val());
        else if (a == "--rate")
            o.rate = std::atol(val());
        else if (a == "--window")
            o.window = std::atol(val());
        else if (a == "--batch")
            o.batch = std::atoi(val());
        else if (a == "--rcvlowat")
            o.rcvLowat = std::atoi(val());
        else if (a == "--pid")
            o.pid = std::atol(val());
        else if (a == "--config")
            o.config = val();
        else if (a == "--run")
            o.run = std::atoi(val());
        else if (a == "--trace")
            o.trace = true;
        else if (a == "--threads")
            o.threads = std::atoi(val());
        else if (a == "--counts") {
            o.counts.clear();
            for (const char* p = val(); *p;) {
                char* end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n < 1)
                    usage();
                o.counts.push_back(n);
                p = *end == ',' ? end + 1 : end;
            }
        } else if (a == "--source-index")
            o.sourceIndex = std::atoi(val());
        else if (a == "--http-port")
            o.httpPort = std::atoi(val());
        else
            usage();
    }
    if (o.window == 0)
        o.window = WindowFor(o.receivers);
    if (o.port == 0)
        o.port = o.server == Server::Hub ? telegram::PortNeuNr : o.server == Server::Redis ? 6379 : 4222;
    if (o.receivers < 1 || o.window < 1 || o.batch < 1 || o.seconds <= 0 || o.rcvLowat < 0 || o.threads < 1
        || o.counts.empty() || o.sourceIndex < 0
        || static_cast<std::size_t>(o.sourceIndex) + o.counts.size() > 250 * 250)
        usage();
    // A thousand receivers need more descriptors than the usual soft limit.
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    if (cmd == "accept")
        return AcceptRunner(o).exec();
    return Runner(o).exec();
}
