// SPDX-License-Identifier: GPL-3.0-or-later
// The hub under a service manager, without one: $NOTIFY_SOCKET names a
// datagram socket of the test, which gets what systemd would get.
#include "Velmaro/app/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hubtest;

namespace {

// An abstract datagram socket like systemd's notification socket.
class NotifySocket {
public:
    NotifySocket()
        : name_("@velmaro-notify-test-" + std::to_string(::getpid()))
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, name_.data() + 1, name_.size() - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) != 0)
            throw std::runtime_error("cannot bind the notification socket");
    }
    ~NotifySocket() { ::close(fd_); }
    const std::string& name() const { return name_; }

    // The next message, or nothing after `timeout`.
    std::optional<std::string> next(std::chrono::milliseconds timeout)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    // The next message that is no watchdog ping.
    std::optional<std::string> nextState(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            auto m = next(left);
            if (!m || *m != "WATCHDOG=1")
                return m;
        }
    }
    void drain()
    {
        while (next(std::chrono::milliseconds(0))) {
        }
    }

private:
    std::string name_;
    int fd_ = -1;
};

bool connects(std::uint16_t port)
{
    try {
        Tcp t(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// READY=1 comes once both bus ports and the console accept; then the
// watchdog pings at half the period; STOPPING=1 at the end.
TEST(HubNotify, ReadyWatchdogStopping)
{
    NotifySocket notify;
    Options o;
    o.environment = {{"NOTIFY_SOCKET", notify.name()}, {"WATCHDOG_USEC", "200000"}};
    Process hub({VELMARO_BIN, "--headless"}, o);
    const auto ready = notify.nextState(10s);
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, "READY=1\nSTATUS=0 clients (0 old, 0 new), 0 telegrams/s");
    EXPECT_TRUE(connects(PortAlt));
    EXPECT_TRUE(connects(PortNeu));
    EXPECT_TRUE(connects(50180));
    // The start-up line is out by then as well.
    EXPECT_TRUE(waitFor(hub.err, Wanted::line(StartupLine.substr(0, StartupLine.size() - 1)), 1s));

    // A ping every 100 ms: at least five in a second, and not many more.
    int pings = 0;
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until)
        if (auto m = notify.next(std::chrono::milliseconds(50)); m && *m == "WATCHDOG=1")
            ++pings;
    EXPECT_GE(pings, 5);
    EXPECT_LE(pings, 15);

    // A stopped hub sends nothing, so systemd's watchdog fires.
    hub.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    notify.drain();
    EXPECT_FALSE(notify.next(std::chrono::milliseconds(500)));
    hub.signal(SIGCONT);
    EXPECT_TRUE(notify.next(1s));

    hub.signal(SIGTERM);
    EXPECT_EQ(notify.nextState(5s), std::optional<std::string>("STOPPING=1"));
    const auto status = hub.waitEnd(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// STATUS= every 5 s, with the clients of each format.
TEST(HubNotify, StatusNamesTheClients)
{
    NotifySocket notify;
    Options o;
    o.environment = {{"NOTIFY_SOCKET", notify.name()}};
    Hub hub(o);
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    ASSERT_TRUE(notify.nextState(5s));  // READY=1
    Tcp a(PortNeu), b(PortNeu), c(PortAlt);
    ASSERT_TRUE(waitFor(hub.out, Wanted::line("Verbinde mit Client " + c.key())));
    const auto status = notify.nextState(7s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rfind("STATUS=3 clients (1 old, 2 new), ", 0), 0u) << *status;
    // No watchdog without WATCHDOG_USEC.
    EXPECT_EQ(status->find("WATCHDOG"), std::string::npos);
}

// A hot spare says so.
TEST(HubNotify, StandbyInTheStatus)
{
    NotifySocket notify;
    Options o;
    o.environment = {{"NOTIFY_SOCKET", notify.name()}};
    Hub hub(o, {"--standby"});
    EXPECT_EQ(notify.nextState(5s),
              std::optional<std::string>("READY=1\nSTATUS=0 clients (0 old, 0 new), 0 telegrams/s, standby"));
}

// Without $NOTIFY_SOCKET the hub sends nothing and runs as before.
TEST(HubNotify, NothingWithoutNotifySocket)
{
    NotifySocket notify;
    Options o;
    o.environment = {{"WATCHDOG_USEC", "200000"}};
    o.unset = {"NOTIFY_SOCKET"};
    Hub hub(o);
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    EXPECT_FALSE(notify.next(std::chrono::milliseconds(500)));
}

// Standard output named by $JOURNAL_STREAM is the journal: with no journal
// to take the entries (none runs here), every line goes to standard output
// byte for byte as it would without it.
TEST(HubNotify, JournalStreamWithoutJournalKeepsStandardOutput)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fds[1], &st), 0);
    Options o;
    o.environment = {{"JOURNAL_STREAM", std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino)}};
    o.stdoutFd = fds[1];
    Hub hub(o);
    ::close(fds[1]);
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    Tcp a(PortNeu);
    a.sendBytes("ZLV:4214  4711420100\r\n");
    const std::string want = "Verbinde mit Client " + a.key() + "\n" + a.key() + "|||ZLV:4214  4711420100\n";
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < want.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) != 1)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, want);
    hub.signal(SIGTERM);
    hub.waitEnd(10s);
    ::close(fds[0]);
}
