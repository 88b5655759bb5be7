// SPDX-License-Identifier: GPL-3.0-or-later
// zlv bridge without sockets: subjects, what is carried, the bounded queue.
#include "zlv/core/Bridge.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

using namespace zlv::bridge;

TEST(Bridge, NamesAndSubjects)
{
    struct Case {
        std::string name;
        bool siteOk, prefixOk;
    };
    const std::vector<Case> cases = {
        {"north", true, true},
        {"Site_2-b", true, true},
        {"zlv.rail", false, true},
        {"", false, false},
        {"a*", false, false},
        {">", false, false},
        {"a b", false, false},
        {"a.", false, false},
        {".a", false, false},
        {"a..b", false, false},
        {std::string(64, 'x'), true, true},
        {std::string(65, 'x'), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!siteError(c.name), c.siteOk) << c.name;
        EXPECT_EQ(!prefixError(c.name), c.prefixOk) << c.name;
    }
    EXPECT_EQ(siteSubject("zlv", "north"), "zlv.north");
    EXPECT_EQ(allSitesSubject("zlv.rail"), "zlv.rail.*");
    EXPECT_EQ(siteOf("zlv", "zlv.north"), "north");
    EXPECT_EQ(siteOf("zlv.rail", "zlv.rail.south"), "south");
    for (const char* other : {"zlv", "zlv.", "zlvx.north", "zlv.north.x", "other.north", "zl"})
        EXPECT_EQ(siteOf("zlv", other), std::nullopt) << other;
}

TEST(Bridge, NatsUrls)
{
    EXPECT_EQ(splitUrls("nats://10.0.0.1:4222").urls, std::vector<std::string>{"nats://10.0.0.1:4222"});
    EXPECT_EQ(splitUrls("a:1,nats://b:2,tls://c:3").urls,
              (std::vector<std::string>{"nats://a:1", "nats://b:2", "tls://c:3"}));
    for (const char* bad : {"", ",", "a:1,", ",a:1", "a:1,,b:2", "a :1", "a:1\n"}) {
        const UrlList list = splitUrls(bad);
        EXPECT_TRUE(list.urls.empty()) << bad;
        EXPECT_FALSE(list.error.empty()) << bad;
    }
}

TEST(Bridge, CarriesTelegramLinesOnly)
{
    struct Case {
        std::string line;
        bool carried;
    };
    const std::vector<Case> cases = {
        {"ZLV:4210  4711420100", true},
        {"UHR:10:03:00", true},
        {"ZLV:", true},
        {"XYZ:anything", true},  // the receiving hub decides
        {"ZLV:" + std::string(252, 'A'), true},
        {"ZLV:" + std::string(253, 'A'), false},
        {"PING:", false},
        {"PING:1", false},
        {"PONG:", false},
        {"ID:north", false},
        {"ID", false},
        {"ZLV4210", false},
        {"", false},
        {"ZLV:42\r\nID:x", false},
        {"ZLV:42\n", false},
        {std::string("ZLV:4\0002", 7), false},
        {"ping:x", true},
        {" ID:x", true},
        {"ZLV:\xe4\xf6", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carried(c.line), c.carried) << c.line;
}

TEST(Bridge, CutsAMessageIntoItsLines)
{
    struct Case {
        std::string message;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"ZLV:4210  4711420100", {"ZLV:4210  4711420100"}},
        {"ZLV:a\r\nZLV:b\r\nUHR:10:03:00", {"ZLV:a", "ZLV:b", "UHR:10:03:00"}},
        {"ZLV:a\r\n", {"ZLV:a", ""}},
        {"", {""}},
        {"\r\n\r\n", {"", "", ""}},
        {"ZLV:a\nID:x", {"ZLV:a\nID:x"}},  // a lone LF stays inside, and keeps the piece out
        {"ZLV:a\r\r\nZLV:b", {"ZLV:a\r", "ZLV:b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        forEachLine(c.message, [&](std::string_view line) { got.emplace_back(line); });
        EXPECT_EQ(got, c.lines) << c.message;
    }
    // Only whole telegram lines go on: the pieces above that are none stay out.
    EXPECT_FALSE(carried("ZLV:a\nID:x"));
    EXPECT_FALSE(carried("ZLV:a\r"));
    EXPECT_FALSE(carried(""));
}

TEST(Bridge, HubQueueKeepsTheOldestAndHandsOverWholeLines)
{
    HubQueue q(3, 1000);
    for (const char* l : {"ZLV:a", "ZLV:bb", "ZLV:ccc", "ZLV:d"})
        q.push(l);
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.bytes(), 18u);
    EXPECT_EQ(q.takeDropped(), 1u);
    EXPECT_EQ(q.takeDropped(), 0u);

    struct Case {
        std::size_t maxBytes;
        std::string out;
        std::size_t lines;
    };
    // Taken one after the other from "ZLV:a\r\nZLV:bb\r\nZLV:ccc\r\n", refilled in between.
    const std::vector<Case> cases = {
        {15, "ZLV:a\r\nZLV:bb\r\n", 2},  // exactly two lines
        {3, "ZLV:ccc\r\n", 1},           // one at least, also when it does not fit
        {0, "", 0},                      // nothing waits
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(q.take(out, c.maxBytes), c.lines) << c.maxBytes;
        EXPECT_EQ(out, c.out) << c.maxBytes;
    }
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.bytes(), 0u);

    // What came after a partial take stays behind the rest, in order.
    EXPECT_TRUE(q.push("ZLV:1"));
    EXPECT_TRUE(q.push("ZLV:2"));
    std::string out = "x";
    EXPECT_EQ(q.take(out, 8), 1u);
    EXPECT_TRUE(q.push("ZLV:3"));
    EXPECT_EQ(q.take(out, 1000), 2u);
    EXPECT_EQ(out, "xZLV:1\r\nZLV:2\r\nZLV:3\r\n");

    HubQueue byBytes(100, 10);
    EXPECT_TRUE(byBytes.push("12345"));
    EXPECT_FALSE(byBytes.push("123456"));  // would pass the bound
    EXPECT_TRUE(byBytes.push("12345"));    // exactly at it: the line ends do not count
    EXPECT_FALSE(byBytes.push("1"));
    EXPECT_EQ(byBytes.takeDropped(), 2u);
}

TEST(Bridge, QueueKeepsTheOldestAndCountsDrops)
{
    Backlog byLines(3, 1000);
    for (const char* l : {"a", "b", "c", "d", "e"})
        byLines.push(l);
    EXPECT_EQ(byLines.size(), 3u);
    EXPECT_EQ(byLines.takeDropped(), 2u);
    EXPECT_EQ(byLines.takeDropped(), 0u);
    EXPECT_EQ(byLines.pop(), "a");
    EXPECT_TRUE(byLines.push("f"));
    EXPECT_EQ(byLines.pop(), "b");
    EXPECT_EQ(byLines.pop(), "c");
    EXPECT_EQ(byLines.pop(), "f");
    EXPECT_EQ(byLines.pop(), std::nullopt);
    EXPECT_TRUE(byLines.empty());

    Backlog byBytes(100, 10);
    EXPECT_TRUE(byBytes.push("12345"));
    EXPECT_FALSE(byBytes.push("123456"));  // would pass the bound
    EXPECT_TRUE(byBytes.push("12345"));    // exactly at it
    EXPECT_FALSE(byBytes.push("1"));
    EXPECT_EQ(byBytes.bytes(), 10u);
    EXPECT_EQ(byBytes.takeDropped(), 2u);
    byBytes.pop();
    EXPECT_EQ(byBytes.bytes(), 5u);
    EXPECT_TRUE(byBytes.push("abc"));

    EXPECT_EQ(droppedText(1, "on the way to NATS"), "bridge: 1 telegram dropped on the way to NATS");
    EXPECT_EQ(droppedText(7, "x"), "bridge: 7 telegrams dropped x");
}

TEST(Bridge, IdsAndProbes)
{
    const BridgeId id{1767225600000, 42};
    EXPECT_EQ(idText(id), "1767225600000-42");
    EXPECT_EQ(parseId("1767225600000-42"), id);
    for (const char* bad : {"", "-", "1-", "-1", "1-2-3", "a-1", "1-x", "18446744073709551616-1"})
        EXPECT_EQ(parseId(bad), std::nullopt) << bad;
    const std::string text = probeText(id, "ZLV:4210  4711420100");
    const auto probe = parseProbe(text);  // views into text
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->id, id);
    EXPECT_EQ(probe->line, "ZLV:4210  4711420100");
    EXPECT_EQ(parseProbe("nonsense"), std::nullopt);
    EXPECT_LT((BridgeId{1, 9}), (BridgeId{2, 1}));
    EXPECT_EQ(probeSubject("zlv"), "_zlvbridge.zlv.probe");
    EXPECT_EQ(siteOf("zlv", probeSubject("zlv")), std::nullopt);
    EXPECT_TRUE(claimLine("ZLV:42"));
    EXPECT_FALSE(claimLine("UHR:10:03:00"));  // synchronised clocks send the same
    EXPECT_EQ(subjectsError("zlv.>"), std::nullopt);
    EXPECT_EQ(subjectsError("rail.zlv.*"), std::nullopt);
    for (const char* bad : {">", "zlv.>.x", "zlv..>", "", "zlv >"})
        EXPECT_NE(subjectsError(bad), std::nullopt) << bad;
}

TEST(Bridge, SecretsAndUrlsWithoutThem)
{
    std::string secret;
    EXPECT_EQ(secretError("user:pa ss\n", &secret), std::nullopt);
    EXPECT_EQ(secret, "user:pa ss");
    EXPECT_EQ(secretError("tok\r\nmore", &secret), std::nullopt);
    EXPECT_EQ(secret, "tok");
    for (std::string_view bad :
         {std::string_view(""), std::string_view("\n"), std::string_view("a\tb"), std::string_view("a\0b", 3)})
        EXPECT_NE(secretError(bad, &secret), std::nullopt);
    for (const char* url : {"nats://u:p@h:1", "u:p@h:1", "a:1,tls://tok@h:2"}) {
        const UrlList list = splitUrls(url);
        EXPECT_TRUE(list.urls.empty()) << url;
        EXPECT_NE(list.error.find("--nats-user-file"), std::string::npos) << url;
    }
    EXPECT_EQ(splitUrls("nats://h:1/x@y").urls.size(), 1u);
}

// One bridge per hub: what a bridge sees and what it decides, against the
// clock (W = 1000 ms).
TEST(Bridge, ClaimDecides)
{
    using S = Claim::State;
    const BridgeId me{100, 5}, older{50, 9}, younger{200, 1};
    const std::string line = "ZLV:4210  4711420100", other = "ZLV:4210  4712420200";
    struct Step {
        char what;  // h hub, s site, p probe (older), y probe (younger), w older waits, t tick;
                    // upper case: another line
        std::int64_t at;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        S state;
    };
    const std::vector<Case> cases = {
        {"nothing seen: waits", {{'t', 5000}}, S::Waiting},
        {"own line unmatched for W: carries", {{'h', 0}, {'t', 999}, {'t', 1000}}, S::Carrying},
        {"a carrying bridge published two of its lines too", {{'h', 0}, {'s', 30}, {'H', 40}, {'S', 50}}, S::Refused},
        {"one match may be two sites at once: waits", {{'h', 0}, {'s', 30}, {'t', 2000}}, S::Waiting},
        {"and carries on the next line", {{'h', 0}, {'s', 30}, {'H', 100}, {'t', 1100}}, S::Carrying},
        {"they came from NATS before the hub", {{'s', 0}, {'h', 40}, {'S', 50}, {'H', 60}}, S::Refused},
        {"too late to be the same", {{'h', 0}, {'t', 1000}, {'s', 1500}}, S::Carrying},
        {"an older waiting bridge probed them", {{'h', 0}, {'p', 20}, {'H', 30}, {'P', 40}}, S::Refused},
        {"probes before the hub lines", {{'p', 0}, {'h', 20}, {'P', 30}, {'H', 40}}, S::Refused},
        {"a younger one probed it: this one carries", {{'y', 0}, {'h', 20}, {'t', 1020}}, S::Carrying},
        {"another site's line, no echo: carries", {{'s', 0}, {'t', 1000}}, S::Carrying},
        {"another site's line while an older bridge waits", {{'w', 0}, {'s', 0}, {'t', 1000}}, S::Waiting},
        {"the older bridge is gone", {{'w', 0}, {'s', 0}, {'t', 1000}, {'t', 1600}}, S::Carrying},
        {"carrying, then a carried twin: waits again", {{'h', 0}, {'t', 1000}, {'h', 2000}, {'s', 2010}}, S::Waiting},
        {"carrying long enough: no more checks",
         {{'h', 0}, {'t', 1000}, {'t', 12000}, {'h', 12001}, {'s', 12002}},
         S::Carrying},
    };
    for (const Case& c : cases) {
        Claim claim(me, 1000, 10000);
        claim.restart(0);
        for (const Step& s : c.steps) {
            const std::string& l = std::isupper(static_cast<unsigned char>(s.what)) ? other : line;
            switch (std::tolower(static_cast<unsigned char>(s.what))) {
            case 'h':
                claim.fromHub(l, s.at);
                break;
            case 's':
                claim.fromSite(l, s.at);
                break;
            case 'p':
                claim.fromProbe(older, l, s.at);
                break;
            case 'y':
                claim.fromProbe(younger, l, s.at);
                break;
            case 'w':
                claim.waitingPeer(older, s.at);
                break;
            case 't':
                claim.tick(s.at);
                break;
            }
        }
        EXPECT_EQ(claim.state(), c.state) << c.name;
        if (c.state == S::Refused) {
            EXPECT_NE(claim.reason().find("another bridge on this hub"), std::string::npos) << c.name;
        }
    }
    // Clock lines never count, nor do its own probes.
    Claim claim(me);
    claim.fromHub("UHR:10:03:00", 0);
    claim.fromSite("UHR:10:03:00", 1);
    claim.fromProbe(me, line, 2);
    claim.fromHub(line, 3);
    EXPECT_EQ(claim.state(), S::Waiting);
    // Memory stays bounded however many lines come.
    for (int i = 0; i < 100000; ++i)
        claim.fromSite("ZLV:" + std::to_string(i), 10);
    EXPECT_EQ(claim.state(), S::Waiting);
}

TEST(Bridge, MsgIds)
{
    const BridgeId origin{1767225600000, 42};
    EXPECT_EQ(msgId(origin, 7), "1767225600000-42.7");
    const auto id = parseMsgId(msgId(origin, 7));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->origin, "1767225600000-42");
    EXPECT_EQ(id->seq, 7u);
    for (const char* bad : {"", "1-2", "1-2.", "1-2.0", "x.3", "1-2.3a", "1-2.-3"})
        EXPECT_EQ(parseMsgId(bad), std::nullopt) << bad;
    EXPECT_EQ(durableName("north"), "zlv-north");
}

// Each origin's telegrams back in order; what came already is dropped; a gap
// waits GapMs, then counts as lost.
TEST(Bridge, SequencerPutsBackInOrder)
{
    using V = Sequencer::Verdict;
    struct Step {
        std::string origin;
        std::uint64_t seq;
        V verdict;
        std::vector<std::uint64_t> releasedAfter;  // tokens (= seq * 10 + origin number)
    };
    const std::vector<Step> steps = {
        {"1-1", 5, V::Ready, {}},                                    // joined here
        {"1-1", 6, V::Ready, {}},     {"1-1", 6, V::Duplicate, {}},  // a retry the stream kept twice
        {"1-1", 5, V::Duplicate, {}}, {"1-1", 8, V::Held, {}},       // 7 was retried and comes behind it
        {"2-2", 1, V::Ready, {}},                                    // another origin is not held up
        {"1-1", 8, V::Duplicate, {}}, {"1-1", 7, V::Ready, {81}},   {"1-1", 9, V::Ready, {}},
    };
    Sequencer seq;
    for (const Step& s : steps) {
        const std::uint64_t token = s.seq * 10 + (s.origin == "1-1" ? 1 : 2);
        EXPECT_EQ(seq.offer({s.origin, s.seq}, token, 0), s.verdict) << s.origin << ' ' << s.seq;
        EXPECT_EQ(seq.released(0), s.releasedAfter) << s.origin << ' ' << s.seq;
    }
    EXPECT_EQ(seq.takeLost(), 0u);
    // 10 and 11 never come: 12 waits, then goes, and the two are counted.
    EXPECT_EQ(seq.offer({"1-1", 12}, 121, 1000), V::Held);
    EXPECT_TRUE(seq.released(1000 + Sequencer::GapMs - 1).empty());
    EXPECT_EQ(seq.held(), 1u);
    EXPECT_EQ(seq.released(1000 + Sequencer::GapMs), std::vector<std::uint64_t>{121});
    EXPECT_EQ(seq.takeLost(), 2u);
    EXPECT_EQ(seq.offer({"1-1", 13}, 131, 200000), V::Ready);
    // Origins are bounded: the ones heard of least recently make room.
    for (std::uint64_t i = 0; i < 3 * Sequencer::MaxOrigins; ++i)
        seq.offer({"9-" + std::to_string(i), 1}, i, static_cast<std::int64_t>(i));
    EXPECT_EQ(seq.held(), 0u);
}

TEST(Bridge, StateFile)
{
    const std::map<std::string, std::uint64_t> had = {{"1-2", 7}, {"3-4", 1}};
    EXPECT_EQ(stateText(had), "1-2 7\n3-4 1\n");
    EXPECT_EQ(parseState(stateText(had)), had);
    EXPECT_EQ(parseState("1-2 7\ngarbage\n5-6 x\n7-8 0\n9-1 3"),
              (std::map<std::string, std::uint64_t>{{"1-2", 7}, {"9-1", 3}}));
    // What the hub had before a restart comes no more; what follows does.
    Sequencer seq;
    seq.had("1-2", 7, 0);
    EXPECT_EQ(seq.offer({"1-2", 7}, 1, 0), Sequencer::Verdict::Duplicate);
    EXPECT_EQ(seq.offer({"1-2", 8}, 2, 0), Sequencer::Verdict::Ready);
}

namespace {

// The bridge's ID line (9 bytes) and three telegrams of 10, 12 and 10 bytes
// with their CR LF, two origins interleaved.
HubNote sampleNote()
{
    return {"127.0.0.1", 40001, 1767225600000, 1, 9, {{"1-1", 5, 10}, {"2-2", 1, 12}, {"1-1", 6, 10}}};
}

}  // namespace

TEST(Bridge, NoteRecordKeepsItsTelegrams)
{
    HubNote note = sampleNote();
    note.given.push_back({"1-1", 7, 10});  // runs with 6: one line for both
    note.given.push_back({"1-1", 8, 11});  // another length: a line of its own
    const std::map<std::string, std::uint64_t> had = {{"1-1", 4}};
    const std::string text = stateText(had, note);
    EXPECT_EQ(text, "1-1 4\n"
                    "connection 127.0.0.1 40001 1767225600000 1 9\n"
                    "given 1-1 5 1 10\ngiven 2-2 1 1 12\ngiven 1-1 6 2 10\ngiven 1-1 8 1 11\n");
    EXPECT_EQ(parseState(text), had);  // older readers see the seqs only
    EXPECT_EQ(parseNote(text), note);
    EXPECT_EQ(parseNote(stateText(had)), std::nullopt);
    // A damaged note is none at all: nothing counts as read on its word.
    for (const char* bad :
         {"connection 127.0.0.1 40001 x 1 9\n", "given 1-1 5 1 10\n",
          "connection 127.0.0.1 40001 1 1 9\ngiven 1-1 5 0 10\n", "connection 127.0.0.1 40001 1 1 9\ngiven 1-1 5 1\n",
          "connection 127.0.0.1 40001 1 1 9\ngiven 1-1 5 99999999999 10\n",
          "connection 127.0.0.1 40001 1 1 9\nconnection 127.0.0.1 40001 1 1 9\n"})
        EXPECT_EQ(parseNote(bad), std::nullopt) << bad;
}

TEST(Bridge, WhatTheHubReadOfANote)
{
    // Bytes on the connection: ID line 0-8, telegrams 9-18, 19-30, 31-40;
    // each counts once its CR (the byte before its LF) was read.
    struct Case {
        const char* what;
        std::uint64_t lines, bytes;
        std::size_t read;
    };
    const std::vector<Case> cases = {
        {"nothing at all", 0, 0, 0},
        {"a part of the ID line", 0, 5, 0},
        {"the ID line only", 1, 9, 0},
        {"a cut inside the first telegram", 1, 15, 0},
        {"the first up to its CR, not its LF", 2, 18, 1},
        {"the first to its line end", 2, 19, 1},
        {"a cut inside the second", 2, 25, 1},
        {"the second to its line end", 3, 31, 2},
        {"all of them", 4, 41, 3},
        {"more than was noted (lines the note does not hold)", 9, 500, 3},
        {"the bytes but fewer lines: cut off by the hub inside the read", 2, 41, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(receivedOf(sampleNote(), c.lines, c.bytes), c.read) << c.what;

    // What the hub read moves into the seqs it had; the note goes on after it.
    HubNote note = sampleNote();
    std::map<std::string, std::uint64_t> had = {{"1-1", 4}, {"3-3", 9}};
    takeReceived(note, receivedOf(note, 3, 31), had);
    EXPECT_EQ(had, (std::map<std::string, std::uint64_t>{{"1-1", 5}, {"2-2", 1}, {"3-3", 9}}));
    EXPECT_EQ(note.linesBefore, 3u);
    EXPECT_EQ(note.bytesBefore, 31u);
    ASSERT_EQ(note.given.size(), 1u);
    EXPECT_EQ(note.given[0].seq, 6u);
    EXPECT_EQ(receivedOf(note, 4, 40), 1u);  // counted as before, on the rest
    EXPECT_EQ(receivedOf(note, 3, 40), 0u);
}

TEST(Bridge, TheNotedConnectionInTheConsolesAnswer)
{
    EXPECT_EQ(timestampMs("2026-01-01T00:00:00.000+00:00"), 1767225600000);
    EXPECT_EQ(timestampMs("2026-01-01T01:30:00.250+01:30"), 1767225600250);
    EXPECT_EQ(timestampMs("2025-12-31T23:00:00.000-01:00"), 1767225600000);
    for (const char* bad : {"", "2026-01-01 00:00:00.000+00:00", "2026-13-01T00:00:00.000+00:00",
                            "2026-01-01T00:00:00.000Z", "2026-01-01T00:0x:00.000+00:00"})
        EXPECT_EQ(timestampMs(bad), std::nullopt) << bad;

    const HubNote note = sampleNote();  // connected at 2026-01-01T00:00:00.000 UTC
    const auto entry = [](const char* address, int port, const char* connected, int lines, int bytes) {
        return std::string("{\"address\":\"") + address + "\",\"port\":" + std::to_string(port) + ",\"connected\":\""
               + connected + "\",\"telegrams_in\":" + std::to_string(lines) + ",\"bytes_in\":" + std::to_string(bytes)
               + "}";
    };
    // Newest first, as the console lists them: the same port earlier (a port
    // comes again), another port, another address, and the noted one.
    const std::string closed = "{\"state\":\"closed\",\"connections\":["
                               + entry("127.0.0.1", 40001, "2026-01-01T00:05:00.000+00:00", 7, 70) + ","
                               + entry("127.0.0.1", 40002, "2026-01-01T00:00:00.000+00:00", 6, 60) + ","
                               + entry("10.0.0.9", 40001, "2026-01-01T00:00:00.000+00:00", 5, 50) + ","
                               + entry("::ffff:127.0.0.1", 40001, "2026-01-01T01:00:00.003+01:00", 3, 31) + "]}";
    const auto found = findConnection(closed, note, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->linesIn, 3u);
    EXPECT_EQ(found->bytesIn, 31u);
    // Open: the one of that port and address, whenever it connected.
    const auto open = findConnection(closed, note, false);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->linesIn, 7u);
    // Not listed, or an answer of no use.
    HubNote other = note;
    other.port = 40009;
    EXPECT_FALSE(findConnection(closed, other, true));
    other = note;
    other.connectedMs += 2 * ClosedSlackMs + 300000;  // much later than any listed
    EXPECT_FALSE(findConnection(closed, other, true));
    for (const char* bad : {"", "[]", "{\"connections\":3}", "{\"connections\":[{\"port\":\"x\"}]}", "{"})
        EXPECT_FALSE(findConnection(bad, note, true)) << bad;
    // The request asks for that connection alone, as the hub shows its address.
    EXPECT_EQ(peerQuery(note), "&peer=127.0.0.1:40001");
    HubNote mapped = note;
    mapped.address = "::ffff:10.0.0.7";
    EXPECT_EQ(peerQuery(mapped), "&peer=10.0.0.7:" + std::to_string(note.port));
    mapped.address.clear();
    EXPECT_EQ(peerQuery(mapped), "");
}
