// The running hub's discovery responder and duplicate-server watch.
#include "Velmaro/app/tests/Hilfen.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>

using namespace hubtest;

namespace {

constexpr auto npos = std::string::npos;
const std::string Antwort = "QJSERVERPORT:50100";
// The address of the private namespace the tests run in.
const std::string EigeneAdresse = "10.231.0.1";

}  // namespace

TEST(HubSuche, AntwortGehtVonPort57111AnDenAbsender)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    Udp a, b;
    ASSERT_NE(a.lokalerPort(), b.lokalerPort());
    for (Udp* s : {&a, &b}) {
        for (const std::string& query : {std::string("QJSERVER?"), std::string("QJSERVER?\0nach NUL", 18)}) {
            s->sende(query);
            const auto d = s->empfange();
            ASSERT_TRUE(d);
            EXPECT_EQ(d->daten, Antwort);
            EXPECT_EQ(d->adresse, "127.0.0.1");
            EXPECT_EQ(d->port, PortSuche);
        }
    }
    // Queries are not logged: the first line is the one of this marker.
    a.sende("Marke");
    ASSERT_NE(warteZeile(hub.out, "UDP: 127.0.0.1:" + std::to_string(a.lokalerPort()) + ": Marke"), npos);
    EXPECT_EQ(hub.out.text(), "UDP: 127.0.0.1:" + std::to_string(a.lokalerPort()) + ": Marke\n");
}

// Each datagram is followed by a query from the same socket: the first
// datagram back must be that query's reply, so the case itself got none.
// A marker then closes the case's lines in the log.
TEST(HubSuche, AndereDatagrammeWerdenProtokolliert)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    Udp s;
    const std::string von = "UDP: 127.0.0.1:" + std::to_string(s.lokalerPort()) + ": ";
    struct Fall {
        const char* was;
        std::string daten;
        std::string zeilen;  // on stdout
    } const faelle[] = {
        {"query with CR LF", "QJSERVER?\r\n", von + "QJSERVER?\\x0D\\x0A\n"},
        {"lower case", "qjserver?", von + "qjserver?\n"},
        {"without question mark", "QJSERVER", von + "QJSERVER\n"},
        {"empty datagram", "", von + "\n"},
        {"text up to the first NUL", std::string("ABC\0DEF", 7), von + "ABC\n"},
        {"a reply is no query", Antwort, von + Antwort + "\n"},
        {"2047 bytes are taken", std::string(2047, 'x'), von + std::string(2047, 'x') + "\n"},
        {"2048 bytes are dropped", std::string(2048, 'x'), ""},
        {"a big datagram is dropped", std::string(60000, 'y'), ""},
    };
    std::size_t ab = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        s.sende(f.daten);
        s.sende("QJSERVER?");
        const auto d = s.empfange();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->daten, Antwort);
        s.sende("Marke");
        const std::size_t m = warteZeile(hub.out, von + "Marke", ab);
        ASSERT_NE(m, npos);
        EXPECT_EQ(hub.out.text().substr(ab, m - ab), f.zeilen);
        ab = m + von.size() + 6;
    }
}

TEST(HubSuche, EinHubAlleinZaehltSichSelbst)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    ASSERT_NE(warteZeile(hub.err, "watch: 1 " + EigeneAdresse, 0, 10s), npos) << hub.err.text();
    EXPECT_EQ(hub.err.text(), "watch: 0\nwatch: 1 " + EigeneAdresse + "\n");
    EXPECT_EQ(hub.out.text(), "");  // its own queries are answered, not logged
}

// A second hub in the same namespace cannot bind, says so on stderr and
// exits with 1, so that a service manager sees it. The first hub goes on as
// before.
TEST(HubSuche, ZweiterHubImSelbenNetz)
{
    Hub erster;
    ASSERT_EQ(erster.ersteFehlerZeile, "watch: 0");
    const std::string eins = "watch: 1 " + EigeneAdresse;
    ASSERT_NE(warteZeile(erster.err, eins, 0, 10s), npos);

    Hub zweiter;
    EXPECT_EQ(zweiter.ersteFehlerZeile.rfind("QJ-Server-KT: listen on 0.0.0.0:50099: ", 0), 0u)
        << zweiter.ersteFehlerZeile;
    const auto status = zweiter.warteEnde(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(zweiter.err.text(), zweiter.ersteFehlerZeile + "\n");

    EXPECT_EQ(erster.err.text(), "watch: 0\n" + eins + "\n");
    EXPECT_EQ(erster.out.text(), "");
    Tcp a(PortNeu), b(PortAlt);
    ASSERT_NE(warteZeile(erster.out, "Verbinde mit Client " + b.schluessel()), npos);
    a.sende("ZLV:erster\r\n");
    EXPECT_EQ(b.lese(22), "erster              \r\n");
    Udp s;
    s.sende("QJSERVER?");
    const auto d = s.empfange();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->daten, Antwort);
    EXPECT_EQ(zweiter.out.text(), "");
}

// Two hubs in two namespaces joined by a veth pair both count two replies.
TEST(HubSuche, ZweiHubsInZweiNetzen)
{
    Optionen o;
    o.eigeneGruppe = true;
    Prozess netze({"/bin/sh", ZWEI_NETZE, VELMARO_BIN}, o);
    for (const char* hub : {"A", "B"}) {
        SCOPED_TRACE(hub);
        const std::size_t p = netze.out.warteAuf(std::string(hub) + " watch: 2 ", 0, 20s);
        ASSERT_NE(p, npos) << netze.out.text() << netze.err.text();
        const std::string zeile = netze.out.text().substr(p, netze.out.text().find('\n', p) - p);
        EXPECT_NE(zeile.find(" 10.231.9.1"), npos) << zeile;
        EXPECT_NE(zeile.find(" 10.231.9.2"), npos) << zeile;
    }
    netze.signal(SIGTERM);
    const auto status = netze.warteEnde(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}
