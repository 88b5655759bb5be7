// Connections, framing, rows, log lines and send queues of the hub core.
#include "HubFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velmaro::test {
namespace {

const std::string Koerper = "4210  4711420100";  // a station's 16-character body
const std::string Station = "ZLV:" + Koerper;    // its 20-character line

// n printable characters that differ from their neighbours, so a shifted cut shows.
std::string Zeichen(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('A' + i % 26);
    return s;
}

class Verbindung : public HubFixture {};

TEST_F(Verbindung, ConnectGivesRowAndLogLineBeforeAnyTelegram)
{
    uhr.jetzt = 1'234'567;
    TInternerClient& c = Neu("127.0.0.1", 1234);
    // Data at once after the accept.
    hub.ClientDataAvailable(c, Station + "\r\n");

    EXPECT_EQ(zeilenTexte(), std::vector<std::string>{"127.0.0.1:1234"});
    EXPECT_EQ(hub.zeilen().at(0).client, &c);
    EXPECT_EQ(log.zeilen, (std::vector<std::string>{"Verbinde mit Client 127.0.0.1:1234", "127.0.0.1:1234|||" + Station}));
    EXPECT_EQ(beobachter.ereignisse, (std::vector<std::string>{"vorEinfuegen 0", "nachEinfuegen"}));
    EXPECT_TRUE(c.IstNeu);
    EXPECT_EQ(c.VerbundenSeit, 1'234'567);
    EXPECT_EQ(c.Kuerzel, "");
    EXPECT_EQ(c.LangName, "");

    TInternerClient& a = Alt("10.1.2.3", 50001);
    EXPECT_FALSE(a.IstNeu);
    EXPECT_EQ(zeilenTexte(), (std::vector<std::string>{"127.0.0.1:1234", "10.1.2.3:50001"}));
    EXPECT_EQ(log.zeilen.back(), "Verbinde mit Client 10.1.2.3:50001");
    EXPECT_EQ(hub.clientsNeu(), std::vector<TInternerClient*>{&c});
    EXPECT_EQ(hub.clientsAlt(), std::vector<TInternerClient*>{&a});
}

// The window reads the client of a row as soon as the row is there.
TEST_F(Verbindung, RowIsCompleteWhenObserverSeesIt)
{
    struct Schnappschuss : FakeBeobachter {
        const Hub* h = nullptr;
        std::vector<std::string> gesehen;
        void nachEinfuegen() override
        {
            const TInternerClient& c = *h->zeilen().back().client;
            gesehen.push_back(h->zeilen().back().text + (c.IstNeu ? " neu " : " alt ") + std::to_string(c.VerbundenSeit));
        }
    } b;
    b.h = &hub;
    hub.setBeobachter(&b);
    uhr.jetzt = 1000;
    Neu("10.0.0.1", 1);
    uhr.jetzt = 2000;
    Alt("10.0.0.2", 2);
    EXPECT_EQ(b.gesehen, (std::vector<std::string>{"10.0.0.1:1 neu 1000", "10.0.0.2:2 alt 2000"}));
}

// The adapter treats a failed connect as no connection and frees its side
// after a failed release, so the core must keep nothing of either.
TEST_F(Verbindung, FailedConnectOrReleaseLeavesNoClientBehind)
{
    TInternerClient& q = Neu("10.0.0.1", 1);
    TInternerClient& r = Alt("10.0.0.2", 2);

    log.wirftBei = "Verbinde";
    for (Format f : {Format::Neu, Format::Alt})
        EXPECT_THROW(hub.ClientConnect(f, "10.0.0.3", 3), std::runtime_error);
    EXPECT_EQ(hub.clientsNeu(), std::vector<TInternerClient*>{&q});
    EXPECT_EQ(hub.clientsAlt(), std::vector<TInternerClient*>{&r});
    EXPECT_EQ(zeilenTexte(), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:2"}));

    log.wirftBei = "Trenne";
    EXPECT_THROW(hub.ClientDisconnect(r), std::runtime_error);
    EXPECT_TRUE(hub.clientsAlt().empty());
    EXPECT_EQ(zeilenTexte(), std::vector<std::string>{"10.0.0.1:1"});

    // Nobody left to send to, and the rows still balance.
    log.wirftBei.clear();
    transport.wartet.clear();
    hub.ClientDataAvailable(q, Station + "\r\n");
    EXPECT_TRUE(transport.wartet.empty());
    Alt("10.0.0.3", 3);
    EXPECT_EQ(zeilenTexte(), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.3:3"}));
    int einfuegen = 0, entfernen = 0;
    for (const auto& e : beobachter.ereignisse) {
        einfuegen += e.rfind("nachEinfuegen", 0) == 0;
        entfernen += e.rfind("nachEntfernen", 0) == 0;
    }
    EXPECT_EQ(einfuegen - entfernen, 2);
}

// A log line carries the names as they stood before its telegram.
TEST_F(Verbindung, TelegramLogLineShowsNamesFromBeforeIt)
{
    TInternerClient& c = Neu("127.0.0.1", 1234);
    beobachter.ereignisse.clear();
    hub.ClientDataAvailable(c, "ID:DTN,Devezu-Vuvu-Ravoroz\r\n" + Station + "\r\nID:X,Y\r\n");

    const std::vector<std::string> erwartet = {
        "Verbinde mit Client 127.0.0.1:1234",
        "127.0.0.1:1234|||ID:DTN,Devezu-Vuvu-Ravoroz",
        "127.0.0.1:1234|Devezu-Vuvu-Ravoroz|DTN|" + Station,
        "127.0.0.1:1234|Devezu-Vuvu-Ravoroz|DTN|ID:X,Y",
    };
    EXPECT_EQ(log.zeilen, erwartet);
    EXPECT_EQ(c.Kuerzel, "X");
    EXPECT_EQ(c.LangName, "Y");
    // Names, then the shown line end (CR LF) as the second line begins, then names again.
    EXPECT_EQ(beobachter.neuGezeichnet, 3);
}

// The old-format framing hands its telegrams on as old format.
TEST_F(Verbindung, OldFormatConnectionFramesAndRoutesAsOldFormat)
{
    TInternerClient& empfaenger = Neu("10.0.0.1", 1);
    TInternerClient& c = Alt("10.0.0.2", 2);
    hub.ClientDataAvailable(c, "4292XYDevezu-Vuvu-Ra" + Koerper + "    ABC\r\n");

    const std::vector<std::string> erwartet = {
        "Verbinde mit Client 10.0.0.1:1",
        "Verbinde mit Client 10.0.0.2:2",
        "10.0.0.2:2|||4292XYDevezu-Vuvu-Ra",
        "10.0.0.2:2|Devezu-Vuvu-Ra|Devez|" + Koerper + "    ",
        "10.0.0.2:2|Devezu-Vuvu-Ra|Devez|ABC",
    };
    EXPECT_EQ(log.zeilen, erwartet);
    EXPECT_EQ(Abholen(empfaenger), "ZLV:" + Koerper + "    \r\nZLV:ABC" + std::string(17, ' ') + "\r\n");
}

struct Rahmung {
    const char* name;
    Format format;
    std::vector<std::string> stuecke;  // one data event each
    std::vector<std::string> telegramme;
};
void PrintTo(const Rahmung& r, std::ostream* os) { *os << r.name; }

const Rahmung Rahmungen[] = {
    {"NeuTwoPieces", Format::Neu, {"ZLV:4210", "  4711420100\r\n"}, {Station}},
    {"NeuTwoLinesOneEvent", Format::Neu, {"ZLV:A\r\nZLV:B\n"}, {"ZLV:A", "ZLV:B"}},
    {"NeuEmptyLines", Format::Neu, {"\r\n\r\n\n\r"}, {}},
    {"NeuLongLineCut", Format::Neu, {Zeichen(300) + "\r\nZLV:A\r\n"}, {Zeichen(256), "ZLV:A"}},
    {"NeuExactly256", Format::Neu, {Zeichen(256) + "\n"}, {Zeichen(256)}},
    {"NeuTwentyCharsNoEnd", Format::Neu, {Zeichen(45)}, {}},
    {"NeuControlBytesDropped", Format::Neu, {"AB\tC\0D\x1F\r"s}, {"ABCD"}},
    {"NeuHighBytesKept", Format::Neu, {"\x7F\x80\xFF\n"}, {"\x7F\x80\xFF"}},
    {"AltTwentyEach", Format::Alt, {Zeichen(45)}, {Zeichen(20), Zeichen(40).substr(20)}},
    {"AltRestWaitsForMore", Format::Alt, {Zeichen(25), Zeichen(15)}, {Zeichen(20), Zeichen(25).substr(20) + Zeichen(15)}},
    {"AltShortEndedByLineEnd", Format::Alt, {"ABC\r\n"}, {"ABC"}},
    {"AltTwentyThenCrLf", Format::Alt, {Zeichen(20) + "\r\n"}, {Zeichen(20)}},
    {"AltControlBytesDontCount", Format::Alt, {"\t" + Zeichen(19) + "\0X"s}, {Zeichen(19) + "X"}},
};

class Rahmenbildung : public HubFixture, public ::testing::WithParamInterface<Rahmung> {};

TEST_P(Rahmenbildung, EachCompleteTelegramGivesOneLogLine)
{
    const Rahmung& r = GetParam();
    TInternerClient& c = hub.ClientConnect(r.format, "127.0.0.1", 1234);
    for (const auto& s : r.stuecke)
        hub.ClientDataAvailable(c, s);

    std::vector<std::string> erwartet = {"Verbinde mit Client 127.0.0.1:1234"};
    for (const auto& t : r.telegramme)
        erwartet.push_back("127.0.0.1:1234|||" + t);
    EXPECT_EQ(log.zeilen, erwartet);
}

INSTANTIATE_TEST_SUITE_P(Tabelle, Rahmenbildung, ::testing::ValuesIn(Rahmungen),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys that share a beginning are still different rows.
TEST_F(Verbindung, RowsAreKeyedByAddressAndPort)
{
    for (bool ersterGehtZuerst : {true, false}) {
        SCOPED_TRACE(ersterGehtZuerst ? "port 5000 leaves first" : "port 50001 leaves first");
        Hub h{transport, log, uhr};
        TInternerClient& c1 = h.ClientConnect(Format::Neu, "10.0.0.1", 5000);
        TInternerClient& c2 = h.ClientConnect(Format::Neu, "10.0.0.1", 50001);
        ASSERT_EQ(h.zeilen().size(), 2u);

        TInternerClient& geht = ersterGehtZuerst ? c1 : c2;
        TInternerClient& bleibt = ersterGehtZuerst ? c2 : c1;
        const std::string bleibtKey = bleibt.Schluessel;
        h.ClientDisconnect(geht);
        ASSERT_EQ(h.zeilen().size(), 1u);
        EXPECT_EQ(h.zeilen()[0].text, bleibtKey);
        EXPECT_EQ(h.zeilen()[0].client, &bleibt);
        EXPECT_EQ(h.SucheClient(bleibtKey), 0);
        EXPECT_EQ(h.SucheClient("10.0.0.1:500"), -1);
        EXPECT_EQ(h.clientsNeu(), std::vector<TInternerClient*>{&bleibt});
    }
}

// One peer address and port on both listeners: one row, which goes with either.
TEST_F(Verbindung, PeerOnBothPortsHasOneRow)
{
    for (bool neuGehtZuerst : {true, false}) {
        SCOPED_TRACE(neuGehtZuerst ? "new-format connection ends first" : "old-format connection ends first");
        FakeBeobachter b;
        log.zeilen.clear();
        Hub h{transport, log, uhr};
        h.setBeobachter(&b);
        TInternerClient& n = h.ClientConnect(Format::Neu, "10.0.0.7", 4000);
        TInternerClient& a = h.ClientConnect(Format::Alt, "10.0.0.7", 4000);
        ASSERT_EQ(h.zeilen().size(), 1u);
        EXPECT_EQ(h.zeilen()[0].client, &n);
        EXPECT_EQ(log.zeilen.size(), 2u);  // both connects are logged

        h.ClientDisconnect(neuGehtZuerst ? n : a);
        EXPECT_TRUE(h.zeilen().empty());
        // No row left for the second one: nothing removed, still logged.
        h.ClientDisconnect(neuGehtZuerst ? a : n);
        EXPECT_EQ(log.zeilen, (std::vector<std::string>{
                                  "Verbinde mit Client 10.0.0.7:4000", "Verbinde mit Client 10.0.0.7:4000",
                                  "Trenne von Client 10.0.0.7:4000, Dauer: 00:00:00",
                                  "Trenne von Client 10.0.0.7:4000, Dauer: 00:00:00"}));
        EXPECT_EQ(b.ereignisse, (std::vector<std::string>{"vorEinfuegen 0", "nachEinfuegen", "vorEntfernen 0",
                                                          "nachEntfernen"}));
        EXPECT_EQ(h.anzahl(), 0u);
    }
}

TEST_F(Verbindung, DisconnectRemovesTheRightRowAndReportsIt)
{
    TInternerClient& c1 = Neu("10.0.0.1", 1);
    TInternerClient& c2 = Alt("10.0.0.2", 2);
    TInternerClient& c3 = Neu("10.0.0.3", 3);
    beobachter.ereignisse.clear();
    hub.ClientDisconnect(c2);
    EXPECT_EQ(zeilenTexte(), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.3:3"}));
    EXPECT_EQ(beobachter.ereignisse, (std::vector<std::string>{"vorEntfernen 1", "nachEntfernen"}));
    EXPECT_TRUE(hub.clientsAlt().empty());

    // The released client is no longer a receiver.
    hub.ClientDataAvailable(c1, Station + "\r\n");
    EXPECT_EQ(Abholen(c3), Station + "\r\n");
}

TEST_F(Verbindung, DisconnectLogsDurationDaysDroppedFractionsCut)
{
    const struct {
        std::int64_t ms;
        const char* dauer;
    } faelle[] = {
        {0, "00:00:00"},
        {999, "00:00:00"},
        {59'999, "00:00:59"},
        {(1 * 3600 + 2 * 60 + 3) * 1000 + 900, "01:02:03"},
        {86'400'000 - 1, "23:59:59"},
        {86'400'000, "00:00:00"},
        {(25 * 3600 + 3 * 60) * 1000, "01:03:00"},
        {(100LL * 86400 + 10 * 3600 + 5) * 1000, "10:00:05"},
        {-5'000, "00:00:00"},  // the clock was set back
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.ms);
        uhr.jetzt = 1'700'000'000'000;
        TInternerClient& c = Neu("127.0.0.1", 1234);
        uhr.jetzt += f.ms;
        hub.ClientDisconnect(c);
        EXPECT_EQ(log.zeilen.back(), std::string("Trenne von Client 127.0.0.1:1234, Dauer: ") + f.dauer);
    }
}

// A telegram that had not ended when the connection ended is lost.
TEST_F(Verbindung, UnfinishedTelegramIsDroppedAtDisconnect)
{
    TInternerClient& empfaenger = Neu("10.0.0.1", 1);
    TInternerClient& n = Neu("10.0.0.2", 2);
    TInternerClient& a = Alt("10.0.0.3", 3);
    hub.ClientDataAvailable(n, Station);
    hub.ClientDataAvailable(a, Zeichen(19));
    hub.ClientBeendet(n);
    hub.ClientBeendet(a);
    hub.ClientDisconnect(n);
    hub.ClientDisconnect(a);

    EXPECT_EQ(Abholen(empfaenger), "");
    ASSERT_EQ(log.zeilen.size(), 5u);
    for (const auto& z : log.zeilen)
        EXPECT_EQ(z.find('|'), std::string::npos) << z;
}

// Step by step: (bytes of one event, shown line end afterwards, repaints so far).
TEST_F(Verbindung, ShownLineEndTakenOverWhenTheNextTelegramBegins)
{
    const struct {
        std::string daten;
        std::string anzeige;
        int neuGezeichnet;
    } schritte[] = {
        {"ZLV:A\r\n", "", 0},
        {"ZLV:B", "\r\n", 1},
        {"\r\nZLV:C\r\n", "\r\n", 1},  // unchanged: no repaint
        {"\r\nZLV:D\n", "\r\n\r\n", 2},
        {"E\n", "\n", 3},
        {"\n\n\n", "\n", 3},  // line ends alone change nothing shown
        {"F\r", "\n\n\n\n", 4},
    };
    TInternerClient& c = Neu();
    beobachter.neuGezeichnet = 0;
    for (const auto& s : schritte) {
        SCOPED_TRACE(testing::PrintToString(s.daten));
        hub.ClientDataAvailable(c, s.daten);
        EXPECT_EQ(c.ZeilenEndeAnzeige, s.anzeige);
        EXPECT_EQ(beobachter.neuGezeichnet, s.neuGezeichnet);
    }
}

TEST_F(Verbindung, OldFormatLineEndShownOnlyWhenOneWasSent)
{
    TInternerClient& bare = Alt("10.0.0.1", 1);
    TInternerClient& mitEnde = Alt("10.0.0.2", 2);
    for (int i = 0; i < 3; ++i) {
        hub.ClientDataAvailable(bare, Zeichen(20));
        hub.ClientDataAvailable(mitEnde, Zeichen(20) + "\r\n");
    }
    EXPECT_EQ(bare.ZeilenEndeAnzeige, "");
    EXPECT_EQ(mitEnde.ZeilenEndeAnzeige, "\r\n");
    EXPECT_EQ(beobachter.neuGezeichnet, 1);
}

// A flood of empty lines must not grow memory.
TEST_F(Verbindung, LineEndsBetweenTelegramsAreBounded)
{
    TInternerClient& c = Neu();
    hub.ClientDataAvailable(c, "ZLV:A\n" + std::string(1000, '\n') + "B\n");
    EXPECT_EQ(c.ZeilenEndeAnzeige, std::string(64, '\n'));
    EXPECT_EQ(log.zeilen.back(), "127.0.0.1:1234|||B");
}

class Ausgang : public HubFixture {};

TEST_F(Ausgang, TransportToldOnlyWhenQueueStopsBeingEmpty)
{
    TInternerClient& q = Neu("10.0.0.1", 1);
    TInternerClient& r = Neu("10.0.0.2", 2);
    hub.ClientDataAvailable(q, "ZLV:A\r\nZLV:B\r\n");
    EXPECT_EQ(transport.wartet, std::vector<TInternerClient*>{&r});

    r.geschrieben(3);  // a partial write keeps the rest in order
    hub.ClientDataAvailable(q, "ZLV:C\r\n");
    EXPECT_EQ(transport.wartet.size(), 1u);
    EXPECT_EQ(Abholen(r), ":A\r\nZLV:B\r\nZLV:C\r\n");

    hub.ClientDataAvailable(q, "ZLV:D\r\n");
    EXPECT_EQ(transport.wartet, (std::vector<TInternerClient*>{&r, &r}));
    EXPECT_EQ(Abholen(r), "ZLV:D\r\n");
}

TEST_F(Ausgang, LongQueueDrainedInPiecesKeepsItsBytes)
{
    TInternerClient& r = Neu();
    const std::string gross = Zeichen(200'000);
    hub.SendStr(r, gross);
    std::size_t weg = 0;
    for (std::size_t n : {70'000u, 70'000u, 1u, 30'000u}) {
        r.geschrieben(n);
        weg += n;
        ASSERT_EQ(r.wartend(), gross.size() - weg);
        ASSERT_EQ(r.Ausgang.substr(r.AusgangPos), gross.substr(weg));
    }
    hub.SendStr(r, "tail");
    EXPECT_EQ(Abholen(r), gross.substr(weg) + "tail");
    EXPECT_EQ(r.wartend(), 0u);
    EXPECT_EQ(transport.wartet.size(), 1u);
}

// A receiver that never reads is cut off; everyone else carries on.
TEST_F(Ausgang, ReceiverOverLimitIsAbortedOnce)
{
    TInternerClient& q = Neu("10.0.0.1", 1);
    TInternerClient& vorher = Neu("10.0.0.2", 2);
    TInternerClient& steht = Neu("10.0.0.3", 3);
    TInternerClient& nachher = Alt("10.0.0.4", 4);
    const std::string zeile = Station + "\r\n";

    // Fill up to exactly the limit: still fine.
    hub.SendStr(steht, std::string(Hub::MaxAusgang - zeile.size(), 'x'));
    hub.ClientDataAvailable(q, zeile);
    EXPECT_EQ(steht.wartend(), Hub::MaxAusgang);
    EXPECT_TRUE(transport.abgebrochen.empty());

    // One more telegram passes it.
    log.zeilen.clear();
    hub.ClientDataAvailable(q, zeile + zeile + zeile);
    EXPECT_EQ(transport.abgebrochen, std::vector<TInternerClient*>{&steht});
    EXPECT_TRUE(steht.Beendet);
    EXPECT_EQ(steht.wartend(), 0u);
    ASSERT_EQ(log.zeilen.size(), 4u);
    EXPECT_EQ(log.zeilen[0], "10.0.0.1:1|||" + Station);
    EXPECT_EQ(log.zeilen[1], "Client-Ausnahmefehler: ESocketException: more than 32 MiB waiting for 10.0.0.3:3, "
                             "which does not read; connection aborted");

    EXPECT_FALSE(q.Beendet);
    EXPECT_EQ(Abholen(q), "");
    std::string vier;
    for (int i = 0; i < 4; ++i)
        vier += zeile;
    EXPECT_EQ(Abholen(vorher), vier);
    std::string vierAlt;
    for (int i = 0; i < 4; ++i)
        vierAlt += Koerper + "    \r\n";
    EXPECT_EQ(Abholen(nachher), vierAlt);
    EXPECT_EQ(std::count(transport.wartet.begin(), transport.wartet.end(), &steht), 1);

    // The hub has ended it itself; the adapter only releases it later.
    hub.ClientDisconnect(steht);
    EXPECT_EQ(zeilenTexte(), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:2", "10.0.0.4:4"}));
    EXPECT_EQ(log.zeilen.back().rfind("Trenne von Client 10.0.0.3:3, Dauer: ", 0), 0u);
    EXPECT_EQ(transport.abgebrochen.size(), 1u);
}

// Ended but not yet released: still listed, sends to it vanish quietly.
TEST_F(Ausgang, EndedClientStillListedGetsNothing)
{
    TInternerClient& q = Neu("10.0.0.1", 1);
    TInternerClient& n = Neu("10.0.0.2", 2);
    TInternerClient& weg = Neu("10.0.0.3", 3);
    TInternerClient& a = Alt("10.0.0.4", 4);
    TInternerClient& wegAlt = Alt("10.0.0.5", 5);
    hub.ClientBeendet(weg);
    hub.ClientBeendet(wegAlt);
    log.zeilen.clear();
    transport.wartet.clear();

    hub.ClientDataAvailable(q, Station + "\r\nUHR:12:34:56\r\nPING:\r\n");

    EXPECT_EQ(Abholen(n), Station + "\r\nUHR:12:34:56\r\n");
    EXPECT_EQ(Abholen(a), Koerper + "    \r\n999112:34:56        \r\n");
    EXPECT_EQ(Abholen(q), "PONG:\r\n");
    EXPECT_EQ(weg.wartend(), 0u);
    EXPECT_EQ(wegAlt.wartend(), 0u);
    EXPECT_EQ(transport.wartet, (std::vector<TInternerClient*>{&n, &a, &q}));
    EXPECT_TRUE(transport.abgebrochen.empty());
    EXPECT_EQ(log.zeilen.size(), 3u);  // the three telegrams, no failure
    EXPECT_EQ(hub.clientsNeu().size(), 3u);
    EXPECT_EQ(hub.zeilen().size(), 5u);
}

// Sending to a client failed for good (it reset): what it sent is still
// framed, logged and passed on, but nothing is queued for it any more.
TEST_F(Ausgang, OutputLostClientIsStillReadButGetsNothing)
{
    TInternerClient& q = Neu("10.0.0.1", 1);
    TInternerClient& n = Neu("10.0.0.2", 2);
    TInternerClient& a = Alt("10.0.0.3", 3);
    hub.ClientDataAvailable(n, Station + "\r\n");
    EXPECT_NE(q.wartend(), 0u);

    hub.AusgangBeendet(q);
    EXPECT_TRUE(q.AusgangZu);
    EXPECT_FALSE(q.Beendet);
    EXPECT_EQ(q.wartend(), 0u);
    EXPECT_EQ(q.Ausgang.capacity(), std::string().capacity());  // memory given back
    log.zeilen.clear();
    transport.wartet.clear();

    hub.ClientDataAvailable(q, "PING:\r\nUHR:12:34:56\r\nZLV:0101");
    hub.ClientDataAvailable(q, "  4711420100\r\n");
    hub.ClientDataAvailable(n, Station + "\r\n");

    EXPECT_EQ(log.zeilen, (std::vector<std::string>{"10.0.0.1:1|||PING:", "10.0.0.1:1|||UHR:12:34:56",
                                                    "10.0.0.1:1|||ZLV:0101  4711420100", "10.0.0.2:2|||" + Station}));
    EXPECT_EQ(q.wartend(), 0u);
    EXPECT_EQ(Abholen(n), "UHR:12:34:56\r\nZLV:0101  4711420100\r\n");
    EXPECT_EQ(Abholen(a), Koerper + "    \r\n999112:34:56        \r\n0101  4711420100    \r\n" + Koerper + "    \r\n");
    EXPECT_EQ(transport.wartet, std::vector<TInternerClient*>{&n});
    EXPECT_TRUE(transport.abgebrochen.empty());

    // The adapter ends it once reading reports the end.
    hub.ClientBeendet(q);
    hub.ClientDisconnect(q);
    EXPECT_EQ(log.zeilen.back().rfind("Trenne von Client 10.0.0.1:1, Dauer: ", 0), 0u);
    EXPECT_EQ(zeilenTexte(), (std::vector<std::string>{"10.0.0.2:2", "10.0.0.3:3"}));
}

// A queue filled to the limit in telegram-sized pieces while the adapter
// writes some of it now and then keeps every byte in order, and its room
// never goes much past the limit (doubling would reach 64 MiB).
TEST_F(Ausgang, QueueRoomStaysNearTheLimit)
{
    // Byte x of the stream, not periodic, so a shifted or repeated piece shows.
    const auto byteBei = [](std::size_t x) {
        return static_cast<char>('!' + (static_cast<std::uint32_t>(x * 2654435761u) >> 26));
    };
    const auto stueck = [&](std::size_t ab, std::size_t n) {
        std::string s(n, ' ');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = byteBei(ab + i);
        return s;
    };
    const struct {
        std::size_t groesse;   // bytes per SendStr
        std::size_t schreiben; // the adapter writes this much per round near the limit
    } faelle[] = {{7, 300'000}, {22, 256 * 1024}, {258, 1'000'000}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.groesse);
        TInternerClient& r = Neu("10.0.0.9", static_cast<std::uint16_t>(f.groesse));
        std::size_t gesendet = 0, geschrieben = 0, groesstePlatz = 0;
        const auto senden = [&](std::size_t bis) {
            while (r.wartend() + f.groesse <= bis) {
                hub.SendStr(r, stueck(gesendet, f.groesse));
                gesendet += f.groesse;
                groesstePlatz = std::max(groesstePlatz, r.Ausgang.capacity());
            }
        };
        const auto schreiben = [&](std::size_t n) {
            ASSERT_EQ(r.Ausgang.substr(r.AusgangPos, n), stueck(geschrieben, n));
            r.geschrieben(n);
            geschrieben += n;
        };
        // Up to 1 MiB below the limit at once, then rounds that write a piece
        // and queue a little more, until the queue is full.
        senden(Hub::MaxAusgang - (1u << 20));
        while (r.wartend() + f.groesse <= Hub::MaxAusgang) {
            schreiben(f.schreiben);
            senden(std::min(Hub::MaxAusgang, r.wartend() + f.schreiben + 16 * 1024));
        }
        EXPECT_LE(groesstePlatz, Hub::MaxAusgangPlatz);
        EXPECT_EQ(r.wartend(), gesendet - geschrieben);
        schreiben(r.wartend());
        EXPECT_TRUE(transport.abgebrochen.empty());
        hub.ClientBeendet(r);
        hub.ClientDisconnect(r);
    }
}

TEST_F(Verbindung, FailureLines)
{
    hub.ClientBgException("ESocketException", "Connection reset by peer");
    hub.ServerBgException("ESocketException", "Too many open files");
    EXPECT_EQ(log.zeilen, (std::vector<std::string>{"Client-Ausnahmefehler: ESocketException: Connection reset by peer",
                                                    "Server-Ausnahmefehler: ESocketException: Too many open files"}));
}

TEST(ZeileFuerAusgabe, ControlBytesEscapedAllOthersCopied)
{
    std::string alle;
    for (int b = 0; b < 256; ++b)
        alle += static_cast<char>(b);
    const std::string steuer =
        "\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0A\\x0B\\x0C\\x0D\\x0E\\x0F"
        "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1A\\x1B\\x1C\\x1D\\x1E\\x1F";

    const struct {
        std::string zeile;
        std::string aus;
    } faelle[] = {
        {"", "\n"},
        {"127.0.0.1:1234|||" + Station, "127.0.0.1:1234|||" + Station + "\n"},
        {"A\rB\n", "A\\x0DB\\x0A\n"},
        {"\x7F\x80\xFF", "\x7F\x80\xFF\n"},
        {alle, steuer + alle.substr(32) + "\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(testing::PrintToString(f.zeile));
        std::string aus = "vorher\n";  // appends, never replaces
        ZeileFuerAusgabe(aus, f.zeile);
        EXPECT_EQ(aus, "vorher\n" + f.aus);
    }
}

}  // namespace
}  // namespace velmaro::test
