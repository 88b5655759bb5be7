/*
 * Starts the hub as a child process, gathers its output and talks to it over sockets. Prozess puts
 * pipes on the child's outputs; its Leser thread polls them and appends what it reads to
 * Mitschrift objects, whose condition variable wakes the test thread waiting for text. That text
 * only grows, so a position found once stays valid and can serve as the start of the next wait.
 * Hub adds the wait for the first stderr line, while Tcp and Udp do their work on the calling
 * thread. Waits made of several steps turn their Frist into one deadline, so that retries do not
 * prolong them.
 */
#include "Velmaro/app/tests/Hilfen.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hubtest {

namespace {

// Reports errno, so nothing that may change errno should run between the failed call and this one;
// the Tcp constructor saves and restores it around close for that reason.
[[noreturn]] void fehler(const std::string& was)
{
    throw std::runtime_error(was + ": " + std::strerror(errno));
}

// Never negative, because poll takes a negative timeout as "wait for ever". After the deadline it
// gives 0, with which poll still checks once without waiting.
int restMs(std::chrono::steady_clock::time_point ende)
{
    const auto r = std::chrono::duration_cast<Frist>(ende - std::chrono::steady_clock::now()).count();
    return r < 0 ? 0 : static_cast<int>(r);
}

}  // namespace

// ---------------------------------------------------------------- Mitschrift

std::string Mitschrift::text() const
{
    std::lock_guard l(m_);
    return text_;
}

std::size_t Mitschrift::groesse() const
{
    std::lock_guard l(m_);
    return text_.size();
}

bool Mitschrift::zu() const
{
    std::lock_guard l(m_);
    return zu_;
}

bool Mitschrift::warte(const std::function<bool(const std::string&)>& pred, Frist frist) const
{
    std::unique_lock l(m_);
    // Closing also ends the wait, as no more text can come. The second pred call then tells a real
    // match from a mere close or timeout. pred runs with m_ held, so it must not call methods of
    // the same Mitschrift.
    return cv_.wait_for(l, frist, [&] { return pred(text_) || zu_; }) && pred(text_);
}

std::size_t Mitschrift::warteAuf(std::string_view nadel, std::size_t ab, Frist frist) const
{
    std::unique_lock l(m_);
    std::size_t gefunden = std::string::npos;
    // Searches before looking at zu_, so a match in the last text before the close is still found.
    auto da = [&] {
        if (text_.size() >= ab + nadel.size()) {
            gefunden = text_.find(nadel, ab);
            if (gefunden != std::string::npos)
                return true;
            // Only new text needs looking at next time.
            ab = text_.size() - nadel.size() + 1;
        }
        return zu_;
    };
    cv_.wait_for(l, frist, da);
    return gefunden;
}

void Mitschrift::anhaengen(const char* p, std::size_t n)
{
    {
        std::lock_guard l(m_);
        text_.append(p, n);
    }
    cv_.notify_all();
}

void Mitschrift::schliessen()
{
    {
        std::lock_guard l(m_);
        zu_ = true;
    }
    cv_.notify_all();
}

// ---------------------------------------------------------------- Leser

void Leser::starte(std::vector<std::pair<int, Mitschrift*>> quellen)
{
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        fehler("pipe");
    t_ = std::thread([quellen = std::move(quellen), stop = stop_[0]]() mutable {
        std::vector<char> puffer(1 << 16);
        std::size_t offen = quellen.size();
        while (offen > 0) {
            std::vector<pollfd> p;
            // Entries already closed hold -1, which poll ignores. They stay in the list so that
            // p[i] and quellen[i] keep belonging together.
            for (auto& [fd, m] : quellen)
                p.push_back({fd, POLLIN, 0});
            p.push_back({stop, POLLIN, 0});
            if (::poll(p.data(), p.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // The stop pipe is the last entry. A byte in it ends the loop even while a descendant
            // of the child still holds an output open.
            if (p.back().revents)
                break;
            for (std::size_t i = 0; i < quellen.size(); ++i) {
                auto& [fd, m] = quellen[i];
                if (fd < 0 || !p[i].revents)
                    continue;
                const ssize_t n = ::read(fd, puffer.data(), puffer.size());
                if (n > 0) {
                    // One read per round and descriptor: poll has reported it ready, so this read
                    // does not block, and anything left over makes the next poll return at once.
                    m->anhaengen(puffer.data(), static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // End of file and read errors both count as the end. Marking the Mitschrift
                    // closed releases those waiting for text that cannot come any more.
                    m->schliessen();
                    ::close(fd);
                    fd = -1;
                    --offen;
                }
            }
        }
        // After a stop or a poll error some sources are still open; they are closed here so that
        // no waiter stays behind until its timeout.
        for (auto& [fd, m] : quellen)
            if (fd >= 0) {
                m->schliessen();
                ::close(fd);
            }
    });
}

Leser::~Leser()
{
    // Also true when the thread has already run to its end, since it still has to be joined. The
    // byte then simply stays in the pipe, whose read end is open until after the join.
    if (t_.joinable()) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_[1], &b, 1);
        t_.join();
    }
    for (int fd : stop_)
        if (fd >= 0)
            ::close(fd);
}

// ---------------------------------------------------------------- Prozess

Prozess::Prozess(std::vector<std::string> argv, const Optionen& o)
{
    // O_CLOEXEC keeps these ends out of the executed program except as the copies made by dup2. A
    // stray write end in it would delay the end of file that the reader waits for.
    int aus[2], fehl[2];
    if (::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(fehl, O_CLOEXEC) != 0)
        fehler("pipe");
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // The environment is built here: after fork only exec-safe calls follow.
    std::vector<std::string> umgebung;
    // Drops the variables named in ohne and also those about to be set, so that no name appears
    // twice. With {"TZ", "UTC0"} in o.umgebung an inherited "TZ=..." is left out and "TZ=UTC0" is
    // appended below.
    for (char** e = environ; *e; ++e) {
        const std::string_view eintrag(*e);
        const std::string_view name = eintrag.substr(0, eintrag.find('='));
        bool weg = false;
        for (const auto& k : o.ohne)
            weg = weg || name == k;
        for (const auto& kv : o.umgebung)
            weg = weg || name == kv.first;
        if (!weg)
            umgebung.emplace_back(eintrag);
    }
    for (const auto& [k, v] : o.umgebung)
        umgebung.push_back(k + '=' + v);
    // Pointers are taken only once umgebung is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : umgebung)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        fehler("fork");
    // The child has only the forking thread, and another thread may have held the allocator's lock
    // at that moment, so nothing here may allocate. SIGPIPE is set back because an ignored signal
    // stays ignored across exec. Status 127 means that the program could not be executed.
    if (pid_ == 0) {
        if (o.eigeneGruppe)
            ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(o.stdoutFd >= 0 ? o.stdoutFd : aus[1], 1);
        ::dup2(fehl[1], 2);
        if (o.dateiGrenze > 0) {
            // dateiGrenzeWeich counts only together with dateiGrenze: 4096 with a soft limit of
            // 1024 gives 1024/4096, and 4096 alone gives 4096/4096.
            const long weich = o.dateiGrenzeWeich > 0 ? o.dateiGrenzeWeich : o.dateiGrenze;
            const rlimit r{static_cast<rlim_t>(weich), static_cast<rlim_t>(o.dateiGrenze)};
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    if (o.eigeneGruppe)
        ::setpgid(pid_, pid_);  // no window in which the group does not exist yet
    gruppe_ = o.eigeneGruppe;
    ::close(aus[1]);
    ::close(fehl[1]);
    if (o.stdoutFd >= 0) {
        ::close(aus[0]);
        // Nothing will arrive through the pipe when the child writes to stdoutFd. Marking out
        // closed now lets warteEnde pass it without waiting.
        out.schliessen();
        leser_.starte({{fehl[0], &err}});
    } else {
        leser_.starte({{aus[0], &out}, {fehl[0], &err}});
    }
}

// leser_ is declared after out and err and is therefore destroyed before them, so its thread is
// joined while both Mitschriften still exist.
Prozess::~Prozess()
{
    // Done even when the child itself has ended, since other members of its group may still be
    // running.
    if (gruppe_ && pid_ > 0)
        ::kill(-pid_, SIGKILL);
    // A child not yet waited for keeps its PID reserved, so the kill cannot hit another process.
    // waitpid then removes the zombie.
    if (!beendet_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void Prozess::signal(int sig)
{
    // Once the child has been waited for, its PID may belong to a different process.
    if (!beendet_)
        ::kill(pid_, sig);
}

std::optional<int> Prozess::warteEnde(Frist frist)
{
    const auto ende = std::chrono::steady_clock::now() + frist;
    // The predicate never holds, so warte returns at the close or at the deadline, and zu() tells
    // which. Both outputs share one deadline. A descendant that keeps an output open delays this
    // just as the child would.
    if (!out.warte([](const std::string&) { return false; }, Frist(restMs(ende))) && !out.zu())
        return std::nullopt;
    if (!err.warte([](const std::string&) { return false; }, Frist(restMs(ende))) && !err.zu())
        return std::nullopt;
    // Both pipes closed: the process has ended or is about to.
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_)
        return std::nullopt;
    beendet_ = true;
    return status;
}

namespace {
std::vector<std::string> mit(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

Hub::Hub(const Optionen& o, std::vector<std::string> weitere)
    : Prozess(mit({VELMARO_BIN, "--headless"}, weitere), o)
{
    // npos covers both 10 s of silence and a stderr closed without a line. When the constructor
    // throws, the finished Prozess base is still destroyed, which kills the child. For "watch:
    // 0\n" nl is 8 and the stored line is "watch: 0".
    const std::size_t nl = err.warteAuf("\n", 0, 10s);
    if (nl == std::string::npos)
        throw std::runtime_error("the hub did not report its start on stderr");
    ersteFehlerZeile = err.text().substr(0, nl);
}

std::size_t warteZeile(const Mitschrift& m, std::string_view zeile, std::size_t ab, Frist frist)
{
    const auto ende = std::chrono::steady_clock::now() + frist;
    const std::string mitNl = std::string(zeile) + '\n';
    for (;;) {
        const std::size_t p = m.warteAuf(mitNl, ab, Frist(restMs(ende)));
        if (p == std::string::npos)
            return p;
        // A match counts only at the start of a line. Looking for "ZLV:1" in "x ZLV:1\n" finds
        // position 2, but a space stands before it, so the search goes on from 3.
        if (p == 0 || m.text()[p - 1] == '\n')
            return p;
        ab = p + 1;  // matched inside a longer line
    }
}

// Text after the last newline is left out as an unfinished line: "a\n\nb" gives "a" and "". This
// allows counting whole lines in a file that is still being written.
std::vector<std::string> zeilen(std::string_view text)
{
    std::vector<std::string> z;
    std::size_t a = 0;
    for (std::size_t e; (e = text.find('\n', a)) != std::string_view::npos; a = e + 1)
        z.emplace_back(text.substr(a, e - a));
    return z;
}

// ---------------------------------------------------------------- Tcp

Tcp::Tcp(std::uint16_t port, int empfangsPuffer)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        fehler("socket");
    // Has to come before connect, because the window scaling offered to the peer is settled in the
    // handshake.
    if (empfangsPuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &empfangsPuffer, sizeof empfangsPuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The destructor does not run for a constructor that throws, so the socket is closed here,
        // and close must not replace the errno that fehler reports.
        const int e = errno;
        ::close(fd_);
        errno = e;
        fehler("connect to port " + std::to_string(port));
    }
    // The kernel chose the local port during connect; reading it back gives the number that
    // schluessel uses to name this client.
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    lokal_ = ntohs(a.sin_port);
}

Tcp::~Tcp()
{
    schliessen();
}

std::string Tcp::schluessel() const
{
    return "127.0.0.1:" + std::to_string(lokal_);
}

void Tcp::sende(std::string_view daten)
{
    while (!daten.empty()) {
        // send may take only part of the data, so the rest is sent in further rounds. MSG_NOSIGNAL
        // turns a vanished peer into an exception instead of a SIGPIPE that would end the test
        // program.
        const ssize_t n = ::send(fd_, daten.data(), daten.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fehler("send");
        }
        daten.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string Tcp::lese(std::size_t n, Frist frist)
{
    const auto ende = std::chrono::steady_clock::now() + frist;
    std::string r;
    char puffer[65536];
    while (r.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        const int ok = ::poll(&p, 1, restMs(ende));
        if (ok == 0)
            break;
        if (ok < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Never takes more than is still missing, so bytes beyond n stay in the socket for the
        // next call.
        const ssize_t k = ::recv(fd_, puffer, std::min(sizeof puffer, n - r.size()), 0);
        if (k <= 0)
            break;
        r.append(puffer, static_cast<std::size_t>(k));
    }
    return r;
}

bool Tcp::warteEnde(Frist frist)
{
    const auto ende = std::chrono::steady_clock::now() + frist;
    char puffer[65536];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ok = ::poll(&p, 1, restMs(ende));
        if (ok == 0)
            return false;
        if (ok < 0 && errno == EINTR)
            continue;
        const ssize_t k = ::recv(fd_, puffer, sizeof puffer, 0);
        // A reset shows up as an error from recv and counts as the end, just like an orderly
        // close.
        if (k == 0 || (k < 0 && errno != EINTR))
            return true;
    }
}

bool Tcp::warteBestaetigt(Frist frist)
{
    // The peer's kernel acknowledges on its own schedule, even while the
    // peer process is stopped; poll for it.
    const auto ende = std::chrono::steady_clock::now() + frist;
    for (;;) {
        int offen = 0;
        // SIOCOUTQ gives the bytes in the send queue, unsent or not yet acknowledged; 0 means that
        // the peer's kernel has them all, not that the peer has read them.
        if (::ioctl(fd_, SIOCOUTQ, &offen) != 0)
            return false;
        if (offen == 0)
            return true;
        if (restMs(ende) == 0)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

void Tcp::zuruecksetzen()
{
    // Lingering switched on with a time of 0 makes close discard unsent data and send a reset, so
    // the option must be set before schliessen.
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    schliessen();
}

void Tcp::schliessen()
{
    if (fd_ >= 0)
        ::close(fd_);
    // The -1 makes a second call harmless, such as the one from the destructor after an explicit
    // close.
    fd_ = -1;
}

// ---------------------------------------------------------------- Udp

Udp::Udp(std::uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        fehler("socket");
    // The zeroed address binds to all interfaces. With port 0 the kernel picks a free port, which
    // getsockname reads back for lokalerPort.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fehler("bind");
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    lokal_ = ntohs(a.sin_port);
}

Udp::~Udp()
{
    ::close(fd_);
}

void Udp::sende(std::string_view daten, const char* adresse, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, adresse, &a.sin_addr);
    if (::sendto(fd_, daten.data(), daten.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        fehler("sendto");
}

std::optional<Datagramm> Udp::empfange(Frist frist)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(frist.count())) <= 0)
        return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut. An empty
    // datagram gives n == 0 and is returned as a Datagramm with empty daten, not as a timeout.
    char puffer[70000];
    sockaddr_in a{};
    socklen_t l = sizeof a;
    const ssize_t n = ::recvfrom(fd_, puffer, sizeof puffer, 0, reinterpret_cast<sockaddr*>(&a), &l);
    if (n < 0)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return Datagramm{std::string(puffer, static_cast<std::size_t>(n)), text, ntohs(a.sin_port)};
}

}  // namespace hubtest
