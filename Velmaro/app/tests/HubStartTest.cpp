// Starting and ending the hub: the command line, start-up failures, signals
// and a restart.
#include "Velmaro/app/tests/Hilfen.h"

#include <gtest/gtest.h>

#include <csignal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hubtest;

namespace {

constexpr auto npos = std::string::npos;

bool sauberBeendet(const std::optional<int>& status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Holds a port of this namespace so that the hub cannot have it.
struct Belegt {
    int fd;
    Belegt(int typ, std::uint16_t port) : fd(::socket(AF_INET, typ, 0))
    {
        // Address reuse: connections of an earlier hub may linger on the TCP
        // port, and a UDP holder that allows sharing must still keep the
        // hub off (it asks for no sharing).
        const int eins = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &eins, sizeof eins);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (typ == SOCK_STREAM && ::listen(fd, 1) != 0))
            throw std::runtime_error("cannot hold port " + std::to_string(port));
    }
    ~Belegt() { ::close(fd); }
};

}  // namespace

TEST(HubStart, SignalBeendetSauber)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Hub hub;
        ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
        Tcp a(PortNeu), b(PortAlt);
        ASSERT_NE(warteZeile(hub.out, "Verbinde mit Client " + b.schluessel()), npos);
        for (int i = 0; i < 100; ++i)
            a.sende("ZLV:" + std::to_string(i) + "\r\n");
        ASSERT_NE(warteZeile(hub.out, a.schluessel() + "|||ZLV:99"), npos);
        hub.signal(sig);
        EXPECT_TRUE(sauberBeendet(hub.warteEnde(10s)));
        const std::string out = hub.out.text();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        // Connections open at the end close without disconnect lines.
        EXPECT_EQ(out.find("Trenne von Client"), npos);
        EXPECT_TRUE(a.warteEnde());
        EXPECT_TRUE(b.warteEnde());
    }
}

// A restarted hub binds its ports at once, although the connections of the
// one before may linger in the kernel.
TEST(HubStart, NeustartBindetSofort)
{
    for (int runde = 0; runde < 2; ++runde) {
        SCOPED_TRACE(runde);
        Hub hub;
        ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
        Tcp a(PortNeu), b(PortAlt);
        ASSERT_NE(warteZeile(hub.out, "Verbinde mit Client " + b.schluessel()), npos);
        a.sende("ZLV:x\r\n");
        EXPECT_EQ(b.lese(22), "x                   \r\n");
        hub.signal(SIGTERM);
        EXPECT_TRUE(sauberBeendet(hub.warteEnde(10s)));
    }
}

// A socket that cannot be had stops the start-up at that step; the hub says
// so on stderr and exits with 1, so that a service manager sees the failure.
TEST(HubStart, StartfehlerAufStderr)
{
    struct Fall {
        int typ;
        std::uint16_t port;
        std::string zeile;
    } const faelle[] = {
        {SOCK_STREAM, PortAlt, "QJ-Server-KT: listen on 0.0.0.0:50099: "},
        {SOCK_STREAM, PortNeu, "QJ-Server-KT: listen on 0.0.0.0:50100: "},
        {SOCK_DGRAM, PortSuche, "QJ-Server-KT: bind UDP 0.0.0.0:57111: "},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.zeile);
        Belegt belegt(f.typ, f.port);
        Hub hub;
        EXPECT_EQ(hub.ersteFehlerZeile.rfind(f.zeile, 0), 0u) << hub.ersteFehlerZeile;
        EXPECT_NE(hub.ersteFehlerZeile.find("in use"), npos) << hub.ersteFehlerZeile;
        const auto status = hub.warteEnde(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
        EXPECT_EQ(zeilen(hub.err.text()).size(), 1u) << hub.err.text();
    }
}

// --help and --version work without a display and open no socket.
TEST(HubStart, HelpAndVersionWithoutDisplay)
{
    struct Case {
        const char* option;
        std::vector<std::string> contains;
    } const cases[] = {
        {"--help", {"--headless", "--log-file PATH", "--http ADDR:PORT", "--version", "SIGHUP", "exit status 1"}},
        {"--version", {"velmaro " ZLV_VERSION "\n"}},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.option);
        Optionen o;
        o.ohne = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        // The ports held: a socket opened by mistake would show as a failure.
        Belegt heldAlt(SOCK_STREAM, PortAlt), heldDiscovery(SOCK_DGRAM, PortSuche);
        Prozess p({VELMARO_BIN, f.option}, o);
        const auto status = p.warteEnde(10s);
        EXPECT_TRUE(sauberBeendet(status));
        for (const auto& t : f.contains)
            EXPECT_NE(p.out.text().find(t), npos) << t;
        EXPECT_EQ(p.err.text(), "");
    }
    Prozess v({VELMARO_BIN, "--version"});
    v.warteEnde(10s);
    EXPECT_EQ(v.out.text(), "velmaro " ZLV_VERSION "\n");
}

// Without a display the window mode refuses with one line that points to
// --headless, instead of Qt's abort.
TEST(HubStart, OhneAnzeigeEinHinweis)
{
    const std::vector<std::string> ohne = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    struct Fall {
        const char* was;
        std::vector<std::pair<std::string, std::string>> umgebung;
    } const faelle[] = {
        {"no display variable", {}},
        {"local X display that nobody serves", {{"DISPLAY", ":97"}}},
        {"the same with a screen number", {{"DISPLAY", "unix:97.0"}}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        Optionen o;
        o.ohne = ohne;
        o.umgebung = f.umgebung;
        Prozess p({VELMARO_BIN}, o);
        const auto status = p.warteEnde(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
        const auto z = zeilen(p.err.text());
        ASSERT_EQ(z.size(), 1u) << p.err.text();
        EXPECT_NE(z[0].find("--headless"), npos) << z[0];
        EXPECT_EQ(p.out.text(), "");
    }
}
