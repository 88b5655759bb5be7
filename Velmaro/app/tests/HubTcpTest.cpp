// The running hub over TCP: exact bytes between old- and new-format clients,
// the log lines on standard output, and connections that misbehave.
#include "Velmaro/app/tests/Hilfen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

using namespace hubtest;

namespace {

constexpr auto npos = std::string::npos;

// Connects a client and waits until the hub has logged its connect, so that
// it is a receiver from then on.
std::unique_ptr<Tcp> verbinde(Hub& hub, std::uint16_t port, int empfangsPuffer = 0)
{
    auto c = std::make_unique<Tcp>(port, empfangsPuffer);
    if (warteZeile(hub.out, "Verbinde mit Client " + c->schluessel()) == npos)
        throw std::runtime_error("no connect line for " + c->schluessel());
    return c;
}

std::size_t zaehle(const std::string& text, std::string_view nadel)
{
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find(nadel, p)) != npos; p += nadel.size())
        ++n;
    return n;
}

// How many lines of the log are exactly `zeile`.
std::size_t zaehleZeilen(const std::string& text, std::string_view zeile)
{
    const auto alle = zeilen(text);
    return static_cast<std::size_t>(std::count(alle.begin(), alle.end(), zeile));
}

std::string lineMitLaenge(std::size_t i, std::size_t laenge)
{
    std::string s = "ZLV:" + std::to_string(i) + ' ';
    s.resize(laenge - 2, 'x');
    return s + "\r\n";
}

}  // namespace

// The telegrams go through one fixed set of clients, in order: N1 and N2 on
// the new-format port, A1 and A2 on the old one. After each telegram a probe
// from P reaches all four, so every receiver's bytes must be exactly what the
// telegram gave it followed by the probe: nothing more, nothing less.
TEST(HubTcp, TelegrammeZwischenAltemUndNeuemFormat)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    auto n1 = verbinde(hub, PortNeu);
    auto n2 = verbinde(hub, PortNeu);
    auto a1 = verbinde(hub, PortAlt);
    auto a2 = verbinde(hub, PortAlt);
    auto p = verbinde(hub, PortNeu);
    const std::string probe = "ZLV:PROBE 000001420100", probeNeu = probe + "\r\n",
                      probeAlt = "PROBE 000001420100  \r\n";

    enum Wer { N1, N2, A1, A2 };
    Tcp* client[] = {n1.get(), n2.get(), a1.get(), a2.get()};
    struct Fall {
        const char* was;
        Wer quelle;
        std::string senden;
        std::string namen;          // "|LangName|Kuerzel|" in the log line
        std::string telegramm;      // as logged
        std::string erhalten[4];    // what N1, N2, A1, A2 get
    };
    const std::string zlvAlt = "0101  4711420100    ";
    const Fall faelle[] = {
        {"ZLV new to all", N1, "ZLV:0101  4711420100\r\n", "|||", "ZLV:0101  4711420100",
         {"", "ZLV:0101  4711420100\r\n", zlvAlt + "\r\n", zlvAlt + "\r\n"}},
        {"ZLV old to all", A1, "0101  4712420200    ", "|||", "0101  4712420200    ",
         {"ZLV:0101  4712420200    \r\n", "ZLV:0101  4712420200    \r\n", "", "0101  4712420200    \r\n"}},
        {"short old telegram ended by CR LF", A2, "ABC\r\n", "|||", "ABC",
         {"ZLV:ABC                 \r\n", "ZLV:ABC                 \r\n", "ABC                 \r\n", ""}},
        {"long ZLV value cut for old", N2, "ZLV:" + std::string(30, '7') + "\r\n", "|||",
         "ZLV:" + std::string(30, '7'),
         {"ZLV:" + std::string(30, '7') + "\r\n", "", std::string(20, '7') + "\r\n",
          std::string(20, '7') + "\r\n"}},
        {"UHR new read by position", N1, "UHR:1:5:30\r\n", "|||", "UHR:1:5:30",
         {"", "UHR:10:03:00\r\n", "999110:03:00        \r\n", "999110:03:00        \r\n"}},
        {"clock old with letters", A1, "9991a2:3x:56        ", "|||", "9991a2:3x:56        ",
         {"UHR:02:30:56\r\n", "UHR:02:30:56\r\n", "", "9991a2:3x:56        \r\n"}},
        {"PING answered to the sender only", N2, "PING:\r\n", "|||", "PING:", {"", "PONG:\r\n", "", ""}},
        {"unknown key dropped", N1, "XYZ:1\r\n", "|||", "XYZ:1", {"", "", "", ""}},
        {"ID new not passed on", N1, "ID:DTN,Devezu-Vuvu-Ravoroz\r\n", "|||", "ID:DTN,Devezu-Vuvu-Ravoroz",
         {"", "", "", ""}},
        {"names of N1 in its log lines", N1, "ZLV:X\r\n", "|Devezu-Vuvu-Ravoroz|DTN|", "ZLV:X",
         {"", "ZLV:X\r\n", "X                   \r\n", "X                   \r\n"}},
        {"ID old not passed on", A2, "0192  Stellwerk Ost ", "|||", "0192  Stellwerk Ost ", {"", "", "", ""}},
        {"names of A2 in its log lines", A2, "0101  4713420100\n", "|Stellwerk Ost|Stell|", "0101  4713420100",
         {"ZLV:0101  4713420100    \r\n", "ZLV:0101  4713420100    \r\n", "0101  4713420100    \r\n", ""}},
    };

    std::size_t ab = hub.out.groesse();
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        client[f.quelle]->sende(f.senden);
        // The probe goes only once the telegram is handled: two connections
        // have no order among each other.
        const std::size_t z = warteZeile(hub.out, client[f.quelle]->schluessel() + f.namen + f.telegramm, ab);
        ASSERT_NE(z, npos);
        p->sende(probeNeu);
        for (int i = 0; i < 4; ++i) {
            const std::string soll = f.erhalten[i] + (i < 2 ? probeNeu : probeAlt);
            EXPECT_EQ(client[i]->lese(soll.size()), soll) << "receiver " << i;
        }
        ab = warteZeile(hub.out, p->schluessel() + "|||" + probe, z);
        ASSERT_NE(ab, npos);
    }

    const std::string weg = n2->schluessel();
    n2->schliessen();
    EXPECT_NE(warteZeile(hub.out, "Trenne von Client " + weg + ", Dauer: 00:00:00", ab), npos);
}

TEST(HubTcp, NichtsBeimAnnehmen)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    // A greeting would come before the answer.
    auto neu = verbinde(hub, PortNeu);
    neu->sende("PING:x\r\n");
    EXPECT_EQ(neu->lese(7), "PONG:\r\n");
    auto alt = verbinde(hub, PortAlt);
    auto quelle = verbinde(hub, PortNeu);
    quelle->sende("ZLV:1\r\n");
    EXPECT_EQ(alt->lese(22), "1                   \r\n");
    EXPECT_EQ(neu->lese(7), "ZLV:1\r\n");
}

// A text as the log writes it: the backslash and bytes 0x7F-0x9F as \xHH
// (control bytes never reach a telegram).
static std::string asLogged(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(b));
        out += b == '\\' || (b >= 0x7F && b <= 0x9F) ? std::string(hex) : std::string(1, c);
    }
    return out;
}

// Every byte value as input: control bytes are dropped, 32-255 pass raw into
// telegrams; the log escapes the backslash and bytes 0x7F-0x9F.
TEST(HubTcp, AlleBytewerte)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    auto neuQ = verbinde(hub, PortNeu);
    auto altQ = verbinde(hub, PortAlt);
    auto neuE = verbinde(hub, PortNeu);
    auto altE = verbinde(hub, PortAlt);

    std::string alle, zeichen;
    for (int b = 0; b < 256; ++b) {
        if (b != 10 && b != 13)
            alle += static_cast<char>(b);
        if (b >= 32)
            zeichen += static_cast<char>(b);
    }
    ASSERT_EQ(zeichen.size(), 224u);

    // New format: one line, kept whole (228 characters are under 256).
    neuQ->sende("ZLV:" + alle + "\r\n");
    EXPECT_EQ(neuE->lese(4 + 224 + 2), "ZLV:" + zeichen + "\r\n");
    EXPECT_EQ(altE->lese(22), zeichen.substr(0, 20) + "\r\n");
    EXPECT_EQ(altQ->lese(22), zeichen.substr(0, 20) + "\r\n");
    std::size_t ab = warteZeile(hub.out, neuQ->schluessel() + "|||ZLV:" + asLogged(zeichen));
    ASSERT_NE(ab, npos);

    // Old format: every 20 telegram characters make a telegram; 4 wait.
    altQ->sende(alle);
    std::string sollNeu, sollAlt;
    for (std::size_t i = 0; i + 20 <= zeichen.size(); i += 20) {
        sollNeu += "ZLV:" + zeichen.substr(i, 20) + "\r\n";
        sollAlt += zeichen.substr(i, 20) + "\r\n";
        ab = warteZeile(hub.out, altQ->schluessel() + "|||" + asLogged(zeichen.substr(i, 20)), ab);
        ASSERT_NE(ab, npos) << i;
    }
    EXPECT_EQ(neuE->lese(sollNeu.size()), sollNeu);
    EXPECT_EQ(neuQ->lese(sollNeu.size()), sollNeu);
    EXPECT_EQ(altE->lese(sollAlt.size()), sollAlt);
    altQ->sende("\r");
    const std::string rest = zeichen.substr(220) + std::string(16, ' ');
    EXPECT_EQ(altE->lese(22), rest + "\r\n");
    EXPECT_EQ(neuE->lese(26), "ZLV:" + rest + "\r\n");
}

// A connection reset in the middle of a telegram loses that telegram only;
// its complete telegrams before it have gone out, and the hub serves on.
TEST(HubTcp, ZuruecksetzenMittenImTelegramm)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    auto empf = verbinde(hub, PortNeu);
    auto weiter = verbinde(hub, PortNeu);
    struct Fall {
        std::uint16_t port;
        std::string senden;
        std::string telegramm;  // logged and passed on
    } const faelle[] = {
        {PortNeu, "ZLV:ganz\r\nZLV:halb", "ZLV:ganz"},
        {PortAlt, "01234567890123456789012", "ZLV:01234567890123456789"},
    };
    std::size_t ab = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.senden);
        auto q = verbinde(hub, f.port);
        const std::string key = q->schluessel();
        q->sende(f.senden);
        EXPECT_EQ(empf->lese(f.telegramm.size() + 2), f.telegramm + "\r\n");
        EXPECT_EQ(weiter->lese(f.telegramm.size() + 2), f.telegramm + "\r\n");
        ab = warteZeile(hub.out, key + "|||" + f.telegramm.substr(f.port == PortAlt ? 4 : 0), ab);
        ASSERT_NE(ab, npos);
        q->zuruecksetzen();
        ab = warteZeile(hub.out, "Trenne von Client " + key + ", Dauer: 00:00:00", ab);
        ASSERT_NE(ab, npos);
        // The next bytes are the next telegram: nothing of the broken one came.
        weiter->sende("ZLV:danach\r\n");
        EXPECT_EQ(empf->lese(12), "ZLV:danach\r\n");
    }

    // Receivers reset while a sender floods: the sender stays and the
    // remaining receiver gets everything.
    auto quelle = verbinde(hub, PortNeu);
    const std::size_t vorOpfer = hub.out.groesse();  // earlier clients may have had the same keys
    std::vector<std::unique_ptr<Tcp>> opfer;
    for (int i = 0; i < 20; ++i)
        opfer.push_back(verbinde(hub, i % 2 ? PortAlt : PortNeu));
    std::string soll;
    for (int i = 0; i < 2000; ++i) {
        const std::string z = "ZLV:" + std::to_string(i) + "\r\n";
        soll += z;
        quelle->sende(z);
        if (i % 100 == 50)
            opfer[static_cast<std::size_t>(i / 100)]->zuruecksetzen();
    }
    EXPECT_TRUE(empf->lese(soll.size(), 10s) == soll);
    EXPECT_TRUE(weiter->lese(soll.size(), 10s) == soll);
    quelle->sende("PING:\r\n");
    EXPECT_EQ(quelle->lese(7), "PONG:\r\n");
    // Each reset receiver ends once, also when sending to it saw the reset first.
    // Connections to the two ports may share a local port, and so a key.
    std::map<std::string, std::size_t> proKey;
    for (const auto& o : opfer) {
        ++proKey[o->schluessel()];
        EXPECT_NE(hub.out.warteAuf("\nTrenne von Client " + o->schluessel() + ", ", vorOpfer, 10s), npos);
    }
    const std::string out = hub.out.text();
    for (const auto& [key, anzahl] : proKey)
        EXPECT_EQ(zaehle(out.substr(vorOpfer), "\nTrenne von Client " + key + ", "), anzahl) << key;
    EXPECT_EQ(zaehle(out, "Trenne von Client " + quelle->schluessel()), 0u);
    EXPECT_EQ(zaehle(out, "Ausnahmefehler"), 0u);
}

// Clients that send their last telegram and reset at once, while the hub has
// output queued for them, lose nothing: every telegram is framed, logged and
// passed on, and every connection ends once.
TEST(HubTcp, LetzteTelegrammeVorDemZuruecksetzenGehenNichtVerloren)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    auto empf = verbinde(hub, PortNeu);
    auto verkehr = verbinde(hub, PortNeu);

    struct Action {
        std::uint16_t port;
        std::string vorsatz;  // in front of the body, sent and logged
        std::size_t breite;   // the body as a new-format receiver gets it, filled to this
    } const arten[] = {{PortNeu, "ZLV:", 0}, {PortAlt, "", 20}};
    constexpr int anzahl = 200;
    struct Client {
        std::unique_ptr<Tcp> tcp;
        std::string key, senden, logZeile, erhalten;
    };
    std::vector<Client> clients;
    for (int i = 0; i < anzahl; ++i) {
        const Action& a = arten[i % 2];
        Client c{verbinde(hub, a.port), {}, {}, {}, {}};
        char nr[8];
        std::snprintf(nr, sizeof nr, "L%04d", i);
        std::string koerper = nr;
        c.key = c.tcp->schluessel();
        c.senden = a.vorsatz + koerper + "\r\n";
        c.logZeile = c.key + "|||" + a.vorsatz + koerper;
        if (koerper.size() < a.breite)
            koerper.resize(a.breite, ' ');
        c.erhalten = "ZLV:" + koerper + "\r\n";
        clients.push_back(std::move(c));
    }

    const std::string v = "ZLV:v\r\n";
    std::string stoss;
    for (int i = 0; i < 20; ++i)
        stoss += v;
    std::size_t soll = 0;
    for (Client& c : clients) {
        verkehr->sende(stoss);  // queued to every client, this one included
        c.tcp->sende(c.senden);
        c.tcp->zuruecksetzen();
        soll += stoss.size() + c.erhalten.size();
    }
    ASSERT_TRUE(hub.out.warte([](const std::string& t) { return zaehle(t, "\nTrenne von Client ") >= anzahl; }, 30s))
        << zaehle(hub.out.text(), "\nTrenne von Client ");

    // All of them are handled; what empf gets ends with this.
    const std::string ende = "ZLV:ENDE\r\n";
    verkehr->sende(ende);
    soll += ende.size();
    const std::string bekommen = empf->lese(soll, 20s);
    EXPECT_EQ(bekommen.size(), soll);
    EXPECT_EQ(zaehle(bekommen, v), anzahl * 20u);
    const std::string out = "\n" + hub.out.text();
    const auto logZeilen = zeilen(out);
    // Connections to the two ports may share a local port, and so a key.
    std::map<std::string, std::size_t> proKey;
    for (const Client& c : clients)
        ++proKey[c.key];
    int verloren = 0;
    for (const Client& c : clients) {
        SCOPED_TRACE(c.logZeile);
        const auto n = std::count(logZeilen.begin(), logZeilen.end(), c.logZeile);
        verloren += n == 0;
        EXPECT_EQ(n, 1);
        EXPECT_EQ(zaehle(bekommen, c.erhalten), 1u);
        EXPECT_EQ(zaehle(out, "\nTrenne von Client " + c.key + ", "), proKey[c.key]);
    }
    EXPECT_EQ(verloren, 0);
    EXPECT_EQ(zaehle(out, "Ausnahmefehler"), 0u);
}

// A client queues more PINGs at a stopped hub than one read takes, then
// resets. The answers can no longer go out, yet every PING is framed and
// logged before the connection ends.
TEST(HubTcp, AngehaltenerHubRahmtAllesVorDemZuruecksetzen)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    auto c = verbinde(hub, PortNeu);
    const std::string key = c->schluessel();
    // Above the hub's 64 KiB per read, within what its kernel takes unread.
    const std::size_t pings = 96 * 1024 / 7;
    std::string alle;
    for (std::size_t i = 0; i < pings; ++i)
        alle += "PING:\r\n";

    hub.signal(SIGSTOP);
    c->sende(alle);
    const bool genommen = c->warteBestaetigt(10s);
    c->zuruecksetzen();
    hub.signal(SIGCONT);
    ASSERT_TRUE(genommen) << "the stopped hub's kernel did not take all PINGs";

    ASSERT_NE(hub.out.warteAuf("\nTrenne von Client " + key + ", ", 0, 20s), npos);
    const std::string out = hub.out.text();
    EXPECT_EQ(zaehleZeilen(out, key + "|||PING:"), pings);
    EXPECT_EQ(zaehle(out, "\nTrenne von Client " + key + ", "), 1u);
    EXPECT_EQ(zaehle(out, "Ausnahmefehler"), 0u);

    auto weiter = verbinde(hub, PortNeu);
    weiter->sende("PING:\r\n");
    EXPECT_EQ(weiter->lese(7), "PONG:\r\n");
}

TEST(HubTcp, TausendVerbindungenKommenUndGehen)
{
    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    std::vector<std::string> schluessel;
    // In waves of 100 open at once, alternating the ports.
    for (int welle = 0; welle < 10; ++welle) {
        std::vector<std::unique_ptr<Tcp>> offen;
        for (int i = 0; i < 100; ++i) {
            offen.push_back(std::make_unique<Tcp>(i % 2 ? PortAlt : PortNeu));
            schluessel.push_back(offen.back()->schluessel());
        }
    }
    ASSERT_TRUE(hub.out.warte([](const std::string& t) { return zaehle(t, "\nTrenne von Client ") >= 1000; }, 30s))
        << zaehle(hub.out.text(), "Trenne von Client ");
    const std::string out = "\n" + hub.out.text();
    for (const std::string& k : schluessel) {
        const std::size_t v = out.find("\nVerbinde mit Client " + k + "\n");
        ASSERT_NE(v, npos) << k;
        const std::size_t t = out.find("\nTrenne von Client " + k + ", Dauer: 00:00:0", v);
        ASSERT_NE(t, npos) << k;
    }
    EXPECT_EQ(zaehle(out, "\nVerbinde mit Client "), 1000u);
    EXPECT_EQ(zaehle(out, "\nTrenne von Client "), 1000u);

    auto a = verbinde(hub, PortNeu);
    auto b = verbinde(hub, PortAlt);
    a->sende("ZLV:noch da\r\n");
    EXPECT_EQ(b->lese(22), "noch da             \r\n");
}

// A receiver that stops reading holds up nobody: the others get every byte
// while the hub keeps its share queued, and it gets everything, in order,
// once it reads again. The amount is beyond what the kernel buffers take.
TEST(HubTcp, LangsamerEmpfaengerHaeltNiemandenAuf)
{
    long wmemMax = 4 << 20;
    {
        std::ifstream f("/proc/sys/net/ipv4/tcp_wmem");
        long a, b;
        f >> a >> b >> wmemMax;
    }
    const std::size_t menge = std::min<std::size_t>(2 * static_cast<std::size_t>(wmemMax) + (1 << 20), 24u << 20);

    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    auto steht = verbinde(hub, PortNeu, 4096);
    auto liest = verbinde(hub, PortNeu);
    auto quelle = verbinde(hub, PortNeu);

    std::string soll;
    for (std::size_t i = 0; soll.size() < menge; ++i)
        soll += lineMitLaenge(i, 258);
    std::string bekommen;
    std::thread leser([&] { bekommen = liest->lese(soll.size(), 60s); });
    quelle->sende(soll);
    leser.join();
    EXPECT_TRUE(bekommen == soll) << bekommen.size() << " of " << soll.size() << " bytes";
    EXPECT_TRUE(steht->lese(soll.size(), 60s) == soll);
    EXPECT_EQ(zaehle(hub.out.text(), "Ausnahmefehler"), 0u);
}

// Past 32 MiB waiting for one receiver the hub aborts that receiver alone.
TEST(HubTcp, UeberlaufBeendetNurDenSaeumigen)
{
    long wmemMax = 4 << 20;
    {
        std::ifstream f("/proc/sys/net/ipv4/tcp_wmem");
        long a, b;
        f >> a >> b >> wmemMax;
    }
    const std::size_t menge = (32u << 20) + 2 * static_cast<std::size_t>(wmemMax) + (1 << 20);

    Hub hub;
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    auto steht = verbinde(hub, PortNeu, 4096);
    auto liest = verbinde(hub, PortNeu);
    auto altLiest = verbinde(hub, PortAlt);
    auto quelle = verbinde(hub, PortNeu);

    std::string soll, sollAlt;
    for (std::size_t i = 0; soll.size() < menge; ++i) {
        soll += lineMitLaenge(i, 258);
        sollAlt += soll.substr(soll.size() - 254, 20) + "\r\n";
    }
    std::string bekommen, bekommenAlt;
    std::thread leser([&] { bekommen = liest->lese(soll.size(), 90s); });
    std::thread leserAlt([&] { bekommenAlt = altLiest->lese(sollAlt.size(), 90s); });
    quelle->sende(soll);
    leser.join();
    leserAlt.join();
    EXPECT_TRUE(bekommen == soll) << bekommen.size() << " of " << soll.size() << " bytes";
    EXPECT_TRUE(bekommenAlt == sollAlt) << bekommenAlt.size() << " of " << sollAlt.size() << " bytes";

    const std::size_t f = hub.out.warteAuf("\nClient-Ausnahmefehler: ESocketException: more than 32 MiB waiting for " +
                                               steht->schluessel() + ", which does not read; connection aborted\n",
                                           0, 10s);
    ASSERT_NE(f, npos);
    EXPECT_NE(hub.out.warteAuf("\nTrenne von Client " + steht->schluessel() + ", Dauer: 00:00:", f, 10s), npos);
    EXPECT_TRUE(steht->warteEnde(30s));
    quelle->sende("PING:\r\n");
    EXPECT_EQ(quelle->lese(7), "PONG:\r\n");
    const std::string out = hub.out.text();
    EXPECT_EQ(zaehle(out, "Ausnahmefehler"), 1u);
    EXPECT_EQ(zaehle(out, "\nTrenne von Client "), 1u);
}

// Out of descriptors the hub logs the accept failure at most once a second
// per listener, waits without spinning, and takes the queued connections
// as soon as descriptors are free again.
TEST(HubTcp, AnnahmeOhneDeskriptorenGehtWeiter)
{
    Optionen o;
    o.dateiGrenze = 48;
    Hub hub(o);
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    const auto start = std::chrono::steady_clock::now();
    // One accept that ends with EAGAIN first: an error state that sticks to
    // the listener must not turn the later EMFILE into a retry loop.
    auto erster = verbinde(hub, PortNeu);
    std::vector<std::unique_ptr<Tcp>> viele;
    for (int i = 0; i < 60; ++i)
        viele.push_back(std::make_unique<Tcp>(PortNeu));  // the backlog takes them all
    ASSERT_NE(hub.out.warteAuf("Server-Ausnahmefehler: ", 0, 10s), npos) << hub.out.text() << hub.err.text();
    const std::size_t angenommen = zaehle(hub.out.text(), "Verbinde mit Client ");
    EXPECT_LT(angenommen, 61u);

    // Free descriptors: the rest must be accepted.
    for (int i = 0; i < 30; ++i)
        viele[static_cast<std::size_t>(i)]->schliessen();
    EXPECT_TRUE(hub.out.warte([](const std::string& t) { return zaehle(t, "Verbinde mit Client ") == 61; }, 20s))
        << zaehle(hub.out.text(), "Verbinde mit Client ");
    const auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(zaehle(hub.out.text(), "Server-Ausnahmefehler: "), static_cast<std::size_t>(sekunden.count()) + 1);

    for (int i = 0; i < 30; ++i)
        viele[static_cast<std::size_t>(i)].reset();
    EXPECT_TRUE(hub.out.warte([](const std::string& t) { return zaehle(t, "Trenne von Client ") == 30; }, 20s));
    viele[40]->sende("ZLV:wieder\r\n");
    EXPECT_EQ(viele[50]->lese(12), "ZLV:wieder\r\n");
}

// The hub raises its soft descriptor limit to the hard one at start.
TEST(HubTcp, DeskriptorGrenzeWirdAngehoben)
{
    Optionen o;
    o.dateiGrenzeWeich = 32;
    o.dateiGrenze = 512;
    Hub hub(o);
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    std::vector<std::unique_ptr<Tcp>> viele;
    for (int i = 0; i < 100; ++i)
        viele.push_back(std::make_unique<Tcp>(i % 2 ? PortAlt : PortNeu));
    EXPECT_TRUE(hub.out.warte([](const std::string& t) { return zaehle(t, "Verbinde mit Client ") == 100; }, 10s))
        << hub.out.text();
    viele[0]->sende("ZLV:alle da\r\n");
    EXPECT_EQ(viele[2]->lese(13), "ZLV:alle da\r\n");
    EXPECT_EQ(zaehle(hub.out.text(), "Ausnahmefehler"), 0u);
}
