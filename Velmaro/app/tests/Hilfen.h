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
using Frist = std::chrono::milliseconds;

inline constexpr std::uint16_t PortAlt = 50099;
inline constexpr std::uint16_t PortNeu = 50100;
inline constexpr std::uint16_t PortSuche = 57111;

// Everything read from some descriptors (until EOF), kept in memory.
class Mitschrift {
public:
    std::string text() const;
    std::size_t groesse() const;
    // Waits until pred(text) holds; false after `frist`.
    bool warte(const std::function<bool(const std::string&)>& pred, Frist frist) const;
    // Waits until `nadel` stands at or after `ab`; its position, or npos after `frist`.
    std::size_t warteAuf(std::string_view nadel, std::size_t ab, Frist frist) const;
    bool zu() const;

    void anhaengen(const char* p, std::size_t n);
    void schliessen();

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::string text_;
    bool zu_ = false;
};

// Reads descriptors into Mitschriften on a thread of its own until all reach EOF.
class Leser {
public:
    Leser() = default;
    ~Leser();
    void starte(std::vector<std::pair<int, Mitschrift*>> quellen);

private:
    std::thread t_;
    int stop_[2] = {-1, -1};
};

struct Optionen {
    std::vector<std::pair<std::string, std::string>> umgebung;  // set in the child
    std::vector<std::string> ohne;                              // removed in the child
    long dateiGrenze = 0;       // RLIMIT_NOFILE hard limit (and soft one), when > 0
    long dateiGrenzeWeich = 0;  // a lower soft limit, when > 0
    bool eigeneGruppe = false;  // a process group of its own, killed whole at the end
    int stdoutFd = -1;          // standard output of the child when >= 0 (then `out` stays empty)
};

// A child process with stdout and stderr collected. Killed by PID (SIGKILL)
// when it is still running at destruction; with its own process group, the
// group is killed (by the child's PID as group id).
class Prozess {
public:
    Prozess(std::vector<std::string> argv, const Optionen& o = {});
    ~Prozess();
    Prozess(const Prozess&) = delete;
    Prozess& operator=(const Prozess&) = delete;

    pid_t pid() const { return pid_; }
    Mitschrift out, err;

    void signal(int sig);
    // Waits for both outputs to close and the process to end; its wait status.
    std::optional<int> warteEnde(Frist frist);

private:
    pid_t pid_ = -1;
    bool beendet_ = false;
    bool gruppe_ = false;
    Leser leser_;
};

// `velmaro --headless`, started and ready: its first stderr line has come.
struct Hub : Prozess {
    explicit Hub(const Optionen& o = {}, std::vector<std::string> weitere = {});
    std::string ersteFehlerZeile;  // "watch: 0" after a clean start
};

// A line of the log (without "\n") waited for from `ab`; npos after `frist`.
std::size_t warteZeile(const Mitschrift& m, std::string_view zeile, std::size_t ab = 0, Frist frist = 5s);
std::vector<std::string> zeilen(std::string_view text);

// A blocking TCP client of 127.0.0.1.
class Tcp {
public:
    explicit Tcp(std::uint16_t port, int empfangsPuffer = 0);
    ~Tcp();
    Tcp(const Tcp&) = delete;
    Tcp& operator=(const Tcp&) = delete;

    std::uint16_t lokalerPort() const { return lokal_; }
    std::string schluessel() const;  // "127.0.0.1:" + local port
    void sende(std::string_view daten);
    // Reads until n bytes have come, EOF, or `frist`; returns what came.
    std::string lese(std::size_t n, Frist frist = 5s);
    // Waits for EOF or reset, dropping data; false after `frist`.
    bool warteEnde(Frist frist = 5s);
    // Closes with a reset (SO_LINGER 0).
    void zuruecksetzen();
    // Waits until the peer's kernel has acknowledged every byte sent; false after `frist`.
    bool warteBestaetigt(Frist frist = 5s);
    void schliessen();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::uint16_t lokal_ = 0;
};

struct Datagramm {
    std::string daten;
    std::string adresse;
    std::uint16_t port = 0;
};

class Udp {
public:
    explicit Udp(std::uint16_t port = 0);
    ~Udp();
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    std::uint16_t lokalerPort() const { return lokal_; }
    void sende(std::string_view daten, const char* adresse = "127.0.0.1", std::uint16_t port = PortSuche);
    std::optional<Datagramm> empfange(Frist frist = 5s);

private:
    int fd_ = -1;
    std::uint16_t lokal_ = 0;
};

}  // namespace hubtest
