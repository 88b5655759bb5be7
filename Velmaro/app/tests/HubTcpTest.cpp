// SPDX-License-Identifier: GPL-3.0-or-later
// The running hub over TCP: exact bytes between old- and new-format clients,
// the log lines on standard output, and connections that misbehave.
#include "Velmaro/app/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <sys/wait.h>

using namespace hubtest;

namespace {

constexpr auto npos = std::string::npos;

// Connects a client and waits until the hub has logged its connect, so that
// it is a receiver from then on. Only lines logged from now on count: an
// earlier connection may have had the same local port, and so the same key.
std::unique_ptr<Tcp> connectTo(Hub& hub, std::uint16_t port, int receiveBuffer = 0)
{
    const std::size_t from = hub.out.size();
    auto c = std::make_unique<Tcp>(port, receiveBuffer);
    const testing::AssertionResult connected = waitFor(hub.out, Wanted::line("Verbinde mit Client " + c->key(), from));
    if (!connected)
        throw std::runtime_error(connected.message());
    return c;
}

std::size_t countOf(const std::string& text, std::string_view needle)
{
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find(needle, p)) != npos; p += needle.size())
        ++n;
    return n;
}

// How many lines of the log are exactly `line`.
std::size_t countLines(const std::string& text, std::string_view line)
{
    const auto all = lines(text);
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

std::string lineWithLength(std::size_t i, std::size_t length)
{
    std::string s = "ZLV:" + std::to_string(i) + ' ';
    s.resize(length - 2, 'x');
    return s + "\r\n";
}

}  // namespace

// The telegrams go through one fixed set of clients, in order: N1 and N2 on
// the new-format port, A1 and A2 on the old one. After each telegram a probe
// from P reaches all four, so every receiver's bytes must be exactly what the
// telegram gave it followed by the probe: nothing more, nothing less.
TEST(HubTcp, TelegramsBetweenOldAndNewFormat)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    auto n1 = connectTo(hub, PortNeu);
    auto n2 = connectTo(hub, PortNeu);
    auto a1 = connectTo(hub, PortAlt);
    auto a2 = connectTo(hub, PortAlt);
    auto p = connectTo(hub, PortNeu);
    const std::string probe = "ZLV:PROBE 000001420100", probeNew = probe + "\r\n",
                      probeOld = "PROBE 000001420100  \r\n";

    enum Who { N1, N2, A1, A2 };
    Tcp* client[] = {n1.get(), n2.get(), a1.get(), a2.get()};
    struct Case {
        const char* what;
        Who source;
        std::string toSend;
        std::string names;        // "|LangName|Kuerzel|" in the log line
        std::string telegram;     // as logged
        std::string expected[4];  // what N1, N2, A1, A2 get
    };
    const std::string zlvOld = "0101  4711420100    ";
    const Case cases[] = {
        {"ZLV new to all",
         N1,
         "ZLV:0101  4711420100\r\n",
         "|||",
         "ZLV:0101  4711420100",
         {"", "ZLV:0101  4711420100\r\n", zlvOld + "\r\n", zlvOld + "\r\n"}},
        {"ZLV old to all",
         A1,
         "0101  4712420200    ",
         "|||",
         "0101  4712420200    ",
         {"ZLV:0101  4712420200    \r\n", "ZLV:0101  4712420200    \r\n", "", "0101  4712420200    \r\n"}},
        {"short old telegram ended by CR LF",
         A2,
         "ABC\r\n",
         "|||",
         "ABC",
         {"ZLV:ABC                 \r\n", "ZLV:ABC                 \r\n", "ABC                 \r\n", ""}},
        {"long ZLV value cut for old",
         N2,
         "ZLV:" + std::string(30, '7') + "\r\n",
         "|||",
         "ZLV:" + std::string(30, '7'),
         {"ZLV:" + std::string(30, '7') + "\r\n", "", std::string(20, '7') + "\r\n", std::string(20, '7') + "\r\n"}},
        {"UHR new read by position",
         N1,
         "UHR:1:5:30\r\n",
         "|||",
         "UHR:1:5:30",
         {"", "UHR:10:03:00\r\n", "999110:03:00        \r\n", "999110:03:00        \r\n"}},
        {"clock old with letters",
         A1,
         "9991a2:3x:56        ",
         "|||",
         "9991a2:3x:56        ",
         {"UHR:02:30:56\r\n", "UHR:02:30:56\r\n", "", "9991a2:3x:56        \r\n"}},
        {"PING answered to the sender only", N2, "PING:\r\n", "|||", "PING:", {"", "PONG:\r\n", "", ""}},
        {"unknown key dropped", N1, "XYZ:1\r\n", "|||", "XYZ:1", {"", "", "", ""}},
        {"ID new not passed on",
         N1,
         "ID:DTN,Devezu-Vuvu-Ravoroz\r\n",
         "|||",
         "ID:DTN,Devezu-Vuvu-Ravoroz",
         {"", "", "", ""}},
        {"names of N1 in its log lines",
         N1,
         "ZLV:X\r\n",
         "|Devezu-Vuvu-Ravoroz|DTN|",
         "ZLV:X",
         {"", "ZLV:X\r\n", "X                   \r\n", "X                   \r\n"}},
        {"ID old not passed on", A2, "0192  Stellwerk Ost ", "|||", "0192  Stellwerk Ost ", {"", "", "", ""}},
        {"names of A2 in its log lines",
         A2,
         "0101  4713420100\n",
         "|Stellwerk Ost|Stell|",
         "0101  4713420100",
         {"ZLV:0101  4713420100    \r\n", "ZLV:0101  4713420100    \r\n", "0101  4713420100    \r\n", ""}},
    };

    std::size_t from = hub.out.size();
    for (const Case& f : cases) {
        SCOPED_TRACE(f.what);
        client[f.source]->sendBytes(f.toSend);
        // The probe goes only once the telegram is handled: two connections
        // have no order among each other.
        std::size_t z = 0;
        ASSERT_TRUE(waitFor(hub.out, Wanted::line(client[f.source]->key() + f.names + f.telegram, from), 5s, &z));
        p->sendBytes(probeNew);
        for (int i = 0; i < 4; ++i) {
            const std::string want = f.expected[i] + (i < 2 ? probeNew : probeOld);
            EXPECT_EQ(client[i]->receive(want.size()), want) << "receiver " << i;
        }
        ASSERT_TRUE(waitFor(hub.out, Wanted::line(p->key() + "|||" + probe, z), 5s, &from));
    }

    const std::string gone = n2->key();
    n2->closeNow();
    EXPECT_TRUE(waitFor(hub.out, Wanted::line("Trenne von Client " + gone + ", Dauer: 00:00:00", from)));
}

TEST(HubTcp, NothingOnAccept)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    // A greeting would come before the answer.
    auto newConn = connectTo(hub, PortNeu);
    newConn->sendBytes("PING:x\r\n");
    EXPECT_EQ(newConn->receive(7), "PONG:\r\n");
    auto oldConn = connectTo(hub, PortAlt);
    auto source = connectTo(hub, PortNeu);
    source->sendBytes("ZLV:1\r\n");
    EXPECT_EQ(oldConn->receive(22), "1                   \r\n");
    EXPECT_EQ(newConn->receive(7), "ZLV:1\r\n");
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
TEST(HubTcp, AllByteValues)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    auto newSource = connectTo(hub, PortNeu);
    auto oldSource = connectTo(hub, PortAlt);
    auto newReceiver = connectTo(hub, PortNeu);
    auto oldReceiver = connectTo(hub, PortAlt);

    std::string all, chars;
    for (int b = 0; b < 256; ++b) {
        if (b != 10 && b != 13)
            all += static_cast<char>(b);
        if (b >= 32)
            chars += static_cast<char>(b);
    }
    ASSERT_EQ(chars.size(), 224u);

    // New format: one line, kept whole (228 characters are under 256).
    newSource->sendBytes("ZLV:" + all + "\r\n");
    EXPECT_EQ(newReceiver->receive(4 + 224 + 2), "ZLV:" + chars + "\r\n");
    EXPECT_EQ(oldReceiver->receive(22), chars.substr(0, 20) + "\r\n");
    EXPECT_EQ(oldSource->receive(22), chars.substr(0, 20) + "\r\n");
    std::size_t from = 0;
    ASSERT_TRUE(waitFor(hub.out, Wanted::line(newSource->key() + "|||ZLV:" + asLogged(chars)), 5s, &from));

    // Old format: every 20 telegram characters make a telegram; 4 wait.
    oldSource->sendBytes(all);
    std::string wantNew, wantOld;
    for (std::size_t i = 0; i + 20 <= chars.size(); i += 20) {
        wantNew += "ZLV:" + chars.substr(i, 20) + "\r\n";
        wantOld += chars.substr(i, 20) + "\r\n";
        ASSERT_TRUE(
            waitFor(hub.out, Wanted::line(oldSource->key() + "|||" + asLogged(chars.substr(i, 20)), from), 5s, &from))
            << i;
    }
    EXPECT_EQ(newReceiver->receive(wantNew.size()), wantNew);
    EXPECT_EQ(newSource->receive(wantNew.size()), wantNew);
    EXPECT_EQ(oldReceiver->receive(wantOld.size()), wantOld);
    oldSource->sendBytes("\r");
    const std::string rest = chars.substr(220) + std::string(16, ' ');
    EXPECT_EQ(oldReceiver->receive(22), rest + "\r\n");
    EXPECT_EQ(newReceiver->receive(26), "ZLV:" + rest + "\r\n");
}

// A connection reset in the middle of a telegram loses that telegram only;
// its complete telegrams before it have gone out, and the hub serves on.
TEST(HubTcp, ResetInTheMiddleOfATelegram)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    auto receiver = connectTo(hub, PortNeu);
    auto other = connectTo(hub, PortNeu);
    struct Case {
        std::uint16_t port;
        std::string toSend;
        std::string telegram;  // logged and passed on
    } const cases[] = {
        {PortNeu, "ZLV:ganz\r\nZLV:halb", "ZLV:ganz"},
        {PortAlt, "01234567890123456789012", "ZLV:01234567890123456789"},
    };
    std::size_t from = 0;
    for (const Case& f : cases) {
        SCOPED_TRACE(f.toSend);
        auto q = connectTo(hub, f.port);
        const std::string key = q->key();
        q->sendBytes(f.toSend);
        EXPECT_EQ(receiver->receive(f.telegram.size() + 2), f.telegram + "\r\n");
        EXPECT_EQ(other->receive(f.telegram.size() + 2), f.telegram + "\r\n");
        ASSERT_TRUE(waitFor(hub.out, Wanted::line(key + "|||" + f.telegram.substr(f.port == PortAlt ? 4 : 0), from), 5s,
                            &from));
        q->resetConnection();
        ASSERT_TRUE(waitFor(hub.out, Wanted::line("Trenne von Client " + key + ", Dauer: 00:00:00", from), 5s, &from));
        // The next bytes are the next telegram: nothing of the broken one came.
        other->sendBytes("ZLV:danach\r\n");
        EXPECT_EQ(receiver->receive(12), "ZLV:danach\r\n");
    }

    // Receivers reset while a sender floods: the sender stays and the
    // remaining receiver gets everything.
    auto source = connectTo(hub, PortNeu);
    const std::size_t beforeVictims = hub.out.size();  // earlier clients may have had the same keys
    std::vector<std::unique_ptr<Tcp>> victims;
    for (int i = 0; i < 20; ++i)
        victims.push_back(connectTo(hub, i % 2 ? PortAlt : PortNeu));
    std::string want;
    for (int i = 0; i < 2000; ++i) {
        const std::string z = "ZLV:" + std::to_string(i) + "\r\n";
        want += z;
        source->sendBytes(z);
        if (i % 100 == 50)
            victims[static_cast<std::size_t>(i / 100)]->resetConnection();
    }
    EXPECT_TRUE(receiver->receive(want.size(), 10s) == want);
    EXPECT_TRUE(other->receive(want.size(), 10s) == want);
    source->sendBytes("PING:\r\n");
    EXPECT_EQ(source->receive(7), "PONG:\r\n");
    // Each reset receiver ends once, also when sending to it saw the reset first.
    // Connections to the two ports may share a local port, and so a key.
    std::map<std::string, std::size_t> perKey;
    for (const auto& o : victims) {
        ++perKey[o->key()];
        EXPECT_TRUE(waitFor(hub.out, Wanted::text("\nTrenne von Client " + o->key() + ", ", beforeVictims), 10s));
    }
    const std::string out = hub.out.text();
    for (const auto& [key, count] : perKey)
        EXPECT_EQ(countOf(out.substr(beforeVictims), "\nTrenne von Client " + key + ", "), count) << key;
    EXPECT_EQ(countOf(out, "Trenne von Client " + source->key()), 0u);
    EXPECT_EQ(countOf(out, "Ausnahmefehler"), 0u);
}

// Clients that send their last telegram and reset at once, while the hub has
// output queued for them, lose nothing: every telegram is framed, logged and
// passed on, and every connection ends once.
TEST(HubTcp, LastTelegramsBeforeTheResetAreNotLost)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    auto receiver = connectTo(hub, PortNeu);
    auto traffic = connectTo(hub, PortNeu);

    struct Kind {
        std::uint16_t port;
        std::string prefix;  // in front of the body, sent and logged
        std::size_t width;   // the body as a new-format receiver gets it, filled to this
    } const kinds[] = {{PortNeu, "ZLV:", 0}, {PortAlt, "", 20}};
    constexpr int count = 200;
    struct Client {
        std::unique_ptr<Tcp> tcp;
        std::string key, toSend, logLine, expected;
    };
    std::vector<Client> clients;
    for (int i = 0; i < count; ++i) {
        const Kind& a = kinds[i % 2];
        Client c{connectTo(hub, a.port), {}, {}, {}, {}};
        char number[8];
        std::snprintf(number, sizeof number, "L%04d", i);
        std::string body = number;
        c.key = c.tcp->key();
        c.toSend = a.prefix + body + "\r\n";
        c.logLine = c.key + "|||" + a.prefix + body;
        if (body.size() < a.width)
            body.resize(a.width, ' ');
        c.expected = "ZLV:" + body + "\r\n";
        clients.push_back(std::move(c));
    }

    const std::string v = "ZLV:v\r\n";
    std::string burst;
    for (int i = 0; i < 20; ++i)
        burst += v;
    std::size_t want = 0;
    for (Client& c : clients) {
        traffic->sendBytes(burst);  // queued to every client, this one included
        c.tcp->sendBytes(c.toSend);
        c.tcp->resetConnection();
        want += burst.size() + c.expected.size();
    }
    ASSERT_TRUE(waitFor(hub.out,
                        Wanted::when("200 disconnect lines",
                                     [](const std::string& t) { return countOf(t, "\nTrenne von Client ") >= count; }),
                        30s))
        << countOf(hub.out.text(), "\nTrenne von Client ");

    // All of them are handled; what receiver gets ends with this.
    const std::string deadline = "ZLV:ENDE\r\n";
    traffic->sendBytes(deadline);
    want += deadline.size();
    const std::string received = receiver->receive(want, 20s);
    EXPECT_EQ(received.size(), want);
    EXPECT_EQ(countOf(received, v), count * 20u);
    const std::string out = "\n" + hub.out.text();
    const auto logLines = lines(out);
    // Connections to the two ports may share a local port, and so a key.
    std::map<std::string, std::size_t> perKey;
    for (const Client& c : clients)
        ++perKey[c.key];
    int lost = 0;
    for (const Client& c : clients) {
        SCOPED_TRACE(c.logLine);
        const auto n = std::count(logLines.begin(), logLines.end(), c.logLine);
        lost += n == 0;
        EXPECT_EQ(n, 1);
        EXPECT_EQ(countOf(received, c.expected), 1u);
        EXPECT_EQ(countOf(out, "\nTrenne von Client " + c.key + ", "), perKey[c.key]);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(countOf(out, "Ausnahmefehler"), 0u);
}

// A client queues more PINGs at a stopped hub than one read takes, then
// resets. The answers can no longer go out, yet every PING is framed and
// logged before the connection ends.
TEST(HubTcp, StoppedHubFramesEverythingBeforeTheReset)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    auto c = connectTo(hub, PortNeu);
    const std::string key = c->key();
    // Above the hub's 64 KiB per read, within what its kernel takes unread.
    const std::size_t pings = 96 * 1024 / 7;
    std::string all;
    for (std::size_t i = 0; i < pings; ++i)
        all += "PING:\r\n";

    hub.signal(SIGSTOP);
    c->sendBytes(all);
    const bool taken = c->waitAcked(10s);
    c->resetConnection();
    hub.signal(SIGCONT);
    ASSERT_TRUE(taken) << "the stopped hub's kernel did not take all PINGs";

    ASSERT_TRUE(waitFor(hub.out, Wanted::text("\nTrenne von Client " + key + ", "), 20s));
    const std::string out = hub.out.text();
    EXPECT_EQ(countLines(out, key + "|||PING:"), pings);
    EXPECT_EQ(countOf(out, "\nTrenne von Client " + key + ", "), 1u);
    EXPECT_EQ(countOf(out, "Ausnahmefehler"), 0u);

    auto other = connectTo(hub, PortNeu);
    other->sendBytes("PING:\r\n");
    EXPECT_EQ(other->receive(7), "PONG:\r\n");
}

TEST(HubTcp, ThousandConnectionsComeAndGo)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    std::vector<std::string> keys;
    // In waves of 100 open at once, alternating the ports.
    for (int wave = 0; wave < 10; ++wave) {
        std::vector<std::unique_ptr<Tcp>> stillOpen;
        for (int i = 0; i < 100; ++i) {
            stillOpen.push_back(std::make_unique<Tcp>(i % 2 ? PortAlt : PortNeu));
            keys.push_back(stillOpen.back()->key());
        }
    }
    ASSERT_TRUE(waitFor(hub.out,
                        Wanted::when("1000 disconnect lines",
                                     [](const std::string& t) { return countOf(t, "\nTrenne von Client ") >= 1000; }),
                        30s))
        << countOf(hub.out.text(), "Trenne von Client ");
    const std::string out = "\n" + hub.out.text();
    for (const std::string& k : keys) {
        const std::size_t v = out.find("\nVerbinde mit Client " + k + "\n");
        ASSERT_NE(v, npos) << k;
        const std::size_t t = out.find("\nTrenne von Client " + k + ", Dauer: 00:00:0", v);
        ASSERT_NE(t, npos) << k;
    }
    EXPECT_EQ(countOf(out, "\nVerbinde mit Client "), 1000u);
    EXPECT_EQ(countOf(out, "\nTrenne von Client "), 1000u);

    auto a = connectTo(hub, PortNeu);
    auto b = connectTo(hub, PortAlt);
    a->sendBytes("ZLV:noch da\r\n");
    EXPECT_EQ(b->receive(22), "noch da             \r\n");
}

// A receiver that stops reading holds up nobody: the others get every byte
// while the hub keeps its share queued, and it gets everything, in order,
// once it reads again. The amount is beyond what the kernel buffers take.
TEST(HubTcp, SlowReceiverHoldsUpNobody)
{
    long wmemMax = 4 << 20;
    {
        std::ifstream f("/proc/sys/net/ipv4/tcp_wmem");
        long a, b;
        f >> a >> b >> wmemMax;
    }
    const std::size_t amount = std::min<std::size_t>(2 * static_cast<std::size_t>(wmemMax) + (1 << 20), 24u << 20);

    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    auto stuck = connectTo(hub, PortNeu, 4096);
    auto reads = connectTo(hub, PortNeu);
    auto source = connectTo(hub, PortNeu);

    std::string want;
    for (std::size_t i = 0; want.size() < amount; ++i)
        want += lineWithLength(i, 258);
    std::string received;
    std::thread reader([&] { received = reads->receive(want.size(), 60s); });
    source->sendBytes(want);
    reader.join();
    EXPECT_TRUE(received == want) << received.size() << " of " << want.size() << " bytes";
    EXPECT_TRUE(stuck->receive(want.size(), 60s) == want);
    EXPECT_EQ(countOf(hub.out.text(), "Ausnahmefehler"), 0u);
}

// Past 32 MiB waiting for one receiver the hub aborts that receiver alone.
TEST(HubTcp, OverflowEndsOnlyTheLaggard)
{
    long wmemMax = 4 << 20;
    {
        std::ifstream f("/proc/sys/net/ipv4/tcp_wmem");
        long a, b;
        f >> a >> b >> wmemMax;
    }
    const std::size_t amount = (32u << 20) + 2 * static_cast<std::size_t>(wmemMax) + (1 << 20);

    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    auto stuck = connectTo(hub, PortNeu, 4096);
    auto reads = connectTo(hub, PortNeu);
    auto oldReads = connectTo(hub, PortAlt);
    auto source = connectTo(hub, PortNeu);

    std::string want, wantOld;
    for (std::size_t i = 0; want.size() < amount; ++i) {
        want += lineWithLength(i, 258);
        wantOld += want.substr(want.size() - 254, 20) + "\r\n";
    }
    std::string received, receivedOld;
    std::thread reader([&] { received = reads->receive(want.size(), 90s); });
    std::thread readerOld([&] { receivedOld = oldReads->receive(wantOld.size(), 90s); });
    source->sendBytes(want);
    reader.join();
    readerOld.join();
    EXPECT_TRUE(received == want) << received.size() << " of " << want.size() << " bytes";
    EXPECT_TRUE(receivedOld == wantOld) << receivedOld.size() << " of " << wantOld.size() << " bytes";

    std::size_t f = 0;
    ASSERT_TRUE(waitFor(hub.out,
                        Wanted::text("\nClient-Ausnahmefehler: ESocketException: more than 32 MiB waiting for "
                                     + stuck->key() + ", which does not read; connection aborted\n"),
                        10s, &f));
    EXPECT_TRUE(waitFor(hub.out, Wanted::text("\nTrenne von Client " + stuck->key() + ", Dauer: 00:00:", f), 10s));
    EXPECT_TRUE(stuck->waitEnd(30s));
    source->sendBytes("PING:\r\n");
    EXPECT_EQ(source->receive(7), "PONG:\r\n");
    const std::string out = hub.out.text();
    EXPECT_EQ(countOf(out, "Ausnahmefehler"), 1u);
    EXPECT_EQ(countOf(out, "\nTrenne von Client "), 1u);
}

// Out of descriptors the hub logs the accept failure at most once a second
// per listener, waits without spinning, and takes the queued connections
// as soon as descriptors are free again.
TEST(HubTcp, AcceptWithoutDescriptorsGoesOn)
{
    Options o;
    // Room for the 31 connections that stay open at the end besides the
    // hub's own descriptors (some 21, the console's thread and the archive's
    // three files among them).
    o.fileLimit = 56;
    Hub hub(o);
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    const auto start = std::chrono::steady_clock::now();
    // One accept that ends with EAGAIN first: an error state that sticks to
    // the listener must not turn the later EMFILE into a retry loop.
    auto first = connectTo(hub, PortNeu);
    std::vector<std::unique_ptr<Tcp>> many;
    for (int i = 0; i < 60; ++i)
        many.push_back(std::make_unique<Tcp>(PortNeu));  // the backlog takes them all
    ASSERT_TRUE(waitFor(hub.out, Wanted::text("Server-Ausnahmefehler: "), 10s)) << hub.out.text() << hub.err.text();
    const std::size_t accepted = countOf(hub.out.text(), "Verbinde mit Client ");
    EXPECT_LT(accepted, 61u);

    // Free descriptors: the rest must be accepted.
    for (int i = 0; i < 30; ++i)
        many[static_cast<std::size_t>(i)]->closeNow();
    EXPECT_TRUE(waitFor(
        hub.out,
        Wanted::when("61 connect lines", [](const std::string& t) { return countOf(t, "Verbinde mit Client ") == 61; }),
        20s))
        << countOf(hub.out.text(), "Verbinde mit Client ");
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(countOf(hub.out.text(), "Server-Ausnahmefehler: "), static_cast<std::size_t>(elapsed.count()) + 1);

    for (int i = 0; i < 30; ++i)
        many[static_cast<std::size_t>(i)].reset();
    EXPECT_TRUE(waitFor(hub.out,
                        Wanted::when("30 disconnect lines",
                                     [](const std::string& t) { return countOf(t, "Trenne von Client ") == 30; }),
                        20s));
    many[40]->sendBytes("ZLV:wieder\r\n");
    EXPECT_EQ(many[50]->receive(12), "ZLV:wieder\r\n");
}

// The hub raises its soft descriptor limit to the hard one at start.
TEST(HubTcp, DescriptorLimitIsRaised)
{
    Options o;
    o.fileLimitSoft = 32;
    o.fileLimit = 512;
    Hub hub(o);
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    std::vector<std::unique_ptr<Tcp>> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(std::make_unique<Tcp>(i % 2 ? PortAlt : PortNeu));
    EXPECT_TRUE(waitFor(hub.out,
                        Wanted::when("100 connect lines",
                                     [](const std::string& t) { return countOf(t, "Verbinde mit Client ") == 100; }),
                        10s))
        << hub.out.text();
    many[0]->sendBytes("ZLV:alle da\r\n");
    EXPECT_EQ(many[2]->receive(13), "ZLV:alle da\r\n");
    EXPECT_EQ(countOf(hub.out.text(), "Ausnahmefehler"), 0u);
}

// Hundreds of connections that close at once: the hub keeps serving the
// others meanwhile, logs every end, and keeps no descriptor of them open.
TEST(HubTcp, BurstOfClosesLeavesNoDescriptor)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    const auto descriptors = [&hub] {
        long n = 0;
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(hub.pid()) + "/fd"))
            ++n;
        return n;
    };
    auto sender = connectTo(hub, PortNeu);
    auto receiver = connectTo(hub, PortAlt);
    const long base = descriptors();

    constexpr int N = 800;
    std::vector<std::unique_ptr<Tcp>> many;
    for (int i = 0; i < N; ++i)
        many.push_back(std::make_unique<Tcp>(i % 2 ? PortAlt : PortNeu));
    ASSERT_TRUE(waitFor(hub.out,
                        Wanted::when("800 connect lines",
                                     [](const std::string& t) { return countOf(t, "Verbinde mit Client ") == N + 2; }),
                        20s));
    EXPECT_EQ(descriptors(), base + N);

    std::thread closing([&many] {
        for (auto& c : many)
            c->closeNow();
    });
    // Telegrams go through while the connections close.
    for (int i = 0; i < 20; ++i) {
        const std::string body = "ZLV:" + std::to_string(1000 + i) + "\r\n";
        sender->sendBytes(body);
        std::string want = body.substr(4, body.size() - 6);
        want.resize(20, ' ');
        ASSERT_EQ(receiver->receive(22), want + "\r\n") << i;
    }
    closing.join();
    ASSERT_TRUE(waitFor(hub.out,
                        Wanted::when("800 disconnect lines",
                                     [](const std::string& t) { return countOf(t, "Trenne von Client ") == N; }),
                        20s));
    // The descriptors go once their closes have returned.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (descriptors() > base && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(descriptors(), base);

    sender->sendBytes("ZLV:noch da\r\n");
    EXPECT_EQ(receiver->receive(22), "noch da             \r\n");
    // A clean stop with nothing left to close.
    hub.signal(SIGTERM);
    const auto status = hub.waitEnd(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The hub stops while the closes of a burst of ends are still under way: it
// ends cleanly, every end logged.
TEST(HubTcp, StopDuringABurstOfCloses)
{
    Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    constexpr int N = 800;
    std::vector<std::unique_ptr<Tcp>> many;
    for (int i = 0; i < N; ++i)
        many.push_back(std::make_unique<Tcp>(i % 2 ? PortAlt : PortNeu));
    ASSERT_TRUE(waitFor(
        hub.out,
        Wanted::when("800 connect lines", [](const std::string& t) { return countOf(t, "Verbinde mit Client ") == N; }),
        20s));
    for (auto& c : many)
        c->closeNow();
    hub.signal(SIGTERM);
    const auto status = hub.waitEnd(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(countOf(hub.out.text(), "Ausnahmefehler"), 0u);
}
