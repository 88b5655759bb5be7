// SPDX-License-Identifier: GPL-3.0-or-later
// Starting and ending the hub: the command line, start-up failures, signals
// and a restart.
#include "Velmaro/app/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hubtest;

namespace {

constexpr auto npos = std::string::npos;

bool cleanExit(const std::optional<int>& status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

// Holds a port of this namespace so that the hub cannot have it.
struct Occupied {
    int fd;
    Occupied(int type, std::uint16_t port)
        : fd(::socket(AF_INET, type, 0))
    {
        // Address reuse: connections of an earlier hub may linger on the TCP
        // port, and a UDP holder that allows sharing must still keep the
        // hub off (it asks for no sharing).
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && ::listen(fd, 1) != 0))
            throw std::runtime_error("cannot hold port " + std::to_string(port));
    }
    ~Occupied() { ::close(fd); }
};

}  // namespace

TEST(HubStart, SignalEndsCleanly)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Hub hub;
        ASSERT_EQ(hub.firstErrorLine, "watch: 0");
        Tcp a(PortNeu), b(PortAlt);
        ASSERT_TRUE(waitFor(hub.out, Wanted::line("Verbinde mit Client " + b.key())));
        for (int i = 0; i < 100; ++i)
            a.sendBytes("ZLV:" + std::to_string(i) + "\r\n");
        ASSERT_TRUE(waitFor(hub.out, Wanted::line(a.key() + "|||ZLV:99")));
        hub.signal(sig);
        EXPECT_TRUE(cleanExit(hub.waitEnd(10s)));
        const std::string out = hub.out.text();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        // Connections open at the end close without disconnect lines.
        EXPECT_EQ(out.find("Trenne von Client"), npos);
        EXPECT_TRUE(a.waitEnd());
        EXPECT_TRUE(b.waitEnd());
    }
}

// A restarted hub binds its ports at once, although the connections of the
// one before may linger in the kernel.
TEST(HubStart, RestartBindsAtOnce)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Hub hub;
        ASSERT_EQ(hub.firstErrorLine, "watch: 0");
        Tcp a(PortNeu), b(PortAlt);
        ASSERT_TRUE(waitFor(hub.out, Wanted::line("Verbinde mit Client " + b.key())));
        a.sendBytes("ZLV:x\r\n");
        EXPECT_EQ(b.receive(22), "x                   \r\n");
        hub.signal(SIGTERM);
        EXPECT_TRUE(cleanExit(hub.waitEnd(10s)));
    }
}

// A socket that cannot be had stops the start-up at that step; the hub says
// so on stderr and exits with 1, so that a service manager sees the failure.
TEST(HubStart, StartErrorsOnStderr)
{
    struct Case {
        int type;
        std::uint16_t port;
        std::string line;
    } const cases[] = {
        {SOCK_STREAM, PortAlt, "QJ-Server-KT: listen on 0.0.0.0:50099: "},
        {SOCK_STREAM, PortNeu, "QJ-Server-KT: listen on 0.0.0.0:50100: "},
        {SOCK_DGRAM, DiscoveryPort, "QJ-Server-KT: bind UDP 0.0.0.0:57111: "},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.line);
        Occupied occupied(f.type, f.port);
        Hub hub;
        EXPECT_EQ(hub.firstErrorLine.rfind(f.line, 0), 0u) << hub.firstErrorLine;
        EXPECT_NE(hub.firstErrorLine.find("in use"), npos) << hub.firstErrorLine;
        const auto status = hub.waitEnd(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
        EXPECT_EQ(lines(hub.err.text()).size(), 1u) << hub.err.text();
    }
}

// --help and --version work without a display and open no socket.
TEST(HubStart, HelpAndVersionWithoutDisplay)
{
    struct Case {
        const char* option;
        std::vector<std::string> contains;
    } const cases[] = {
        {"--help",
         {"--headless", "--standby", "role: standby", "--log-file PATH", "--http ADDR:PORT", "--version", "SIGHUP",
          "exit status 1"}},
        {"--version", {"velmaro " ZLV_VERSION "\n"}},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.option);
        Options o;
        o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        // The ports held: a socket opened by mistake would show as a failure.
        Occupied heldOld(SOCK_STREAM, PortAlt), heldDiscovery(SOCK_DGRAM, DiscoveryPort);
        Process p({VELMARO_BIN, f.option}, o);
        const auto status = p.waitEnd(10s);
        EXPECT_TRUE(cleanExit(status));
        for (const auto& t : f.contains)
            EXPECT_NE(p.out.text().find(t), npos) << t;
        EXPECT_EQ(p.err.text(), "");
    }
    Process v({VELMARO_BIN, "--version"});
    v.waitEnd(10s);
    EXPECT_EQ(v.out.text(), "velmaro " ZLV_VERSION "\n");
}

// Without a display the window mode refuses with one line that points to
// --headless, instead of Qt's abort.
TEST(HubStart, WithoutDisplayANote)
{
    const std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
    } const cases[] = {
        {"no display variable", {}},
        {"local X display that nobody serves", {{"DISPLAY", ":97"}}},
        {"the same with a screen number", {{"DISPLAY", "unix:97.0"}}},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.what);
        Options o;
        o.unset = unset;
        o.environment = f.environment;
        Process p({VELMARO_BIN}, o);
        const auto status = p.waitEnd(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
        const auto z = lines(p.err.text());
        ASSERT_EQ(z.size(), 1u) << p.err.text();
        EXPECT_NE(z[0].find("--headless"), npos) << z[0];
        EXPECT_EQ(p.out.text(), "");
    }
}
