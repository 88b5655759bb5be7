// SPDX-License-Identifier: GPL-3.0-or-later
// Connections, framing, rows, log lines and send queues of the hub core.
#include "Velmaro/core/tests/HubFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velmaro::test {
namespace {

const std::string Body = "4210  4711420100";  // a station's 16-character body
const std::string Station = "ZLV:" + Body;    // its 20-character line

// n printable characters that differ from their neighbours, so a shifted cut shows.
std::string chars(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('A' + i % 26);
    return s;
}

// "ZLV" telegram lines of exactly `bytes` bytes in all (at least 6), each
// line at most 258 bytes: what a new-format receiver gets of them is the same
// bytes. `fill` makes up the values.
std::string telegramLines(std::size_t bytes, char fill = 'x')
{
    constexpr std::size_t Longest = 4 + 252 + 2;  // "ZLV:" + the longest value + CR LF
    std::string s;
    s.reserve(bytes);
    std::size_t n = 0;
    const auto line = [&](std::size_t length) {
        s += "ZLV:";
        for (std::size_t i = 0; i < length - 6; ++i, ++n)
            s += fill == 0 ? static_cast<char>('A' + n % 26) : fill;
        s += "\r\n";
    };
    while (bytes > 0) {
        // The last two lines share what is left, so that neither is shorter than 6.
        const std::size_t length = bytes <= Longest ? bytes : bytes < Longest + 6 ? bytes / 2 : Longest;
        line(length);
        bytes -= length;
    }
    return s;
}

class HubTest : public HubFixture {};

TEST_F(HubTest, ConnectGivesRowAndLogLineBeforeAnyTelegram)
{
    clock.now = 1'234'567;
    const ClientId c = newClient("127.0.0.1", 1234);
    // Data at once after the accept.
    hub.dataAvailable(c, Station + "\r\n");

    EXPECT_EQ(rowTexts(), std::vector<std::string>{"127.0.0.1:1234"});
    EXPECT_EQ(hub.rows().at(0).client, c);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Verbinde mit Client 127.0.0.1:1234", "127.0.0.1:1234|||" + Station}));
    EXPECT_EQ(observer.events, (std::vector<std::string>{"beforeInsert 0", "afterInsert"}));
    EXPECT_TRUE(info(c).IstNeu);
    EXPECT_EQ(info(c).VerbundenSeit, 1'234'567);
    EXPECT_EQ(info(c).Kuerzel, "");
    EXPECT_EQ(info(c).LangName, "");

    const ClientId a = oldClient("10.1.2.3", 50001);
    EXPECT_FALSE(info(a).IstNeu);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"127.0.0.1:1234", "10.1.2.3:50001"}));
    EXPECT_EQ(log.lines.back(), "Verbinde mit Client 10.1.2.3:50001");
    EXPECT_EQ(hub.clientsNew(), std::vector<ClientId>{c});
    EXPECT_EQ(hub.clientsOld(), std::vector<ClientId>{a});
}

// The window reads the client of a row as soon as the row is there.
TEST_F(HubTest, RowIsCompleteWhenObserverSeesIt)
{
    struct Snapshot : FakeObserver {
        const Hub* h = nullptr;
        std::vector<std::string> seen;
        void afterInsert() override
        {
            const TInternerClient& c = *h->client(h->rows().back().client);
            seen.push_back(h->rows().back().text + (c.IstNeu ? " neu " : " alt ") + std::to_string(c.VerbundenSeit));
        }
    } b;
    b.h = &hub;
    hub.setRowObserver(&b);
    clock.now = 1000;
    newClient("10.0.0.1", 1);
    clock.now = 2000;
    oldClient("10.0.0.2", 2);
    EXPECT_EQ(b.seen, (std::vector<std::string>{"10.0.0.1:1 neu 1000", "10.0.0.2:2 alt 2000"}));
}

// The adapter treats a failed connect as no connection and frees its side
// after a failed release, so the core must keep nothing of either.
TEST_F(HubTest, FailedConnectOrReleaseLeavesNoClientBehind)
{
    const ClientId q = newClient("10.0.0.1", 1);
    const ClientId r = oldClient("10.0.0.2", 2);

    log.failOn = "Verbinde";
    for (Format f : {Format::New, Format::Old})
        EXPECT_THROW(hub.accept(f, "10.0.0.3", 3), std::runtime_error);
    EXPECT_EQ(hub.clientsNew(), std::vector<ClientId>{q});
    EXPECT_EQ(hub.clientsOld(), std::vector<ClientId>{r});
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:2"}));

    log.failOn = "Trenne";
    EXPECT_THROW(hub.release(r), std::runtime_error);
    EXPECT_TRUE(hub.clientsOld().empty());
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"10.0.0.1:1"});

    // Nobody left to send to, and the rows still balance.
    log.failOn.clear();
    writable().clear();
    hub.dataAvailable(q, Station + "\r\n");
    EXPECT_TRUE(writable().empty());
    oldClient("10.0.0.3", 3);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.3:3"}));
    int inserted = 0, removed = 0;
    for (const auto& e : observer.events) {
        inserted += e.rfind("afterInsert", 0) == 0;
        removed += e.rfind("afterRemove", 0) == 0;
    }
    EXPECT_EQ(inserted - removed, 2);
}

// A log line carries the names as they stood before its telegram.
TEST_F(HubTest, TelegramLogLineShowsNamesFromBeforeIt)
{
    const ClientId c = newClient("127.0.0.1", 1234);
    observer.events.clear();
    hub.dataAvailable(c, "ID:DTN,Devezu-Vuvu-Ravoroz\r\n" + Station + "\r\nID:X,Y\r\n");

    const std::vector<std::string> expected = {
        "Verbinde mit Client 127.0.0.1:1234",
        "127.0.0.1:1234|||ID:DTN,Devezu-Vuvu-Ravoroz",
        "127.0.0.1:1234|Devezu-Vuvu-Ravoroz|DTN|" + Station,
        "127.0.0.1:1234|Devezu-Vuvu-Ravoroz|DTN|ID:X,Y",
    };
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(info(c).Kuerzel, "X");
    EXPECT_EQ(info(c).LangName, "Y");
    // Names, then the shown line end (CR LF) as the second line begins, then names again.
    EXPECT_EQ(observer.repaints, 3);
}

// The old-format framing hands its telegrams on as old format.
TEST_F(HubTest, OldFormatConnectionFramesAndRoutesAsOldFormat)
{
    const ClientId receiver = newClient("10.0.0.1", 1);
    const ClientId c = oldClient("10.0.0.2", 2);
    hub.dataAvailable(c, "4292XYDevezu-Vuvu-Ra" + Body + "    ABC\r\n");

    const std::vector<std::string> expected = {
        "Verbinde mit Client 10.0.0.1:1",      "Verbinde mit Client 10.0.0.2:2",
        "10.0.0.2:2|||4292XYDevezu-Vuvu-Ra",   "10.0.0.2:2|Devezu-Vuvu-Ra|Devez|" + Body + "    ",
        "10.0.0.2:2|Devezu-Vuvu-Ra|Devez|ABC",
    };
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(drain(receiver), "ZLV:" + Body + "    \r\nZLV:ABC" + std::string(17, ' ') + "\r\n");
}

struct Framing {
    const char* name;
    Format format;
    std::vector<std::string> chunks;  // one data event each
    std::vector<std::string> telegrams;
};
void PrintTo(const Framing& r, std::ostream* os) { *os << r.name; }

const Framing Framings[] = {
    {"NewTwoPieces", Format::New, {"ZLV:4210", "  4711420100\r\n"}, {Station}},
    {"NewTwoLinesOneEvent", Format::New, {"ZLV:A\r\nZLV:B\n"}, {"ZLV:A", "ZLV:B"}},
    {"NewEmptyLines", Format::New, {"\r\n\r\n\n\r"}, {}},
    {"NewLongLineCut", Format::New, {chars(300) + "\r\nZLV:A\r\n"}, {chars(256), "ZLV:A"}},
    {"NewExactly256", Format::New, {chars(256) + "\n"}, {chars(256)}},
    {"NewTwentyCharsNoEnd", Format::New, {chars(45)}, {}},
    {"NewControlBytesDropped", Format::New, {"AB\tC\0D\x1F\r"s}, {"ABCD"}},
    {"NewHighBytesKept", Format::New, {"\x7F\x80\xFF\n"}, {"\x7F\x80\xFF"}},
    {"OldTwentyEach", Format::Old, {chars(45)}, {chars(20), chars(40).substr(20)}},
    {"OldRestWaitsForMore", Format::Old, {chars(25), chars(15)}, {chars(20), chars(25).substr(20) + chars(15)}},
    {"OldShortEndedByLineEnd", Format::Old, {"ABC\r\n"}, {"ABC"}},
    {"OldTwentyThenCrLf", Format::Old, {chars(20) + "\r\n"}, {chars(20)}},
    {"OldControlBytesDontCount", Format::Old, {"\t" + chars(19) + "\0X"s}, {chars(19) + "X"}},
};

class HubFramingTest : public HubFixture, public ::testing::WithParamInterface<Framing> {};

TEST_P(HubFramingTest, EachCompleteTelegramGivesOneLogLine)
{
    const Framing& r = GetParam();
    const ClientId c = hub.accept(r.format, "127.0.0.1", 1234);
    for (const auto& s : r.chunks)
        hub.dataAvailable(c, s);

    std::vector<std::string> expected = {"Verbinde mit Client 127.0.0.1:1234"};
    for (const auto& t : r.telegrams)
        expected.push_back("127.0.0.1:1234|||" + t);
    EXPECT_EQ(log.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HubFramingTest, ::testing::ValuesIn(Framings),
                         [](const auto& info) { return std::string(info.param.name); });

// What a new-format receiver gets does not depend on how the lines came:
// runs of lines that came whole go out as the bytes read, everything else
// line by line, in the order of the lines, whatever the reads cut.
struct Forwarding {
    const char* name;
    std::vector<std::string> reads;  // from the sender, one read each
    std::string received;            // by a new-format receiver
};
void PrintTo(const Forwarding& f, std::ostream* os) { *os << f.name; }

const Forwarding Forwardings[] = {
    {"RunOfCrLfLines", {"ZLV:A\r\nZLV:B\r\nZLV:C\r\n"}, "ZLV:A\r\nZLV:B\r\nZLV:C\r\n"},
    {"LfOnlyGetsCrLf", {"ZLV:A\nZLV:B\r\nZLV:C\n"}, "ZLV:A\r\nZLV:B\r\nZLV:C\r\n"},
    {"CrOnlyGetsCrLf", {"ZLV:A\rZLV:B\r\n"}, "ZLV:A\r\nZLV:B\r\n"},
    {"DroppedByteInside", {"ZLV:A\r\nZLV:\tB\r\nZLV:C\r\n"}, "ZLV:A\r\nZLV:B\r\nZLV:C\r\n"},
    {"ClockAndIdBetween",
     {"ZLV:A\r\nUHR:1:5:30\r\nID:X,Y\r\nZLV:B\r\nPING:\r\nZLV:C\r\n"},
     "ZLV:A\r\nUHR:10:03:00\r\nZLV:B\r\nZLV:C\r\n"},
    {"LineCutByTheRead", {"ZLV:A\r\nZLV:", "B\r\nZLV:C\r", "\nZLV:D\r\n"}, "ZLV:A\r\nZLV:B\r\nZLV:C\r\nZLV:D\r\n"},
    {"EmptyLinesBetween", {"ZLV:A\r\n\r\n\r\nZLV:B\r\n"}, "ZLV:A\r\nZLV:B\r\n"},
    {"LongLineCut",
     {"ZLV:" + std::string(300, 'x') + "\r\nZLV:B\r\n"},
     "ZLV:" + std::string(252, 'x') + "\r\nZLV:B\r\n"},
    {"OtherKeysNotPassedOn", {"ZLVX:A\r\nZLV:B\r\nzlv:C\r\n"}, "ZLV:B\r\n"},
};

class HubForwardingTest : public HubFixture, public ::testing::WithParamInterface<Forwarding> {};

TEST_P(HubForwardingTest, ReceiversGetTheLinesWhateverTheReads)
{
    const Forwarding& f = GetParam();
    const ClientId sender = newClient("10.0.0.1", 1000);
    const ClientId neu = newClient("10.0.0.2", 2000);
    const ClientId alt = oldClient("10.0.0.3", 3000);
    std::string received;
    for (const std::string& r : f.reads) {
        hub.dataAvailable(sender, r);
        received += drain(neu);  // the reads' bytes are gone once it returns
    }
    EXPECT_EQ(received, f.received);
    // Old-format receivers get the same telegrams, as bodies.
    EXPECT_EQ(hub.counters().deliveriesOut, 2 * hub.counters().telegramsIn);
    EXPECT_EQ(drain(alt).empty(), hub.counters().telegramsIn == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, HubForwardingTest, ::testing::ValuesIn(Forwardings),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys that share a beginning are still different rows.
TEST_F(HubTest, RowsAreKeyedByAddressAndPort)
{
    for (bool firstLeavesFirst : {true, false}) {
        SCOPED_TRACE(firstLeavesFirst ? "port 5000 leaves first" : "port 50001 leaves first");
        Hub h{log, clock};
        const ClientId c1 = h.accept(Format::New, "10.0.0.1", 5000);
        const ClientId c2 = h.accept(Format::New, "10.0.0.1", 50001);
        ASSERT_EQ(h.rows().size(), 2u);

        const ClientId leaving = firstLeavesFirst ? c1 : c2;
        const ClientId staying = firstLeavesFirst ? c2 : c1;
        const std::string stayingKey = h.client(staying)->key;
        h.release(leaving);
        ASSERT_EQ(h.rows().size(), 1u);
        EXPECT_EQ(h.rows()[0].text, stayingKey);
        EXPECT_EQ(h.rows()[0].client, staying);
        EXPECT_EQ(h.SucheClient(stayingKey), 0);
        EXPECT_EQ(h.SucheClient("10.0.0.1:500"), -1);
        EXPECT_EQ(h.clientsNew(), std::vector<ClientId>{staying});
    }
}

// One peer address and port on both listeners: one row, which goes with either.
TEST_F(HubTest, PeerOnBothPortsHasOneRow)
{
    for (bool newEndsFirst : {true, false}) {
        SCOPED_TRACE(newEndsFirst ? "new-format connection ends first" : "old-format connection ends first");
        FakeObserver b;
        log.lines.clear();
        Hub h{log, clock};
        h.setRowObserver(&b);
        const ClientId n = h.accept(Format::New, "10.0.0.7", 4000);
        const ClientId a = h.accept(Format::Old, "10.0.0.7", 4000);
        ASSERT_EQ(h.rows().size(), 1u);
        EXPECT_EQ(h.rows()[0].client, n);
        EXPECT_EQ(log.lines.size(), 2u);  // both connects are logged

        h.release(newEndsFirst ? n : a);
        EXPECT_TRUE(h.rows().empty());
        // No row left for the second one: nothing removed, still logged.
        h.release(newEndsFirst ? a : n);
        EXPECT_EQ(log.lines,
                  (std::vector<std::string>{"Verbinde mit Client 10.0.0.7:4000", "Verbinde mit Client 10.0.0.7:4000",
                                            "Trenne von Client 10.0.0.7:4000, Dauer: 00:00:00",
                                            "Trenne von Client 10.0.0.7:4000, Dauer: 00:00:00"}));
        EXPECT_EQ(b.events,
                  (std::vector<std::string>{"beforeInsert 0", "afterInsert", "beforeRemove 0", "afterRemove"}));
        EXPECT_EQ(h.clientCount(), 0u);
    }
}

TEST_F(HubTest, DisconnectRemovesTheRightRowAndReportsIt)
{
    const ClientId c1 = newClient("10.0.0.1", 1);
    const ClientId c2 = oldClient("10.0.0.2", 2);
    const ClientId c3 = newClient("10.0.0.3", 3);
    observer.events.clear();
    hub.release(c2);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.3:3"}));
    EXPECT_EQ(observer.events, (std::vector<std::string>{"beforeRemove 1", "afterRemove"}));
    EXPECT_TRUE(hub.clientsOld().empty());

    // The released client is no longer a receiver.
    hub.dataAvailable(c1, Station + "\r\n");
    EXPECT_EQ(drain(c3), Station + "\r\n");
}

TEST_F(HubTest, DisconnectLogsDurationDaysDroppedFractionsCut)
{
    const struct {
        std::int64_t ms;
        const char* duration;
    } cases[] = {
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
    for (const auto& f : cases) {
        SCOPED_TRACE(f.ms);
        clock.now = 1'700'000'000'000;
        const ClientId c = newClient("127.0.0.1", 1234);
        clock.now += f.ms;
        hub.release(c);
        EXPECT_EQ(log.lines.back(), std::string("Trenne von Client 127.0.0.1:1234, Dauer: ") + f.duration);
    }
}

// A telegram that had not ended when the connection ended is lost.
TEST_F(HubTest, UnfinishedTelegramIsDroppedAtDisconnect)
{
    const ClientId receiver = newClient("10.0.0.1", 1);
    const ClientId n = newClient("10.0.0.2", 2);
    const ClientId a = oldClient("10.0.0.3", 3);
    hub.dataAvailable(n, Station);
    hub.dataAvailable(a, chars(19));
    hub.ended(n);
    hub.ended(a);
    hub.release(n);
    hub.release(a);

    EXPECT_EQ(drain(receiver), "");
    ASSERT_EQ(log.lines.size(), 5u);
    for (const auto& z : log.lines)
        EXPECT_EQ(z.find('|'), std::string::npos) << z;
}

// Step by step: (bytes of one event, shown line end afterwards, repaints so far).
TEST_F(HubTest, ShownLineEndTakenOverWhenTheNextTelegramBegins)
{
    const struct {
        std::string data;
        std::string shown;
        int repaints;
    } schritte[] = {
        {"ZLV:A\r\n", "", 0},
        {"ZLV:B", "\r\n", 1},
        {"\r\nZLV:C\r\n", "\r\n", 1},  // unchanged: no repaint
        {"\r\nZLV:D\n", "\r\n\r\n", 2},
        {"E\n", "\n", 3},
        {"\n\n\n", "\n", 3},  // line ends alone change nothing shown
        {"F\r", "\n\n\n\n", 4},
    };
    const ClientId c = newClient();
    observer.repaints = 0;
    for (const auto& s : schritte) {
        SCOPED_TRACE(testing::PrintToString(s.data));
        hub.dataAvailable(c, s.data);
        EXPECT_EQ(info(c).ZeilenEndeAnzeige, s.shown);
        EXPECT_EQ(observer.repaints, s.repaints);
    }
}

TEST_F(HubTest, OldFormatLineEndShownOnlyWhenOneWasSent)
{
    const ClientId bare = oldClient("10.0.0.1", 1);
    const ClientId withEnd = oldClient("10.0.0.2", 2);
    for (int i = 0; i < 3; ++i) {
        hub.dataAvailable(bare, chars(20));
        hub.dataAvailable(withEnd, chars(20) + "\r\n");
    }
    EXPECT_EQ(info(bare).ZeilenEndeAnzeige, "");
    EXPECT_EQ(info(withEnd).ZeilenEndeAnzeige, "\r\n");
    EXPECT_EQ(observer.repaints, 1);
}

// A flood of empty lines must not grow memory.
TEST_F(HubTest, LineEndsBetweenTelegramsAreBounded)
{
    const ClientId c = newClient();
    hub.dataAvailable(c, "ZLV:A\n" + std::string(1000, '\n') + "B\n");
    EXPECT_EQ(info(c).ZeilenEndeAnzeige, std::string(64, '\n'));
    EXPECT_EQ(log.lines.back(), "127.0.0.1:1234|||B");
}

class HubQueueTest : public HubFixture {};

TEST_F(HubQueueTest, ListedAsWritableOnlyWhenQueueStopsBeingEmpty)
{
    const ClientId q = newClient("10.0.0.1", 1);
    const ClientId r = newClient("10.0.0.2", 2);
    hub.dataAvailable(q, "ZLV:A\r\nZLV:B\r\n");
    EXPECT_EQ(writable(), std::vector<ClientId>{r});

    hub.written(r, 3);  // a partial write keeps the rest in order
    hub.dataAvailable(q, "ZLV:C\r\n");
    EXPECT_EQ(writable().size(), 1u);
    EXPECT_EQ(drain(r), ":A\r\nZLV:B\r\nZLV:C\r\n");

    hub.dataAvailable(q, "ZLV:D\r\n");
    EXPECT_EQ(writable(), (std::vector<ClientId>{r, r}));
    EXPECT_EQ(drain(r), "ZLV:D\r\n");
}

TEST_F(HubQueueTest, LongQueueDrainedInPiecesKeepsItsBytes)
{
    const ClientId r = newClient();
    const ClientId q = newClient("10.0.0.1", 1);
    const std::string large = telegramLines(200'000, 0);
    hub.dataAvailable(q, large);
    std::size_t gone = 0;
    for (std::size_t n : {70'000u, 70'000u, 1u, 30'000u}) {
        hub.written(r, n);
        gone += n;
        ASSERT_EQ(hub.waiting(r).size(), large.size() - gone);
        ASSERT_EQ(std::string(hub.waiting(r)), large.substr(gone));
    }
    hub.dataAvailable(q, "ZLV:tail\r\n");
    EXPECT_EQ(drain(r), large.substr(gone) + "ZLV:tail\r\n");
    EXPECT_EQ(hub.waiting(r).size(), 0u);
    EXPECT_EQ(writable().size(), 1u);
}

// A receiver that never reads is cut off; everyone else carries on.
TEST_F(HubQueueTest, ReceiverOverLimitIsAbortedOnce)
{
    const ClientId q = newClient("10.0.0.1", 1);
    const ClientId before = newClient("10.0.0.2", 2);
    const ClientId stuck = newClient("10.0.0.3", 3);
    const ClientId after = oldClient("10.0.0.4", 4);
    const std::string line = Station + "\r\n";

    // Fill up to exactly the limit: still fine. The others read theirs.
    hub.dataAvailable(q, telegramLines(OutputQueue::MaxWaiting - line.size()));
    drain(before);
    drain(after);
    hub.dataAvailable(q, line);
    EXPECT_EQ(hub.waiting(stuck).size(), OutputQueue::MaxWaiting);
    EXPECT_TRUE(cutOff().empty());

    // One more telegram passes it.
    log.lines.clear();
    hub.dataAvailable(q, line + line + line);
    EXPECT_EQ(cutOff(), std::vector<ClientId>{stuck});
    EXPECT_TRUE(info(stuck).ended);
    EXPECT_EQ(hub.waiting(stuck).size(), 0u);
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0], "10.0.0.1:1|||" + Station);
    EXPECT_EQ(log.lines[1], "Client-Ausnahmefehler: ESocketException: more than 32 MiB waiting for 10.0.0.3:3, "
                            "which does not read; connection aborted");

    EXPECT_FALSE(info(q).ended);
    EXPECT_EQ(drain(q), "");
    std::string four;
    for (int i = 0; i < 4; ++i)
        four += line;
    EXPECT_EQ(drain(before), four);
    std::string fourOld;
    for (int i = 0; i < 4; ++i)
        fourOld += Body + "    \r\n";
    EXPECT_EQ(drain(after), fourOld);
    EXPECT_EQ(std::count(writable().begin(), writable().end(), stuck), 1);

    // The hub has ended it itself; the adapter only releases it later.
    hub.release(stuck);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:2", "10.0.0.4:4"}));
    EXPECT_EQ(log.lines.back().rfind("Trenne von Client 10.0.0.3:3, Dauer: ", 0), 0u);
    EXPECT_EQ(cutOff().size(), 1u);
}

// One delivery of many telegrams reaches every receiver as if each were
// sent alone: a receiver near the limit is cut off at exactly the telegram
// that passes it, an answer to the source keeps its place, and the others
// get everything in order.
TEST_F(HubQueueTest, DeliveryOfManyTelegramsCutsAtTheOneThatPassesTheLimit)
{
    // Room for two 22-byte lines, filled by a client that is gone before the others come.
    const ClientId full = newClient("10.0.0.3", 3);
    const ClientId filler = newClient("10.0.0.9", 9);
    const std::string filling = telegramLines(OutputQueue::MaxWaiting - 49);
    hub.dataAvailable(filler, filling);
    const std::uint64_t fillerTelegrams = info(filler).counters.telegramsIn;
    hub.ended(filler);
    hub.release(filler);
    const ClientId q = newClient("10.0.0.1", 1);
    const ClientId r = newClient("10.0.0.2", 2);
    const ClientId a = oldClient("10.0.0.4", 4);
    log.lines.clear();

    std::string delivery;
    for (char n : {'1', 'P', '2', '3', '4', '5'})
        delivery += n == 'P' ? "PING:\r\n" : "ZLV:4210  471" + std::string(1, n) + "420100\r\n";
    hub.dataAvailable(q, delivery);

    const auto line = [](char n) { return "10.0.0.1:1|||ZLV:4210  471" + std::string(1, n) + "420100"; };
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             line('1'), "10.0.0.1:1|||PING:", line('2'), line('3'),
                             "Client-Ausnahmefehler: ESocketException: more than 32 MiB waiting for 10.0.0.3:3, "
                             "which does not read; connection aborted",
                             line('4'), line('5')}));
    std::string all, allOld;
    for (char n : {'1', '2', '3', '4', '5'}) {
        all += "ZLV:4210  471" + std::string(1, n) + "420100\r\n";
        allOld += "4210  471" + std::string(1, n) + "420100    \r\n";
    }
    EXPECT_EQ(drain(r), all);
    EXPECT_EQ(drain(a), allOld);
    EXPECT_EQ(drain(q), "PONG:\r\n");
    EXPECT_TRUE(info(full).ended);
    EXPECT_EQ(cutOff(), std::vector<ClientId>{full});
    EXPECT_EQ(writable(), (std::vector<ClientId>{full, r, a, q}));
    EXPECT_EQ(hub.counters().deliveriesOut, fillerTelegrams + 5 + 5 + 2);  // the filler, r, a, full
    EXPECT_EQ(hub.counters().pongLinesOut, 1u);
    EXPECT_EQ(info(r).counters.telegramsOut, 5u);
    EXPECT_EQ(info(q).counters.telegramsIn, 6u);
    EXPECT_EQ(hub.counters().slowConsumerCuts, 1u);
}

// Ended but not yet released: still listed, sends to it vanish quietly.
TEST_F(HubQueueTest, EndedClientStillListedGetsNothing)
{
    const ClientId q = newClient("10.0.0.1", 1);
    const ClientId n = newClient("10.0.0.2", 2);
    const ClientId gone = newClient("10.0.0.3", 3);
    const ClientId a = oldClient("10.0.0.4", 4);
    const ClientId goneOld = oldClient("10.0.0.5", 5);
    hub.ended(gone);
    hub.ended(goneOld);
    log.lines.clear();
    writable().clear();

    hub.dataAvailable(q, Station + "\r\nUHR:12:34:56\r\nPING:\r\n");

    EXPECT_EQ(drain(n), Station + "\r\nUHR:12:34:56\r\n");
    EXPECT_EQ(drain(a), Body + "    \r\n999112:34:56        \r\n");
    EXPECT_EQ(drain(q), "PONG:\r\n");
    EXPECT_EQ(hub.waiting(gone).size(), 0u);
    EXPECT_EQ(hub.waiting(goneOld).size(), 0u);
    EXPECT_EQ(writable(), (std::vector<ClientId>{n, a, q}));
    EXPECT_TRUE(cutOff().empty());
    EXPECT_EQ(log.lines.size(), 3u);  // the three telegrams, no failure
    EXPECT_EQ(hub.clientsNew().size(), 3u);
    EXPECT_EQ(hub.rows().size(), 5u);
}

// Sending to a client failed for good (it reset): what it sent is still
// framed, logged and passed on, but nothing is queued for it any more.
TEST_F(HubQueueTest, OutputLostClientIsStillReadButGetsNothing)
{
    const ClientId q = newClient("10.0.0.1", 1);
    const ClientId n = newClient("10.0.0.2", 2);
    const ClientId a = oldClient("10.0.0.3", 3);
    hub.dataAvailable(n, Station + "\r\n");
    EXPECT_NE(hub.waiting(q).size(), 0u);

    hub.outputFailed(q);
    EXPECT_TRUE(info(q).outputClosed);
    EXPECT_FALSE(info(q).ended);
    EXPECT_EQ(hub.waiting(q).size(), 0u);
    EXPECT_EQ(info(q).queue.capacity(), std::string().capacity());  // memory given back
    log.lines.clear();
    writable().clear();

    hub.dataAvailable(q, "PING:\r\nUHR:12:34:56\r\nZLV:0101");
    hub.dataAvailable(q, "  4711420100\r\n");
    hub.dataAvailable(n, Station + "\r\n");

    EXPECT_EQ(log.lines, (std::vector<std::string>{"10.0.0.1:1|||PING:", "10.0.0.1:1|||UHR:12:34:56",
                                                   "10.0.0.1:1|||ZLV:0101  4711420100", "10.0.0.2:2|||" + Station}));
    EXPECT_EQ(hub.waiting(q).size(), 0u);
    EXPECT_EQ(drain(n), "UHR:12:34:56\r\nZLV:0101  4711420100\r\n");
    EXPECT_EQ(drain(a), Body + "    \r\n999112:34:56        \r\n0101  4711420100    \r\n" + Body + "    \r\n");
    EXPECT_EQ(writable(), std::vector<ClientId>{n});
    EXPECT_TRUE(cutOff().empty());

    // The adapter ends it once reading reports the end.
    hub.ended(q);
    hub.release(q);
    EXPECT_EQ(log.lines.back().rfind("Trenne von Client 10.0.0.1:1, Dauer: ", 0), 0u);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"10.0.0.2:2", "10.0.0.3:3"}));
}

// A queue filled to the limit in telegram-sized pieces while the adapter
// writes some of it now and then keeps every byte in order, and its room
// never goes much past the limit (doubling would reach 64 MiB).
TEST_F(HubQueueTest, QueueRoomStaysNearTheLimit)
{
    const ClientId q = newClient("10.0.0.1", 1);
    const struct {
        std::size_t chunk;      // bytes per telegram line
        std::size_t writeStep;  // the adapter writes this much per round near the limit
    } cases[] = {{7, 300'000}, {22, 256 * 1024}, {258, 1'000'000}};
    for (const auto& f : cases) {
        SCOPED_TRACE(f.chunk);
        // Byte x of the stream: lines of f.chunk bytes, "ZLV:" + value + CR LF,
        // whose values are not periodic, so a shifted or repeated piece shows.
        const auto piece = [&f](std::size_t from, std::size_t n) {
            std::string s(n, ' ');
            std::size_t i = from % f.chunk;  // the byte's place in its line
            for (std::size_t k = 0; k < n; ++k, ++i) {
                if (i == f.chunk)
                    i = 0;
                const std::size_t x = from + k;
                s[k] = i < 4              ? "ZLV:"[i]
                       : i + 2 == f.chunk ? '\r'
                       : i + 1 == f.chunk
                           ? '\n'
                           : static_cast<char>('!' + (static_cast<std::uint32_t>(x * 2654435761u) >> 26));
            }
            return s;
        };
        const ClientId r = newClient("10.0.0.9", static_cast<std::uint16_t>(f.chunk));
        std::size_t sent = 0, writtenSoFar = 0, largestRoom = 0;
        const auto sendUpTo = [&](std::size_t limit) {
            while (hub.waiting(r).size() + f.chunk <= limit) {
                hub.dataAvailable(q, piece(sent, f.chunk));
                sent += f.chunk;
                largestRoom = std::max(largestRoom, info(r).queue.capacity());
                if (log.lines.size() > 10'000)
                    log.lines.clear();
            }
        };
        const auto writeStep = [&](std::size_t n) {
            ASSERT_EQ(std::string(hub.waiting(r).substr(0, n)), piece(writtenSoFar, n));
            hub.written(r, n);
            writtenSoFar += n;
        };
        // Up to 1 MiB below the limit at once, then rounds that write a piece
        // and queue a little more, until the queue is full.
        sendUpTo(OutputQueue::MaxWaiting - (1u << 20));
        while (hub.waiting(r).size() + f.chunk <= OutputQueue::MaxWaiting) {
            writeStep(f.writeStep);
            sendUpTo(std::min(OutputQueue::MaxWaiting, hub.waiting(r).size() + f.writeStep + 16 * 1024));
        }
        EXPECT_LE(largestRoom, OutputQueue::MaxRoom);
        EXPECT_EQ(hub.waiting(r).size(), sent - writtenSoFar);
        writeStep(hub.waiting(r).size());
        EXPECT_TRUE(cutOff().empty());
        hub.ended(r);
        hub.release(r);
    }
}

// Every line a client sends counts once: ZLV and clock telegrams of both
// formats as telegrams, the others by their key; only fan-out copies are
// deliveries, answers are counted apart.
TEST_F(HubTest, CountersTellTelegramsFromOtherLines)
{
    struct Row {
        const char* name;
        bool old;
        std::string line;
        HubCounters expected;  // telegramsIn, idLinesIn, pingLinesIn, otherLinesIn, deliveriesOut, pongLinesOut
    };
    const auto counts = [](std::uint64_t t, std::uint64_t id, std::uint64_t ping, std::uint64_t other,
                           std::uint64_t out, std::uint64_t pong) {
        HubCounters c;
        c.telegramsIn = t;
        c.idLinesIn = id;
        c.pingLinesIn = ping;
        c.otherLinesIn = other;
        c.deliveriesOut = out;
        c.pongLinesOut = pong;
        return c;
    };
    const Row rows[] = {
        {"ZLV", false, Station + "\r\n", counts(1, 0, 0, 0, 3, 0)},
        {"UHR", false, "UHR:12:34:56\r\n", counts(1, 0, 0, 0, 3, 0)},
        {"ID", false, "ID:DTN,Devezu\r\n", counts(0, 1, 0, 0, 0, 0)},
        {"PING", false, "PING:\r\n", counts(0, 0, 1, 0, 0, 1)},
        {"PING asking for the role", false, "PING:Rolle?\r\n", counts(0, 0, 1, 0, 0, 1)},
        {"another key", false, "XYZ:1\r\n", counts(0, 0, 0, 1, 0, 0)},
        {"no colon", false, "PING\r\n", counts(0, 0, 0, 1, 0, 0)},
        {"old ZLV", true, "4210  4711420100    ", counts(1, 0, 0, 0, 3, 0)},
        {"old clock", true, "  9112:34:56        ", counts(1, 0, 0, 0, 3, 0)},
        {"old ID", true, "  92  Station       ", counts(0, 1, 0, 0, 0, 0)},
    };
    const ClientId neu = newClient("10.0.0.1", 1);
    const ClientId alt = oldClient("10.0.0.2", 2);
    newClient("10.0.0.3", 3);
    oldClient("10.0.0.4", 4);
    for (const Row& r : rows) {
        const ClientId source = r.old ? alt : neu;
        const HubCounters b = hub.counters();
        const std::uint64_t own = info(source).counters.telegramsIn;
        hub.dataAvailable(source, r.line);
        const HubCounters& c = hub.counters();
        EXPECT_EQ(c.telegramsIn - b.telegramsIn, r.expected.telegramsIn) << r.name;
        EXPECT_EQ(c.idLinesIn - b.idLinesIn, r.expected.idLinesIn) << r.name;
        EXPECT_EQ(c.pingLinesIn - b.pingLinesIn, r.expected.pingLinesIn) << r.name;
        EXPECT_EQ(c.otherLinesIn - b.otherLinesIn, r.expected.otherLinesIn) << r.name;
        EXPECT_EQ(c.deliveriesOut - b.deliveriesOut, r.expected.deliveriesOut) << r.name;
        EXPECT_EQ(c.pongLinesOut - b.pongLinesOut, r.expected.pongLinesOut) << r.name;
        // A client's own count takes every line.
        EXPECT_EQ(info(source).counters.telegramsIn - own, 1u) << r.name;
    }
}

// "PING:Rolle?" gets the role answer set, every other PING "PONG:".
TEST_F(HubTest, RoleQueryGetsTheRoleAnswer)
{
    const ClientId c = newClient("10.0.0.1", 1);
    const auto drained = [this](ClientId id) {
        std::string out(hub.waiting(id));
        hub.written(id, out.size());
        return out;
    };
    hub.dataAvailable(c, "PING:Rolle?\r\n");
    EXPECT_EQ(drained(c), "PONG:\r\n");
    hub.setRoleAnswer("PONG:Reserve\r\n");
    hub.dataAvailable(c, "PING:Rolle?\r\nPING:\r\nPING:rolle?\r\n");
    EXPECT_EQ(drained(c), "PONG:Reserve\r\nPONG:\r\nPONG:\r\n");
}

TEST_F(HubTest, FailureLines)
{
    hub.ClientBgException("ESocketException", "Connection reset by peer");
    hub.ServerBgException("ESocketException", "Too many open files");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Client-Ausnahmefehler: ESocketException: Connection reset by peer",
                                                   "Server-Ausnahmefehler: ESocketException: Too many open files"}));
}

// Text outputs must tell a "|" inside a name from a separator: lines of a
// client whose names hold one come with the fields' places, all others plain.
TEST_F(HubTest, TelegramLinesTellWhereNamesHoldABar)
{
    const ClientId c = newClient("127.0.0.1", 1234);
    hub.dataAvailable(c, "ZLV:a\r\nID:K|x,Lang|Name\r\nZLV:b\r\nID:K,L\r\nZLV:c\r\n");
    const std::vector<std::string> expected = {
        "Verbinde mit Client 127.0.0.1:1234",  "127.0.0.1:1234|||ZLV:a",
        "127.0.0.1:1234|||ID:K|x,Lang|Name",   "127.0.0.1:1234|Lang|Name|K|x|ZLV:b",
        "127.0.0.1:1234|Lang|Name|K|x|ID:K,L", "127.0.0.1:1234|L|K|ZLV:c",
    };
    EXPECT_EQ(log.lines, expected);
    ASSERT_EQ(log.withNames.size(), 2u);
    for (const auto& [line, f] : log.withNames) {
        EXPECT_EQ(line.substr(f.longNameBegin, f.longNameSize), "Lang|Name") << line;
        EXPECT_EQ(line.substr(f.shortNameBegin(), f.shortNameSize), "K|x") << line;
    }
}

// A released connection is remembered with who, when, how much and why;
// the first reason given for its end is the one kept.
TEST_F(HubTest, ClosedConnectionsKeepWhoWhenHowMuchAndWhy)
{
    const struct Case {
        std::vector<EndReason> given;
        EndReason kept;
        const char* name;
    } cases[] = {
        {{EndReason::ClosedByClient}, EndReason::ClosedByClient, "closed_by_client"},
        {{EndReason::Reset}, EndReason::Reset, "reset"},
        {{EndReason::Error}, EndReason::Error, "error"},
        {{EndReason::SpareSteppedBack, EndReason::ClosedByClient}, EndReason::SpareSteppedBack, "spare_stepped_back"},
        {{EndReason::HubStopping}, EndReason::HubStopping, "hub_stopping"},
        {{EndReason::Unknown, EndReason::Reset}, EndReason::Reset, "reset"},
        {{}, EndReason::Unknown, "unknown"},
    };
    std::uint16_t port = 100;
    for (const Case& c : cases) {
        clock.now = 10'000;
        const ClientId id = newClient("10.0.0.7", ++port);
        hub.dataAvailable(id, "ID:DTN,Devezu\r\n" + Station + "\r\n");
        clock.now = 12'500;
        for (EndReason r : c.given)
            hub.ended(id, r);
        hub.release(id);
        ASSERT_FALSE(hub.closed().empty());
        const ClosedConnection& k = hub.closed().back();
        EXPECT_EQ(k.reason, c.kept) << c.name;
        EXPECT_EQ(endReasonName(k.reason), c.name);
        EXPECT_EQ(k.peerAddr, "10.0.0.7");
        EXPECT_EQ(k.peerPort, port);
        EXPECT_TRUE(k.IstNeu);
        EXPECT_EQ(k.Kuerzel, "DTN");
        EXPECT_EQ(k.LangName, "Devezu");
        EXPECT_EQ(k.VerbundenSeit, 10'000);
        EXPECT_EQ(k.closedMs, 12'500);
        EXPECT_EQ(k.counters.telegramsIn, 2u);
        EXPECT_EQ(k.counters.bytesIn, 15u + Station.size() + 2);
    }
    EXPECT_EQ(hub.closedTotal(), std::size(cases));
}

// The hub stops: its clients go as any other end goes (row, closed list,
// observer) but without the disconnect line, which the program's end never
// wrote.
TEST_F(HubTest, ReleaseAtStopKeepsTheEndWithoutALogLine)
{
    struct Ends : TelegramObserver {
        void telegram(const TInternerClient&, std::string_view, const Routing&) noexcept override {}
        void connected(const TInternerClient&) noexcept override {}
        void disconnected(const TInternerClient& c) noexcept override { keys.push_back(c.key); }
        std::vector<std::string> keys;
    } ends;
    hub.setTelegramObserver(&ends);
    const ClientId a = newClient("10.0.0.9", 4001);
    const ClientId b = newClient("10.0.0.9", 4002);
    hub.ended(b, EndReason::ClosedByClient);  // ended before the stop, not yet released
    const std::size_t logged = log.lines.size();
    hub.ended(a, EndReason::HubStopping);
    hub.releaseAtStop(a);
    hub.releaseAtStop(b);
    hub.setTelegramObserver(nullptr);
    EXPECT_EQ(log.lines.size(), logged);
    EXPECT_EQ(hub.rows().size(), 0u);
    EXPECT_EQ(ends.keys, (std::vector<std::string>{"10.0.0.9:4001", "10.0.0.9:4002"}));
    ASSERT_EQ(hub.closed().size(), 2u);
    EXPECT_EQ(hub.closed()[0].reason, EndReason::HubStopping);
    EXPECT_EQ(hub.closed()[1].reason, EndReason::ClosedByClient);
    EXPECT_EQ(hub.closedTotal(), 2u);
}

TEST_F(HubTest, ClosedConnectionsAreTheLastThousand)
{
    for (std::size_t i = 0; i < Hub::MaxClosed + 5; ++i) {
        const ClientId id = newClient("10.0.0.8", static_cast<std::uint16_t>(1000 + i));
        hub.ended(id, EndReason::ClosedByClient);
        hub.release(id);
    }
    EXPECT_EQ(hub.closed().size(), Hub::MaxClosed);
    EXPECT_EQ(hub.closedTotal(), Hub::MaxClosed + 5);
    EXPECT_EQ(hub.closed().front().peerPort, 1005);
    EXPECT_EQ(hub.closed().back().peerPort, 1000 + Hub::MaxClosed + 4);
}

TEST_F(HubQueueTest, ASlowConsumerIsRememberedWithTheBytesItWasCutAt)
{
    const ClientId q = newClient("10.0.0.1", 1);
    const ClientId stuck = newClient("10.0.0.3", 3);
    const std::string line = Station + "\r\n";
    hub.dataAvailable(q, telegramLines(OutputQueue::MaxWaiting - line.size()));
    hub.dataAvailable(q, line + line);
    ASSERT_EQ(cutOff(), std::vector<ClientId>{stuck});
    hub.ended(stuck, EndReason::Reset);  // the socket layer's close comes after
    hub.release(stuck);
    ASSERT_EQ(hub.closed().size(), 1u);
    EXPECT_EQ(hub.closed().back().reason, EndReason::SlowConsumer);
    EXPECT_EQ(hub.closed().back().cutAtBytes, OutputQueue::MaxWaiting);
}

}  // namespace
}  // namespace velmaro::test
