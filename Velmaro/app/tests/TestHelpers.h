#pragma once
// Helpers for tests that run the real hub: a child process whose output is
// collected in the background, and blocking TCP/UDP clients with bounded waits.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace hubtest {

using namespace std::chrono_literals;
using Timeout = std::chrono::milliseconds;

inline constexpr std::uint16_t PortAlt = 50099;
inline constexpr std::uint16_t PortNeu = 50100;
inline constexpr std::uint16_t DiscoveryPort = 57111;

// Everything read from some descriptors (until EOF), kept in memory.
class Transcript {
public:
    std::string text() const;
    std::size_t size() const;
    // Waits until pred(text) holds; false after `timeout`.
    bool waitUntil(const std::function<bool(const std::string&)>& pred, Timeout timeout) const;
    // Waits until `needle` stands at or after `from`; its position, or npos after `timeout`.
    std::size_t waitFor(std::string_view needle, std::size_t from, Timeout timeout) const;
    bool closed() const;

    void append(const char* p, std::size_t n);
    void closeNow();

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::string text_;
    bool closed_ = false;
};

// Reads descriptors into Transcripts on a thread of its own until all reach EOF.
class Reader {
public:
    Reader() = default;
    ~Reader();
    void start(std::vector<std::pair<int, Transcript*>> sources);

private:
    std::thread t_;
    int stop_[2] = {-1, -1};
};

// What a hub with the default console writes on standard error once it serves.
inline const std::string StartupLine =
    "velmaro " ZLV_VERSION ": old format tcp 0.0.0.0:50099, new format tcp 0.0.0.0:50100, discovery udp "
    "0.0.0.0:57111, console http://127.0.0.1:50180/, role active\n";

struct Options {
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    std::vector<std::string> unset;                                // removed in the child
    long fileLimit = 0;      // RLIMIT_NOFILE hard limit (and soft one), when > 0
    long fileLimitSoft = 0;  // a lower soft limit, when > 0
    bool ownGroup = false;   // a process group of its own, killed whole at the end
    int stdoutFd = -1;       // standard output of the child when >= 0 (then `out` stays empty)
};

// A child process with stdout and stderr collected. Killed by PID (SIGKILL)
// when it is still running at destruction; with its own process group, the
// group is killed (by the child's PID as group id).
class Process {
public:
    Process(std::vector<std::string> argv, const Options& o = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    Transcript out, err;

    void signal(int sig);
    // Waits for both outputs to close and the process to end; its wait status.
    std::optional<int> waitEnd(Timeout timeout);

private:
    pid_t pid_ = -1;
    bool finished_ = false;
    bool group_ = false;
    Reader reader_;
};

// `velmaro --headless`, started and ready: its first stderr line has come.
struct Hub : Process {
    explicit Hub(const Options& o = {}, std::vector<std::string> extraArgs = {});
    std::string firstErrorLine;  // "watch: 0" after a clean start
};

// A line of the log (without "\n") waited for from `from`; npos after `timeout`.
std::size_t waitLine(const Transcript& m, std::string_view line, std::size_t from = 0, Timeout timeout = 5s);
std::vector<std::string> lines(std::string_view text);

// A blocking TCP client of 127.0.0.1.
class Tcp {
public:
    explicit Tcp(std::uint16_t port, int receiveBuffer = 0);
    ~Tcp();
    Tcp(const Tcp&) = delete;
    Tcp& operator=(const Tcp&) = delete;

    std::uint16_t localPort() const { return local_; }
    std::string key() const;  // "127.0.0.1:" + local port
    void sendBytes(std::string_view data);
    // Reads until n bytes have come, EOF, or `timeout`; returns what came.
    std::string receive(std::size_t n, Timeout timeout = 5s);
    // Waits for EOF or reset, dropping data; false after `timeout`.
    bool waitEnd(Timeout timeout = 5s);
    // Closes with a reset (SO_LINGER 0).
    void resetConnection();
    // Waits until the peer's kernel has acknowledged every byte sent; false after `timeout`.
    bool waitAcked(Timeout timeout = 5s);
    void closeNow();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::uint16_t local_ = 0;
};

struct Datagram {
    std::string data;
    std::string address;
    std::uint16_t port = 0;
};

class Udp {
public:
    explicit Udp(std::uint16_t port = 0);
    ~Udp();
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    std::uint16_t localPort() const { return local_; }
    void sendBytes(std::string_view data, const char* address = "127.0.0.1", std::uint16_t port = DiscoveryPort);
    std::optional<Datagram> receive(Timeout timeout = 5s);

private:
    int fd_ = -1;
    std::uint16_t local_ = 0;
};

}  // namespace hubtest
