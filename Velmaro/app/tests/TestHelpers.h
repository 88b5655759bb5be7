// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for tests that run the real hub: a child process whose output is
// collected in the background, the one bounded wait for what it writes, and
// blocking TCP/UDP clients with bounded waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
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
    bool closed() const;
    // Waits until `pred(text)` holds or the source has closed; whether it holds.
    // Tests wait with waitFor() below, which says what it missed.
    bool waitUntil(const std::function<bool(const std::string&)>& pred, Timeout timeout) const;
    // Waits until the source has closed; false after `timeout`.
    bool waitClosed(Timeout timeout) const;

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

// What a hub with the default console and archive writes on standard error
// once it serves. The test wrapper gives every run a data folder of its own
// (XDG_DATA_HOME), which the child inherits and the archive lies in.
inline const std::string StartupLine = [] {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string archive = data && *data ? std::string(", archive ") + data + "/velmaro/archive.sqlite" : "";
    return "velmaro " ZLV_VERSION ": old format tcp 0.0.0.0:50099, new format tcp 0.0.0.0:50100, discovery udp "
           "0.0.0.0:57111, console http://127.0.0.1:50180/"
           + archive + ", role active\n";
}();

struct Options {
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    std::vector<std::string> unset;                                // removed in the child
    long fileLimit = 0;                                            // RLIMIT_NOFILE hard limit (and soft one), when > 0
    long fileLimitSoft = 0;                                        // a lower soft limit, when > 0
    bool ownGroup = false;  // a process group of its own, killed whole at the end
    int stdoutFd = -1;      // standard output of the child when >= 0 (then `out` stays empty)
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
// Every C++ test that needs a running hub starts it this way.
struct Hub : Process {
    explicit Hub(const Options& o = {}, std::vector<std::string> extraArgs = {});
    std::string firstErrorLine;  // "watch: 0" after a clean start
};

// What a wait looks for in what a program wrote.
class Wanted {
public:
    // A whole line (given without its "\n") starting at or after byte `from`.
    static Wanted line(std::string_view line, std::size_t from = 0);
    // The bytes anywhere at or after byte `from`.
    static Wanted text(std::string_view text, std::size_t from = 0);
    // A condition on all of the text, told as `what` when it does not come.
    static Wanted when(std::string what, std::function<bool(const std::string&)> holds);

    // Where it stands in `text`, looking no earlier than `start` (>= from);
    // npos when not there. A condition stands at the end of the text.
    std::size_t find(const std::string& text, std::size_t start) const;
    // Where a later look may start, the text having grown to `size` bytes.
    std::size_t nextStart(std::size_t start, std::size_t size) const;
    std::size_t from() const { return from_; }
    std::string describe() const;

private:
    enum class Kind { Line, Text, When };
    Wanted(Kind kind, std::string needle, std::size_t from)
        : kind_(kind),
          needle_(std::move(needle)),
          from_(from)
    {
    }
    Kind kind_;
    std::string needle_;  // a line with its "\n", or the text; what a condition means
    std::size_t from_ = 0;
    std::function<bool(const std::string&)> holds_;
};

// The one bounded wait of the tests: until `wanted` stands in what the
// program wrote, at most `timeout`. Its failure says what was wanted and
// shows the end of what came. `at`, when given, gets where it stands.
testing::AssertionResult waitFor(const Transcript& t, const Wanted& wanted, Timeout timeout = 5s,
                                 std::size_t* at = nullptr);
// The same for a file the program writes (looked at every few ms).
testing::AssertionResult waitFor(const std::filesystem::path& file, const Wanted& wanted, Timeout timeout = 5s,
                                 std::size_t* at = nullptr);

std::vector<std::string> lines(std::string_view text);
std::string readFile(const std::filesystem::path& p);

// A directory of its own under the system's temporary one, removed with
// everything in it at the end of the test, also after a failure.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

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

// A client of a program that is about to listen on `port` (the hub's
// window, which tells nobody when it is up): tried until it connects; null
// after `timeout`.
std::unique_ptr<Tcp> connectWhenListening(std::uint16_t port, Timeout timeout = 5s);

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
