// SPDX-License-Identifier: GPL-3.0-or-later
// The running hub's discovery responder and duplicate-server watch.
#include "Velmaro/app/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>

using namespace hubtest;

namespace {

constexpr auto npos = std::string::npos;
const std::string Reply = "QJSERVERPORT:50100";
// The address of the private namespace the tests run in.
const std::string OwnAddress = "10.231.0.1";

}  // namespace

TEST(HubSearch, ReplyGoesFromPort57111ToTheSender)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    Udp a, b;
    ASSERT_NE(a.localPort(), b.localPort());
    for (Udp* s : {&a, &b}) {
        for (const std::string& query : {std::string("QJSERVER?"), std::string("QJSERVER?\0nach NUL", 18)}) {
            s->sendBytes(query);
            const auto d = s->receive();
            ASSERT_TRUE(d);
            EXPECT_EQ(d->data, Reply);
            EXPECT_EQ(d->address, "127.0.0.1");
            EXPECT_EQ(d->port, DiscoveryPort);
        }
    }
    // Queries are not logged: the first line is the one of this marker.
    a.sendBytes("Marke");
    ASSERT_TRUE(waitFor(hub.out, Wanted::line("UDP: 127.0.0.1:" + std::to_string(a.localPort()) + ": Marke")));
    EXPECT_EQ(hub.out.text(), "UDP: 127.0.0.1:" + std::to_string(a.localPort()) + ": Marke\n");
}

// Each datagram is followed by a query from the same socket: the first
// datagram back must be that query's reply, so the case itself got none.
// A marker then closes the case's lines in the log.
TEST(HubSearch, OtherDatagramsAreLogged)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    Udp s;
    const std::string udpPrefix = "UDP: 127.0.0.1:" + std::to_string(s.localPort()) + ": ";
    struct Case {
        const char* what;
        std::string data;
        std::string lines;  // on stdout
    } const cases[] = {
        {"query with CR LF", "QJSERVER?\r\n", udpPrefix + "QJSERVER?\\x0D\\x0A\n"},
        {"lower case", "qjserver?", udpPrefix + "qjserver?\n"},
        {"without question mark", "QJSERVER", udpPrefix + "QJSERVER\n"},
        {"empty datagram", "", udpPrefix + "\n"},
        {"text up to the first NUL", std::string("ABC\0DEF", 7), udpPrefix + "ABC\n"},
        {"a reply is no query", Reply, udpPrefix + Reply + "\n"},
        {"2047 bytes are taken", std::string(2047, 'x'), udpPrefix + std::string(2047, 'x') + "\n"},
        {"2048 bytes are dropped", std::string(2048, 'x'), ""},
        {"a big datagram is dropped", std::string(60000, 'y'), ""},
    };
    std::size_t from = 0;
    for (const Case& f : cases) {
        SCOPED_TRACE(f.what);
        s.sendBytes(f.data);
        s.sendBytes("QJSERVER?");
        const auto d = s.receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->data, Reply);
        s.sendBytes("Marke");
        std::size_t m = 0;
        ASSERT_TRUE(waitFor(hub.out, Wanted::line(udpPrefix + "Marke", from), 5s, &m));
        EXPECT_EQ(hub.out.text().substr(from, m - from), f.lines);
        from = m + udpPrefix.size() + 6;
    }
}

TEST(HubSearch, HubAloneCountsItself)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    ASSERT_TRUE(waitFor(hub.err, Wanted::line("watch: 1 " + OwnAddress), 10s)) << hub.err.text();
    EXPECT_EQ(hub.err.text(), "watch: 0\n" + StartupLine + "watch: 1 " + OwnAddress + "\n");
    EXPECT_EQ(hub.out.text(), "");  // its own queries are answered, not logged
}

// A second hub in the same namespace cannot bind, says so on stderr and
// exits with 1, so that a service manager sees it. The first hub goes on as
// before.
TEST(HubSearch, SecondHubInTheSameNetwork)
{
    Hub first;
    ASSERT_EQ(first.firstErrorLine, "watch: 0");
    const std::string one = "watch: 1 " + OwnAddress;
    ASSERT_TRUE(waitFor(first.err, Wanted::line(one), 10s));

    Hub second;
    EXPECT_EQ(second.firstErrorLine.rfind("QJ-Server-KT: listen on 0.0.0.0:50099: ", 0), 0u) << second.firstErrorLine;
    const auto status = second.waitEnd(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(second.err.text(), second.firstErrorLine + "\n");

    EXPECT_EQ(first.err.text(), "watch: 0\n" + StartupLine + one + "\n");
    EXPECT_EQ(first.out.text(), "");
    Tcp a(PortNeu), b(PortAlt);
    ASSERT_TRUE(waitFor(first.out, Wanted::line("Verbinde mit Client " + b.key())));
    a.sendBytes("ZLV:erster\r\n");
    EXPECT_EQ(b.receive(22), "erster              \r\n");
    Udp s;
    s.sendBytes("QJSERVER?");
    const auto d = s.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data, Reply);
    EXPECT_EQ(second.out.text(), "");
}

// Two hubs in two namespaces joined by a veth pair both count two replies.
TEST(HubSearch, TwoHubsInTwoNetworks)
{
    Options o;
    o.ownGroup = true;
    Process networks({"/bin/sh", TWO_NETWORKS, VELMARO_BIN}, o);
    for (const char* hub : {"A", "B"}) {
        SCOPED_TRACE(hub);
        std::size_t p = 0;
        ASSERT_TRUE(waitFor(networks.out, Wanted::text(std::string(hub) + " watch: 2 "), 20s, &p))
            << networks.err.text();
        const std::string line = networks.out.text().substr(p, networks.out.text().find('\n', p) - p);
        EXPECT_NE(line.find(" 10.231.9.1"), npos) << line;
        EXPECT_NE(line.find(" 10.231.9.2"), npos) << line;
    }
    networks.signal(SIGTERM);
    const auto status = networks.waitEnd(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}
