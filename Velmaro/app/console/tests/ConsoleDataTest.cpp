// SPDX-License-Identifier: GPL-3.0-or-later
// The console's data without sockets: the log ring, the browser feed, the
// rate window and the JSON texts.
#include "Velmaro/app/console/ConsoleData.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

using namespace velmaro::console;

namespace {

// Drives the console's data classes directly, with times passed in as arguments instead of read
// from a clock. Log lines go through HandOver in batches into LogRing, which numbers them from 1
// and forgets the oldest. Readers hold the number of the last line they have: logJson answers with
// a page after it and the number to go on from, while BrowserFeed keeps that number itself and
// reports what it missed. The other tests cover rates, status texts, search filters and alarms,
// mostly by comparing exact pieces of the JSON, so the order of its fields matters here.
std::string lines(const LogRing& r, std::uint64_t after, std::size_t limit) { return logJson(r, after, limit); }

}  // namespace

TEST(ConsoleJson, EscapesAndDecodesWindows1252)
{
    std::string out;
    appendJsonString(out, std::string("a\"b\\c\r\n\x80\xE4<>", 11));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\u000d\\u000a\xE2\x82\xAC\xC3\xA4<>\"");
}

TEST(ConsoleRing, AfterLimitAndWrap)
{
    LogRing r(3);
    EXPECT_EQ(lines(r, 0, 10), "{\"lines\":[],\"next\":0}");
    for (int i = 1; i <= 5; ++i)
        r.add("L" + std::to_string(i), 0);
    // Three slots for five lines: 1 and 2 are overwritten, but the numbering goes on.
    EXPECT_EQ(r.first(), 3u);
    EXPECT_EQ(r.last(), 5u);
    struct Case {
        std::uint64_t after;
        std::size_t limit;
        std::string texts;
        std::uint64_t next;
    } cases[] = {{0, 10, "L3L4L5", 5}, {3, 10, "L4L5", 5}, {0, 2, "L3L4", 4},
                 {5, 10, "", 5},       {9, 10, "", 9},     {4, 0, "", 4}};
    for (const auto& c : cases) {
        const std::string j = lines(r, c.after, c.limit);
        std::string texts;
        // The marker is 8 characters long, and each text here is 2, such as "L3".
        for (auto p = j.find("\"text\":\""); p != std::string::npos; p = j.find("\"text\":\"", p + 1))
            texts += j.substr(p + 8, 2);
        EXPECT_EQ(texts, c.texts) << c.after << "/" << c.limit;
        EXPECT_NE(j.find("\"next\":" + std::to_string(c.next) + "}"), std::string::npos) << j;
    }
}

TEST(ConsoleRing, LinesWrittenOverAreGone)
{
    LogRing r(100, 4096);
    const std::string big(1000, 'b');
    for (int i = 0; i < 6; ++i)
        r.add(std::string(1, static_cast<char>('0' + i)) + big, 0);
    // 6006 bytes written in 4096: the first two lines are gone, the 5th wraps around.
    EXPECT_EQ(r.first(), 3u);
    const std::string j = logJson(r, 0, 10);
    for (char c : {'2', '4', '5'})
        EXPECT_NE(j.find(std::string("\"text\":\"") + c + big + "\""), std::string::npos) << c;
    EXPECT_EQ(j.find("\"text\":\"1"), std::string::npos);
    EXPECT_EQ(j.rfind("{\"lines\":[{\"seq\":3,", 0), 0u);
}

// Many turns of both the slots and the bytes, against a plain model: the
// newest lines that fit in 7 slots and whose bytes lie within the last 4096.
TEST(ConsoleRing, ManyWrapsKeepTheNewestLinesWhole)
{
    LogRing r(7, 4096);
    std::vector<std::string> added;
    for (int i = 0; i < 500; ++i) {
        // Lengths run from 2 to about 1500 bytes, so that sometimes the slots and sometimes the
        // bytes set the limit. After i = 6 all seven lines fit, with 3683 bytes; after i = 7 only
        // the newest five do, with 3735, as the next older one would make it 4515.
        std::string line(static_cast<std::size_t>(1 + (i * 389) % 1500), static_cast<char>('a' + i % 26));
        line += std::to_string(i);
        r.add(line, 0);
        added.push_back(line);
        std::size_t kept = 0, bytes = 0;
        // Walks back from the newest line and stops at the first that does not fit, even if a
        // shorter, older one would: what the ring keeps is an unbroken run.
        while (kept < 7 && kept < added.size() && bytes + added[added.size() - 1 - kept].size() <= 4096)
            bytes += added[added.size() - 1 - kept++].size();
        ASSERT_EQ(r.first(), added.size() - kept + 1) << i;
        ASSERT_EQ(r.last(), added.size());
    }
    const std::string j = logJson(r, 0, 10);
    // Line numbers start at 1 and the vector at 0, hence seq - 1. The closing quote and brace in
    // the pattern make sure that the text is not followed by leftovers of another line.
    for (std::uint64_t seq = r.first(); seq <= r.last(); ++seq)
        EXPECT_NE(j.find("\"seq\":" + std::to_string(seq) + ",\"time\":\"" + isoTime(0) + "\",\"text\":\""
                         + added[seq - 1] + "\"}"),
                  std::string::npos)
            << seq;
}

TEST(ConsoleFeed, BatchesAndSkipsWhenFarBehind)
{
    // Room for all the lines added below, so that a skip comes from the feed's own limit and not
    // from lines lost in the ring.
    LogRing r(30000);
    BrowserFeed f(0);
    EXPECT_EQ(f.take(r), "");
    r.add("x", 0);
    r.add("y", 0);
    const std::string m = f.take(r);
    // The message is a bare list of objects separated by commas, without brackets around it; a
    // "skipped" object, when there is one, comes before the "log" object.
    EXPECT_EQ(m.rfind("{\"type\":\"log\",\"lines\":[{\"seq\":1,", 0), 0u) << m;
    EXPECT_NE(m.find("\"seq\":2"), std::string::npos);
    EXPECT_EQ(f.take(r), "");
    for (int i = 0; i < 25000; ++i)
        r.add("z", 0);
    const std::string rest = f.take(r);
    // The feed stood at 2 and the newest line is 25002, so it is 25000 behind. It gives up 24000
    // and sends the last 1000, starting at 2 + 24000 + 1 = 24003.
    EXPECT_EQ(rest.rfind("{\"type\":\"skipped\",\"count\":24000},{\"type\":\"log\",\"lines\":[{\"seq\":24003,", 0), 0u)
        << rest.substr(0, 100);
    EXPECT_NE(rest.find("\"seq\":25002,"), std::string::npos);
    EXPECT_EQ(f.sentUpTo(), 25002u);
    EXPECT_EQ(f.take(r), "");
    // Up to MaxBehind lines behind: no skip, batches of MaxBatch, oldest first.
    for (int i = 0; i < 2500; ++i)
        r.add("w", 0);
    const std::string a = f.take(r);
    EXPECT_EQ(a.rfind("{\"type\":\"log\",\"lines\":[{\"seq\":25003,", 0), 0u);
    EXPECT_EQ(f.sentUpTo(), 26002u);
    // The middle batch, 26003 to 27002; the one after it holds the remaining 500 lines.
    f.take(r);
    EXPECT_NE(f.take(r).find("\"seq\":27502,"), std::string::npos);
    EXPECT_EQ(f.sentUpTo(), 27502u);
}

TEST(ConsoleFeed, LinesGoneFromTheRingAreSkipped)
{
    LogRing r(5);
    BrowserFeed f(0);
    for (int i = 0; i < 8; ++i)
        r.add("a", 0);
    const std::string m = f.take(r);
    EXPECT_EQ(m.rfind("{\"type\":\"skipped\",\"count\":3},{\"type\":\"log\",\"lines\":[{\"seq\":4,", 0), 0u) << m;
    EXPECT_NE(m.find("\"seq\":8"), std::string::npos);
}

TEST(ConsoleRate, OverTheLastTenSeconds)
{
    RateWindow w;
    EXPECT_EQ(w.rate(), 0);
    // The counter climbs by 100 a second up to 1000, then by 10 a second up to 1100. Over the last
    // ten seconds that is 100 / 10 = 10; an average over the whole run would give 55.
    for (int s = 0; s <= 20; ++s)
        w.sample(static_cast<std::uint64_t>(s < 10 ? s * 100 : 1000 + (s - 10) * 10), s * 1000);
    EXPECT_DOUBLE_EQ(w.rate(), 10.0);
}

TEST(ConsoleRing, AfterBeyondTheNewestNeverWraps)
{
    LogRing r(3);
    for (int i = 1; i <= 5; ++i)
        r.add("L" + std::to_string(i), 0);
    // `after` comes from the reader and can be any 64-bit value. At the largest one, after + 1 is
    // 0, and a ring that looked from there would return its lines all over again.
    for (const std::uint64_t after : {std::uint64_t{5}, std::uint64_t{6}, ~std::uint64_t{0} - 1, ~std::uint64_t{0}}) {
        EXPECT_EQ(logJson(r, after, 10), "{\"lines\":[],\"next\":" + std::to_string(after) + "}") << after;
    }
}

TEST(ConsoleRing, PagesStopNearTheirByteBound)
{
    LogRing r(100000);
    const std::string line(200, 'x');
    for (int i = 0; i < 20000; ++i)
        r.add(line, 0);
    const std::string page = logJson(r, 0, 100000);
    EXPECT_LE(page.size(), MaxLogPage + LogRing::MaxLine * 6 + 200);
    EXPECT_GT(page.size(), MaxLogPage / 2);
    // The next page goes on after the last line of this one.
    const auto at = page.rfind("\"next\":");
    // stoull starts behind the 7 characters of the marker and stops at the closing brace.
    const std::uint64_t next = std::stoull(page.substr(at + 7));
    EXPECT_NE(page.find("{\"seq\":" + std::to_string(next) + ","), std::string::npos);
    EXPECT_NE(logJson(r, next, 1).find("{\"seq\":" + std::to_string(next + 1) + ","), std::string::npos);
}

TEST(ConsoleRing, SkippedLinesLeaveAGap)
{
    LogRing r(10);
    r.add("a", 0);
    r.add("b", 0);
    r.skip(5);
    EXPECT_EQ(r.first(), 8u);
    EXPECT_EQ(r.last(), 7u);
    r.add("c", 0);
    EXPECT_EQ(r.last(), 8u);
    EXPECT_EQ(logJson(r, 0, 10).rfind("{\"lines\":[{\"seq\":8,", 0), 0u);
    BrowserFeed f(2);
    EXPECT_EQ(f.take(r).rfind("{\"type\":\"skipped\",\"count\":5},{\"type\":\"log\",\"lines\":[{\"seq\":8,", 0), 0u);
}

TEST(ConsoleHandOver, LinesAndSnapshotsArriveInOrder)
{
    HandOver h;
    Batch b;
    h.take(b);
    EXPECT_TRUE(b.empty());
    h.add("one", 1);
    h.add("two", 2);
    auto p = std::make_shared<Published>();
    p->logLines = 2;
    h.publish(p);
    // offer() makes the pending lines and the snapshot available to take() as one batch. It
    // returns false, and leaves everything pending, as long as the batch before has not been
    // taken.
    EXPECT_TRUE(h.offer());
    // Not yet taken: the next lines wait on the bus side.
    h.add("three", 3);
    EXPECT_FALSE(h.offer());
    EXPECT_TRUE(h.pending());
    h.take(b);
    ASSERT_EQ(b.lines.size(), 2u);
    // The texts lie end to end in one string; the entries in `lines` tell them apart.
    EXPECT_EQ(b.bytes, "onetwo");
    EXPECT_EQ(b.published, p);
    LogRing r;
    r.add(b);
    EXPECT_TRUE(h.offer());
    // The batch is reused, and take() must replace what it held: leftovers of "one" and "two"
    // would bring the ring to 5 lines instead of 3.
    h.take(b);
    r.add(b);
    EXPECT_EQ(b.published, nullptr);
    EXPECT_EQ(r.last(), 3u);
    EXPECT_NE(logJson(r, 2, 10).find("\"text\":\"three\""), std::string::npos);
    EXPECT_EQ(h.added(), 3u);
}

TEST(ConsoleHandOver, ABusFarAheadDropsAndCounts)
{
    HandOver h;
    h.add("first", 0);
    ASSERT_TRUE(h.offer());  // the console never takes it
    const std::size_t extra = 10;
    // The batch offered above blocks the way, so these lines pile up on the bus side until
    // MaxPendingLines is reached.
    for (std::size_t i = 0; i < HandOver::MaxPendingLines + extra; ++i)
        h.add("x", 0);
    Batch b;
    h.take(b);
    EXPECT_EQ(b.lines.size(), 1u);
    ASSERT_TRUE(h.offer());
    h.take(b);
    // Overflow throws away the whole pile, not just the oldest lines. That is why the count is
    // MaxPendingLines, and the 10 lines added after it are what is left.
    EXPECT_EQ(b.skippedBefore, HandOver::MaxPendingLines);
    EXPECT_EQ(b.lines.size(), extra);
    LogRing r;
    r.add("first", 0);
    r.add(b);
    // Dropped lines keep their numbers, so the ring ends at the same number as if it had received
    // them all. The gap also removes "first" from it.
    EXPECT_EQ(r.last(), 1 + HandOver::MaxPendingLines + extra);
    EXPECT_EQ(r.first(), r.last() - extra + 1);
}

TEST(ConsoleNumbers, WhateverTheLocale)
{
    // With a German locale where there is one (the tests' LOCPATH), else the
    // C locale: the texts must not differ.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // A copy, because the next setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = old ? old : "C";
    // Returns null and changes nothing where the locale is not installed. German writes a decimal
    // comma, which would break both the JSON and the metrics.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(oneDecimal(7475.66), "7475.7");
    EXPECT_EQ(oneDecimal(0), "0.0");
    EXPECT_EQ(decimal(1234567), "1234567");
    HubSnapshot hub;
    StatusInfo info;
    info.rateIn = 7475.66;
    info.version = "1.2.3";
    const std::string s = statusJson(hub, info);
    EXPECT_NE(s.find("\"rate_in\":7475.7,"), std::string::npos) << s;
    EXPECT_NE(metricsText(hub, info).find("\nvelmaro_rate_in 7475.7\n"), std::string::npos);
    // The locale belongs to the whole process, so it is put back for the tests that follow. The
    // checks above are EXPECTs, which do not return early and skip this.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(ConsoleJson, StatusAndClientsFromASnapshot)
{
    HubSnapshot hub;
    hub.counters.telegramsIn = 5;
    hub.clientsNew = 1;
    hub.watchHubs = 1;
    hub.watchAddresses = {"10.0.0.1"};
    ClientInfo c;
    c.id = 7;
    c.address = "127.0.0.1";
    c.port = 4000;
    c.neu = true;
    c.shortName = "DTN";
    // The length is 9 bytes: six letters, 0xE4, a quote and a carriage return, so one name tests
    // both the decoding and the escapes.
    c.longName = std::string("Devezu\xE4\"\r", 9);
    c.lineEnd = "\r\n";
    c.counters.telegramsIn = 4;
    c.queuedBytes = 12;
    hub.clients.push_back(c);
    StatusInfo info;
    info.version = "1.0";
    info.role = "active";
    info.logLines = 9;
    const std::string s = statusJson(hub, info);
    EXPECT_EQ(s.rfind("{\"version\":\"1.0\",\"role\":\"active\",\"started\":", 0), 0u) << s;
    EXPECT_NE(s.find(",\"clients\":{\"old\":0,\"new\":1},\"watch\":{\"hubs\":1,\"addresses\":[\"10.0.0.1\"]},"
                     "\"telegrams_in\":5,"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"rate_in\":0.0,\"log_lines\":9}"), std::string::npos) << s;
    // The same fields as statusJson, with the type put in front for the live stream.
    EXPECT_EQ(statusMessage(hub, info).rfind("{\"type\":\"status\",\"version\":\"1.0\",", 0), 0u);
    const std::string j = clientsJson(hub);
    EXPECT_EQ(j.rfind("[{\"address\":\"127.0.0.1\",\"port\":4000,\"format\":\"new\",\"short_name\":\"DTN\","
                      "\"long_name\":\"Devezu\xC3\xA4\\\"\\r\",\"connected_since\":",
                      0),
              0u)
        << j;
    EXPECT_NE(j.find("\"telegrams_in\":4,\"telegrams_out\":0,\"bytes_in\":0,\"bytes_out\":0,\"queued_bytes\":12}]"),
              std::string::npos)
        << j;
    EXPECT_EQ(clientsJson(HubSnapshot{}), "[]");
}

TEST(ConsoleSearch, FoldsWindows1252Case)
{
    // Letters from 0xC0 up move by 0x20, such as C4 to E4, but D7 in their midst is the
    // multiplication sign and stays. 8A, 8C and 8E move by 0x10, 9F goes to FF, and DF has no
    // capital in the code page.
    EXPECT_EQ(folded("ABC xyz \xC4\xD6\xDC\xD7\xDE\x8A\x8C\x8E\x9F\xDF"),
              "abc xyz \xE4\xF6\xFC\xD7\xFE\x9A\x9C\x9E\xFF\xDF");
    // What a browser sends is UTF-8; the log is Windows-1252.
    EXPECT_EQ(cp1252("D\xC3\xA4n \xE2\x82\xAC"), "D\xE4n \x80");
    EXPECT_EQ(cp1252("\xE2\x98\x83"), "\x01");  // not in the code page: matches nothing
    // One mark for the whole four-byte character; the "x" after it is still read normally.
    EXPECT_EQ(cp1252("\xF0\x9F\x98\x80x"), "\x01x");
    EXPECT_EQ(cp1252("\xC3"), "\x01");  // cut short
}

TEST(ConsoleSearch, WhichLinesAFilterTakes)
{
    const std::string tel = "10.0.0.5:4000|Devezu-Vuvu|DTN|ZLV:0101  4711420100";
    const std::string other = "10.0.0.6:4001|Other|OTH|ZLV:0101 14711430200";
    const std::string connect = "Verbinde mit Client 10.0.0.5:4000";
    const std::string leave = "Trenne von Client 10.0.0.5:4000, Dauer: 00:00:05";
    const std::string longerKey = "Verbinde mit Client 10.0.0.5:40001";
    struct Case {
        const char* what;
        LogFilter f;
        std::vector<bool> take;  // tel, other, connect, leave, longerKey
    };
    LogFilter text;
    // Texts and names go into a filter already folded; matches() does the same for the line, so
    // "devezu" finds "Devezu-Vuvu".
    text.text = folded("devezu");
    LogFilter umlaut;
    umlaut.text = folded("VERBINDE");
    LogFilter byKey;
    byKey.byClient = true;
    // The key must end where the address ends: it finds the telegram, connect and leave lines of
    // port 4000, but not port 40001, which begins the same way.
    byKey.clientKeys = {"10.0.0.5:4000"};
    LogFilter byName;
    byName.byClient = true;
    byName.clientName = folded("dtn");
    LogFilter train;
    // In 4711420100 the train number starts the digits. In 14711430200 a digit stands before it,
    // so that line belongs to another train.
    train.train = "4711";
    LogFilter address;
    address.address = "430200";
    // Criteria are joined by "and": the text fits only the first line and the address only the
    // second, so together they take none.
    LogFilter both = text;
    both.address = "430200";
    const Case cases[] = {
        {"text", text, {true, false, false, false, false}},
        {"text in any case", umlaut, {false, false, true, false, true}},
        {"client by key", byKey, {true, false, true, true, false}},
        {"client by a name field", byName, {true, false, false, false, false}},
        {"train, no digit before it", train, {true, false, false, false, false}},
        {"address", address, {false, true, false, false, false}},
        {"all criteria together", both, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        const std::string* all[] = {&tel, &other, &connect, &leave, &longerKey};
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(c.f.matches(*all[i]), c.take[i]) << c.what << ": " << *all[i];
    }
}

TEST(ConsoleSearch, PagesOverTheWholeRing)
{
    LogRing r(100);
    for (int i = 1; i <= 50; ++i)
        r.add((i % 10 == 0 ? "Hit " : "miss ") + std::to_string(i), 0);
    LogFilter f;
    f.text = folded("HIT");
    // Two per page: `next` is the last line looked at, the next page goes on from there.
    std::uint64_t after = 0;
    std::vector<std::string> got;
    // Three pages are enough for the five hits. The two rounds after that must add nothing and
    // leave `after` at 50, the newest line.
    for (int n = 0; n < 5; ++n) {
        const std::string j = logJson(r, after, 2, f);
        for (auto p = j.find("\"text\":\""); p != std::string::npos; p = j.find("\"text\":\"", p + 1))
            got.push_back(j.substr(p + 8, j.find('"', p + 8) - p - 8));
        // The last colon in the page is the one before the value of `next`; those inside the times
        // come earlier.
        after = std::stoull(j.substr(j.rfind(':') + 1));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Hit 10", "Hit 20", "Hit 30", "Hit 40", "Hit 50"}));
    EXPECT_EQ(after, 50u);
    EXPECT_EQ(logJson(r, 50, 2, f), "{\"lines\":[],\"next\":50}");
}

TEST(ConsoleRates, FiveMinutesOfSeconds)
{
    RateHistory h;
    // No rate before there are two samples: the first one only sets the count and time to measure
    // from.
    EXPECT_EQ(h.json().substr(h.json().find("\"rates\"")), "\"rates\":[]}");
    h.sample(0, 1000);
    h.sample(10, 2000);
    h.sample(15, 4000);  // two seconds: 2.5 a second
    const std::string j = h.json();
    EXPECT_NE(j.find("\"rates\":[10.0,2.5]}"), std::string::npos) << j;
    // With the three samples above this makes 402 rates, more than the history holds, so the
    // oldest must go.
    for (int i = 0; i < 400; ++i)
        h.sample(15 + static_cast<std::uint64_t>(i), 5000 + i * 1000);
    EXPECT_EQ(h.size(), RateHistory::Seconds);
}

// What a bridge may report, and when its alarm is raised and cleared.
TEST(ConsoleAlarms, BridgeReportsAreCheckedAndBounded)
{
    using R = BridgeReports::Result;
    BridgeReports b;
    const struct {
        std::string body;
        R result;
    } cases[] = {
        {R"({"site":"nord","dropped":0})", R::Taken},
        {R"({"site":"nord","dropped":1})", R::TooSoon},
        {"", R::Bad},
        {"[]", R::Bad},
        {R"({"site":"a b","dropped":1})", R::Bad},
        {R"({"site":"<b>","dropped":1})", R::Bad},
        {R"({"site":")" + std::string(65, 'x') + R"(","dropped":1})", R::Bad},
        {R"({"site":"ost","dropped":-1})", R::Bad},
        {R"({"site":"ost","dropped":9007199254740992})", R::Bad},
        {R"({"site":"ost","dropped":"1"})", R::Bad},
        {R"({"site":"ost","dropped":1} )" + std::string(1024, ' '), R::Bad},
        {R"({"site":"ost","dropped":9007199254740991})", R::Taken},
    };
    // The reports share one time and run in table order. The second is too soon because the first
    // from the same site was just taken, and the later "ost" is taken because its bad reports did
    // not count. 9007199254740991 is 2^53 - 1, up to which a double holds each whole number
    // exactly; one more is refused.
    for (const auto& c : cases)
        EXPECT_EQ(b.report(c.body, 1000), c.result) << c.body;
    // At most MaxPerSecond reports a second, at most MaxSites sites.
    int taken = 0;
    for (int i = 0; i < 100; ++i)
        taken += b.report(R"({"site":"s)" + std::to_string(i) + R"(","dropped":0})", 1500) == R::Taken;
    // 1500 ms still lies within a second of the two reports taken at 1000 ms, so those use up two
    // of the places.
    EXPECT_EQ(taken, BridgeReports::MaxPerSecond - 2);
    // The limit per second lets in a part of the 100 names each time, so it takes several rounds
    // to reach MaxSites.
    for (std::int64_t t = 3000; t < 20000; t += 1000)
        for (int i = 0; i < 100; ++i)
            b.report(R"({"site":"t)" + std::to_string(i) + R"(","dropped":0})", t);
    EXPECT_EQ(b.sites().size(), BridgeReports::MaxSites);
}

TEST(ConsoleAlarms, ArchiveAndBridgeDropsWhileTheyGrow)
{
    AlarmWatch w(60000);
    BridgeReports b;
    Published p;
    const auto kinds = [&] { return w.json(); };
    // The first update finds no drops; the 7 reported next are growth from there.
    w.update(p, 1000, 0, &b);
    EXPECT_EQ(w.active(), 0u);
    w.update(p, 2000, 7, &b);  // the archive dropped some
    EXPECT_NE(
        kinds().find(
            R"x({"kind":"archive_drops","active":true,"text":"the archive dropped telegrams 0 s ago (7 in all)"})x"),
        std::string::npos)
        << kinds();
    EXPECT_NE(w.metrics().find("velmaro_alarm{kind=\"archive_drops\"} 1\n"), std::string::npos);
    // The alarm clears exactly RecentMs after the last growth, not one millisecond later.
    w.update(p, 2000 + AlarmWatch::RecentMs, 7, &b);  // no more for five minutes: cleared
    EXPECT_EQ(w.active(), 0u);

    const std::int64_t t = 10 * AlarmWatch::RecentMs;
    ASSERT_EQ(b.report(R"({"site":"nord","dropped":5})", t), BridgeReports::Result::Taken);
    w.update(p, t, 7, &b);
    EXPECT_NE(kinds().find(R"({"kind":"bridge_drops","active":true,"text":"bridge nord dropped 5"})"),
              std::string::npos)
        << kinds();
    // The bridge started again and counts from 0: its new drops add up.
    ASSERT_EQ(b.report(R"({"site":"nord","dropped":2})", t + 2000), BridgeReports::Result::Taken);
    w.update(p, t + 2000, 7, &b);
    EXPECT_NE(kinds().find("bridge nord dropped 7"), std::string::npos) << kinds();
    // The same count again: nothing new; five minutes after the last growth it clears.
    ASSERT_EQ(b.report(R"({"site":"nord","dropped":2})", t + 4000), BridgeReports::Result::Taken);
    // The repeated report came at t + 2000 later than the growth but did not extend the alarm,
    // which still runs from t + 2000.
    w.update(p, t + 2000 + AlarmWatch::RecentMs - 1, 7, &b);
    EXPECT_EQ(w.active(), 1u);
    w.update(p, t + 2000 + AlarmWatch::RecentMs, 7, &b);
    EXPECT_EQ(w.active(), 0u);
    // A new alarm counts from its own start.
    ASSERT_EQ(b.report(R"({"site":"nord","dropped":3})", t + 2 * AlarmWatch::RecentMs), BridgeReports::Result::Taken);
    w.update(p, t + 2 * AlarmWatch::RecentMs, 7, &b);
    // Growth from 2 to 3 is 1; the 7 of the cleared alarm is not carried over. The closing quote
    // keeps 1 from matching 10 or more.
    EXPECT_NE(kinds().find("bridge nord dropped 1\""), std::string::npos) << kinds();
}
