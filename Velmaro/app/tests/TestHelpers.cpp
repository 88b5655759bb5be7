// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/tests/TestHelpers.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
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

// POSIX leaves this declaration to the program. Process reads the inherited "NAME=value" strings
// from it, up to the closing null pointer.
extern char** environ;

namespace hubtest {

namespace {

// Reads errno, so it has to be called before another call can change it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Never negative, because poll() takes a negative timeout as no limit at all. The cast cuts
// fractions off: with 0.9 ms left the result is 0, which the polling loops here take as the end.
int restMs(std::chrono::steady_clock::time_point deadline)
{
    const auto r = std::chrono::duration_cast<Timeout>(deadline - std::chrono::steady_clock::now()).count();
    return r < 0 ? 0 : static_cast<int>(r);
}

}  // namespace

// ---------------------------------------------------------------- Transcript

std::string Transcript::text() const
{
    // A copy made under the lock, since the reader thread may append at the same time.
    std::lock_guard l(m_);
    return text_;
}

std::size_t Transcript::size() const
{
    std::lock_guard l(m_);
    return text_.size();
}

bool Transcript::closed() const
{
    std::lock_guard l(m_);
    return closed_;
}

// pred runs with m_ held, so it must not call text() or size() of the same Transcript.
bool Transcript::waitUntil(const std::function<bool(const std::string&)>& pred, Timeout timeout) const
{
    std::unique_lock l(m_);
    // The end of the output ends the wait as well, so a text that can no longer come fails at once
    // and not after the timeout. That is why pred is asked again afterwards, and why it may see
    // the same text twice.
    return cv_.wait_for(l, timeout, [&] { return pred(text_) || closed_; }) && pred(text_);
}

bool Transcript::waitClosed(Timeout timeout) const
{
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return closed_; });
}

void Transcript::append(const char* p, std::size_t n)
{
    {
        // The lock is released before the notification, so a woken waiter does not run straight
        // into it.
        std::lock_guard l(m_);
        text_.append(p, n);
    }
    cv_.notify_all();
}

void Transcript::closeNow()
{
    {
        std::lock_guard l(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

// ---------------------------------------------------------------- Reader

void Reader::start(std::vector<std::pair<int, Transcript*>> sources)
{
    // The stop pipe is how the destructor wakes a poll() that has no timeout.
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        fail("pipe");
    // From here the thread owns the descriptors and closes them itself. The Transcripts are only
    // pointed to and must outlive it.
    t_ = std::thread([sources = std::move(sources), stop = stop_[0]]() mutable {
        std::vector<char> buffer(1 << 16);
        std::size_t stillOpen = sources.size();
        while (stillOpen > 0) {
            std::vector<pollfd> p;
            // A source that has ended stays in the list with descriptor -1, which poll() skips, so
            // p[i] keeps belonging to sources[i].
            for (auto& [fd, m] : sources)
                p.push_back({fd, POLLIN, 0});
            p.push_back({stop, POLLIN, 0});
            if (::poll(p.data(), p.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // Stopping comes before reading: what is still in the pipes at that moment is not
            // collected.
            if (p.back().revents)
                break;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                auto& [fd, m] = sources[i];
                // Any event counts, not just POLLIN: a hang-up is reported unasked, and read()
                // then gives the remaining bytes before it returns 0.
                if (fd < 0 || !p[i].revents)
                    continue;
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n > 0) {
                    m->append(buffer.data(), static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    m->closeNow();
                    ::close(fd);
                    fd = -1;
                    --stillOpen;
                }
            }
        }
        // Reached with open sources after a stop or a failed poll(); closing their Transcripts
        // releases whoever still waits on them.
        for (auto& [fd, m] : sources)
            if (fd >= 0) {
                m->closeNow();
                ::close(fd);
            }
    });
}

Reader::~Reader()
{
    // The thread is joined before the pipe is closed, so it never polls a descriptor number that
    // has been given to something else. It is not joinable if start() never ran.
    if (t_.joinable()) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_[1], &b, 1);
        t_.join();
    }
    for (int fd : stop_)
        if (fd >= 0)
            ::close(fd);
}

// ---------------------------------------------------------------- Process

Process::Process(std::vector<std::string> argv, const Options& o)
{
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        fail("pipe");
    // The pointers lead into the strings of argv, which must stay unchanged until execve(); the
    // list ends with a null pointer, as execve() requires.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // The environment is built here: after fork only exec-safe calls follow.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool gone = false;
        for (const auto& k : o.unset)
            gone = gone || name == k;
        // A variable that is set anew is dropped here and added below, so no name stands twice.
        // With PATH=/a inherited and PATH=/b in the options, the child gets /b alone. A name both
        // unset and set ends up set.
        for (const auto& kv : o.environment)
            gone = gone || name == kv.first;
        if (!gone)
            environment.emplace_back(entry);
    }
    for (const auto& [k, v] : o.environment)
        environment.push_back(k + '=' + v);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child has only the thread that called fork(). Another thread may have held the heap's
    // lock at that moment, so allocating memory in the child could hang.
    pid_ = ::fork();
    if (pid_ < 0)
        fail("fork");
    // SIGPIPE is set back to its default below because an ignored signal stays ignored across
    // execve(). If execve() fails, the child ends with exit code 127.
    if (pid_ == 0) {
        if (o.ownGroup)
            ::setpgid(0, 0);
        // Reading standard input gives the end of file at once. dup2() leaves O_CLOEXEC off the
        // copies, so descriptors 0, 1 and 2 survive execve() while the pipes' own descriptors are
        // closed by it.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(o.stdoutFd >= 0 ? o.stdoutFd : outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (o.fileLimit > 0) {
            // Without a soft limit of its own the hard one serves for both: a fileLimit of 64
            // gives 64/64, with a fileLimitSoft of 32 it gives 32/64.
            const long soft = o.fileLimitSoft > 0 ? o.fileLimitSoft : o.fileLimit;
            const rlimit r{static_cast<rlim_t>(soft), static_cast<rlim_t>(o.fileLimit)};
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // Done on both sides of the fork, as either may run first.
    if (o.ownGroup)
        ::setpgid(pid_, pid_);  // no window in which the group does not exist yet
    // The write ends are closed next: as long as the parent held one, the reader would never see
    // the end of that output.
    group_ = o.ownGroup;
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // With standard output sent elsewhere nothing will arrive in out. It is closed right away, or
    // waitEnd() would wait for it until the timeout.
    if (o.stdoutFd >= 0) {
        ::close(outPipe[0]);
        out.closeNow();
        reader_.start({{errPipe[0], &err}});
    } else {
        reader_.start({{outPipe[0], &out}, {errPipe[0], &err}});
    }
}

Process::~Process()
{
    // The negative number addresses the whole group, even when the process itself has ended, so
    // children it left behind go too.
    if (group_ && pid_ > 0)
        ::kill(-pid_, SIGKILL);
    // finished_ means the process was already reaped; its number may belong to another one by now.
    // Otherwise waitpid() follows the kill so that no zombie stays.
    if (!finished_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void Process::signal(int sig)
{
    if (!finished_)
        ::kill(pid_, sig);
}

// Returns the raw status of waitpid(), to be read with WIFEXITED and the like. The pipes close
// only when each process holding a write end has let go, so a child that inherited them delays the
// result. A second call returns nullopt, as there is no child left to report.
std::optional<int> Process::waitEnd(Timeout timeout)
{
    // One deadline for both outputs: what the first wait uses up is missing from the second.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!out.waitClosed(Timeout(restMs(deadline))) || !err.waitClosed(Timeout(restMs(deadline))))
        return std::nullopt;
    // Both pipes closed: the process has ended or is about to.
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_)
        return std::nullopt;
    finished_ = true;
    return status;
}

namespace {
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

// The first full line on stderr is taken as the sign that the hub is up. If none comes, the
// exception leaves the constructor with the Process base already built, so its destructor still
// kills the child.
Hub::Hub(const Options& o, std::vector<std::string> extraArgs)
    : Process(with({VELMARO_BIN, "--headless"}, extraArgs), o)
{
    std::size_t nl = 0;
    const testing::AssertionResult started = waitFor(err, Wanted::text("\n"), 10s, &nl);
    if (!started)
        throw std::runtime_error(std::string("the hub did not report its start on stderr: ") + started.message());
    firstErrorLine = err.text().substr(0, nl);
}

// ---------------------------------------------------------------- waiting

Wanted Wanted::line(std::string_view line, std::size_t from)
{
    // The "\n" is part of what is searched for, so a line still being written, or a longer one
    // with the same beginning, does not match.
    return Wanted(Kind::Line, std::string(line) + '\n', from);
}

Wanted Wanted::text(std::string_view text, std::size_t from) { return Wanted(Kind::Text, std::string(text), from); }

Wanted Wanted::when(std::string what, std::function<bool(const std::string&)> holds)
{
    // For this kind needle_ is only the description for failure messages; holds_ decides.
    Wanted w(Kind::When, std::move(what), 0);
    w.holds_ = std::move(holds);
    return w;
}

std::size_t Wanted::find(const std::string& text, std::size_t start) const
{
    switch (kind_) {
    case Kind::When:
        // A condition has no place in the text, so the position reported is the length of the text
        // at which it held.
        return holds_(text) ? text.size() : std::string::npos;
    case Kind::Text:
        return text.find(needle_, start);
    case Kind::Line:
        // A hit in the middle of a line is passed over and the search goes on one byte later. For
        // "ab" in "xab\nab\n" the hit at 1 follows an "x" and is refused; the one at 4 follows a
        // "\n" and counts.
        for (std::size_t p = start; (p = text.find(needle_, p)) != std::string::npos; ++p)
            if (p == 0 || text[p - 1] == '\n')
                return p;
        return std::string::npos;
    }
    return std::string::npos;
}

// Valid only for a text that grows at its end. With 100 bytes searched for 5, the next search
// starts at 96: a match at 95 would have ended within the 100 and been found.
std::size_t Wanted::nextStart(std::size_t start, std::size_t size) const
{
    // Only what a match not yet seen could overlap needs looking at again.
    return size >= needle_.size() ? std::max(start, size - needle_.size() + 1) : start;
}

std::string Wanted::describe() const
{
    std::string where = from_ > 0 ? " at or after byte " + std::to_string(from_) : "";
    switch (kind_) {
    case Kind::Line:
        // Leaves out the "\n" that line() added.
        return "the line " + testing::PrintToString(needle_.substr(0, needle_.size() - 1)) + where;
    case Kind::Text:
        return "the text " + testing::PrintToString(needle_) + where;
    case Kind::When:
        return needle_;
    }
    return {};
}

namespace {

// The last lines of `text` (20, some 2000 bytes at most) for a failure message.
std::string tail(const std::string& text)
{
    constexpr std::size_t ShownBytes = 2000;
    constexpr int ShownLines = 20;
    if (text.empty())
        return "(nothing)";
    std::size_t start = text.size() > ShownBytes ? text.size() - ShownBytes : 0;
    std::size_t p = text.size() - 1;  // a last "\n" ends the last line
    for (int n = 0; n < ShownLines && p > start; ++n) {
        const std::size_t nl = text.rfind('\n', p - 1);
        if (nl == std::string::npos || nl < start)
            break;
        p = nl;
    }
    if (p > start || (start > 0 && text[start - 1] != '\n'))
        start = p + 1;
    return (start > 0 ? "[" + std::to_string(start) + " bytes before]\n" : "") + text.substr(start);
}

testing::AssertionResult missed(const Wanted& wanted, Timeout timeout, const std::string& text, bool closed)
{
    return testing::AssertionFailure() << "waited " << timeout.count() << " ms for " << wanted.describe()
                                       << (closed ? ", and the output has ended" : "") << "; the last of what came ("
                                       << text.size() << " bytes):\n"
                                       << tail(text);
}

}  // namespace

// Each round searches only the new end of the text, so a long output is not scanned from the front
// for every piece that arrives. The position goes to at on success; on failure at is left alone.
testing::AssertionResult waitFor(const Transcript& t, const Wanted& wanted, Timeout timeout, std::size_t* at)
{
    std::size_t start = wanted.from();
    std::size_t found = std::string::npos;
    t.waitUntil(
        [&](const std::string& text) {
            // waitUntil() asks once more after a success. By then start has moved past the match,
            // so a second search would miss it; the first result is kept.
            if (found == std::string::npos) {
                found = wanted.find(text, start);
                start = wanted.nextStart(start, text.size());
            }
            return found != std::string::npos;
        },
        timeout);
    if (found == std::string::npos)
        return missed(wanted, timeout, t.text(), t.closed());
    if (at)
        *at = found;
    return testing::AssertionSuccess();
}

testing::AssertionResult waitFor(const std::filesystem::path& file, const Wanted& wanted, Timeout timeout,
                                 std::size_t* at)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string text = readFile(file);
        // Searched from the beginning each time, as a file, unlike a Transcript, may be replaced
        // or cut between two rounds. One that does not exist yet reads as empty and is waited for.
        const std::size_t found = wanted.find(text, wanted.from());
        if (found != std::string::npos) {
            if (at)
                *at = found;
            return testing::AssertionSuccess();
        }
        // Checked after the search, so even a timeout of 0 looks at the file once.
        if (restMs(deadline) == 0)
            return missed(wanted, timeout, text, false) << "\n(in " << file.string() << ")";
        std::this_thread::sleep_for(5ms);
    }
}

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TempDir::TempDir()
{
    // mkdtemp() writes the final name over the X's, so it needs a string of its own to change.
    std::string pattern = (std::filesystem::temp_directory_path() / "zlvtest-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all() reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Only lines ended by "\n" are returned: "a\nb" gives "a" alone, "a\n\n" gives "a" and an empty
// line.
std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> z;
    std::size_t a = 0;
    for (std::size_t e; (e = text.find('\n', a)) != std::string_view::npos; a = e + 1)
        z.emplace_back(text.substr(a, e - a));
    return z;
}

// ---------------------------------------------------------------- Tcp

Tcp::Tcp(std::uint16_t port, int receiveBuffer)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        fail("socket");
    // Set before connect(), because TCP settles the window scaling in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // close() may change errno, and fail() needs the one from connect(). The descriptor is
        // closed by hand because no destructor runs for an object whose constructor throws.
        const int e = errno;
        ::close(fd_);
        errno = e;
        fail("connect to port " + std::to_string(port));
    }
    // Asks for the local port the kernel chose; key() builds from it the address under which the
    // server sees this connection.
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    local_ = ntohs(a.sin_port);
}

Tcp::~Tcp() { closeNow(); }

std::string Tcp::key() const { return "127.0.0.1:" + std::to_string(local_); }

void Tcp::sendBytes(std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, and so an exception,
        // where SIGPIPE would end the whole test program. send() may take only part of the data;
        // the loop sends the rest.
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("send");
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Returns fewer than n bytes on timeout, end or error, so the caller has to check the length.
std::string Tcp::receive(std::size_t n, Timeout timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string r;
    char buffer[65536];
    while (r.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        const int ok = ::poll(&p, 1, restMs(deadline));
        if (ok == 0)
            break;
        if (ok < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Asks for no more than is missing, so bytes beyond n stay in the socket for the next
        // call.
        const ssize_t k = ::recv(fd_, buffer, std::min(sizeof buffer, n - r.size()), 0);
        if (k <= 0)
            break;
        r.append(buffer, static_cast<std::size_t>(k));
    }
    return r;
}

bool Tcp::waitEnd(Timeout timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ok = ::poll(&p, 1, restMs(deadline));
        if (ok == 0)
            return false;
        if (ok < 0 && errno == EINTR)
            continue;
        // Data that arrives before the end is thrown away. A reset counts as an end just like an
        // orderly close.
        const ssize_t k = ::recv(fd_, buffer, sizeof buffer, 0);
        if (k == 0 || (k < 0 && errno != EINTR))
            return true;
    }
}

bool Tcp::waitAcked(Timeout timeout)
{
    // The peer's kernel acknowledges on its own schedule, even while the
    // peer process is stopped; poll for it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int stillOpen = 0;
        // The count of bytes sent but not yet acknowledged. 0 means the peer's kernel has them,
        // not that the peer has read them.
        if (::ioctl(fd_, SIOCOUTQ, &stillOpen) != 0)
            return false;
        if (stillOpen == 0)
            return true;
        if (restMs(deadline) == 0)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

void Tcp::resetConnection()
{
    // Lingering for 0 seconds makes close() send a reset and drop unsent data, in place of the
    // orderly end.
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeNow();
}

void Tcp::closeNow()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second call, such as the destructor's, do nothing; the old number may belong to
    // another descriptor by then.
    fd_ = -1;
}

// The constructor throws while nobody listens, so each attempt makes a new Tcp. At least one
// attempt is made, and nullptr means that the time ran out.
std::unique_ptr<Tcp> connectWhenListening(std::uint16_t port, Timeout timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        try {
            return std::make_unique<Tcp>(port);
        } catch (const std::runtime_error&) {
            if (restMs(deadline) == 0)
                return nullptr;
            std::this_thread::sleep_for(10ms);
        }
    }
}

// ---------------------------------------------------------------- Udp

Udp::Udp(std::uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        fail("socket");
    // The address left at zero binds to all interfaces. Port 0 lets the kernel choose one, which
    // getsockname() then tells.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail("bind");
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    local_ = ntohs(a.sin_port);
}

Udp::~Udp() { ::close(fd_); }

void Udp::sendBytes(std::string_view data, const char* address, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        fail("sendto");
}

std::optional<Datagram> Udp::receive(Timeout timeout)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    // Larger than the largest UDP datagram, so none is cut. An empty one is a valid result with
    // empty data, not an end as with TCP.
    char buffer[70000];
    sockaddr_in a{};
    socklen_t l = sizeof a;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &l);
    if (n < 0)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return Datagram{std::string(buffer, static_cast<std::size_t>(n)), text, ntohs(a.sin_port)};
}

}  // namespace hubtest
