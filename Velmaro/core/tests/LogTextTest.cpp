// SPDX-License-Identifier: GPL-3.0-or-later
// Log lines as text: escaping, the time prefix, the bounded line queue.
#include "Velmaro/core/LogText.h"
#include "Velmaro/core/LineQueue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace velmaro::test {
namespace {

std::string hex(int b)
{
    static constexpr char h[] = "0123456789ABCDEF";
    return std::string("\\x") + h[b >> 4] + h[b & 15];
}

TEST(LogTextTest, EscapingTable)
{
    std::string all, allEscaped;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        const bool esc = b < 32 || b == '\\' || (b >= 0x7F && b <= 0x9F);
        allEscaped += esc ? hex(b) : std::string(1, static_cast<char>(b));
    }
    const std::string telegram = "ZLV:0140 4711420100";
    const struct {
        std::string line;
        std::string out;
    } cases[] = {
        {"", "\n"},
        {"127.0.0.1:1234|||" + telegram, "127.0.0.1:1234|||" + telegram + "\n"},
        {"A\rB\n", "A\\x0DB\\x0A\n"},
        // A literal "\x0A" must not read like an escaped LF.
        {"ZLV:\\x0A", "ZLV:\\x5Cx0A\n"},
        // NEL, CSI, DEL; the UTF-8 line separator E2 80 A8 loses its middle byte.
        {"a\x85"
         "b\x9B"
         "c\x7F"
         "d\xA0\xFF",
         "a\\x85b\\x9Bc\\x7Fd\xA0\xFF\n"},
        {"x\xE2\x80\xA8y", "x\xE2\\x80\xA8y\n"},
        // Bars outside names (separators, inside the telegram, other lines) stay.
        {"UDP: 1.2.3.4:5: a|b", "UDP: 1.2.3.4:5: a|b\n"},
        {all, allEscaped + "\n"},
        // Long runs on both sides of a hit, for the block scanner.
        {std::string(40, 'a') + "\\" + std::string(17, 'b') + "\x9F",
         std::string(40, 'a') + "\\x5C" + std::string(17, 'b') + "\\x9F\n"},
    };
    for (const auto& f : cases) {
        SCOPED_TRACE(testing::PrintToString(f.line));
        std::string out = "before\n";  // appends, never replaces
        appendEscapedLine(out, f.line);
        EXPECT_EQ(out, "before\n" + f.out);
    }
}

TEST(LogTextTest, BarsInsideNamesEscaped)
{
    const struct {
        std::string key, longName, shortName, telegram;
        std::string out;
    } cases[] = {
        {"127.0.0.1:1", "Long|Fake", "x|y", "ZLV:a|b", "127.0.0.1:1|Long\\x7CFake|x\\x7Cy|ZLV:a|b\n"},
        {"127.0.0.1:1", "|", "", "T", "127.0.0.1:1|\\x7C||T\n"},
        {"127.0.0.1:1", "", "|", "", "127.0.0.1:1||\\x7C|\n"},
        {"127.0.0.1:1", "a\\|\x85", "K", "\r", "127.0.0.1:1|a\\x5C\\x7C\\x85|K|\\x0D\n"},
    };
    for (const auto& f : cases) {
        const std::string line = f.key + '|' + f.longName + '|' + f.shortName + '|' + f.telegram;
        SCOPED_TRACE(line);
        std::string out;
        appendEscapedLine(out, line, NameFields{f.key.size() + 1, f.longName.size(), f.shortName.size()});
        EXPECT_EQ(out, f.out);
    }
}

// The client's part built once and the telegram escaped alone give the same
// text as the whole line escaped, with and without bars and controls in names.
TEST(LogTextTest, ClientPartAndTelegramAsTheWholeLine)
{
    const struct {
        std::string key, longName, shortName, telegram;
    } cases[] = {
        {"127.0.0.1:1", "", "", "ZLV:4210  4711420100"},
        {"10.231.0.7:50001", "Stellwerk Nord", "SWN", "4210  4711420100    "},
        {"127.0.0.1:1", "Long|Fake", "x|y", "ZLV:a|b"},
        {"127.0.0.1:1", "a\\|\x85", "K", "\r\x01\x7F\\"},
        {"127.0.0.1:1", "\x1B[31m", "\x9F", ""},
    };
    for (const auto& f : cases) {
        const std::string line = f.key + '|' + f.longName + '|' + f.shortName + '|' + f.telegram;
        SCOPED_TRACE(line);
        const bool bars = (f.longName + f.shortName).find('|') != std::string::npos;
        std::string whole;
        if (bars)
            appendEscapedLine(whole, line, NameFields{f.key.size() + 1, f.longName.size(), f.shortName.size()});
        else
            appendEscapedLine(whole, line);
        std::string parts = escapedClientPart(f.key, f.longName, f.shortName);
        appendEscapedLine(parts, f.telegram);
        EXPECT_EQ(parts, whole);
    }
}

TEST(LogTextTest, TimestampTable)
{
    const struct {
        std::int64_t ms;
        long offset;
        const char* out;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00.000+00:00"},
        {1'797'429'787'123, 3600, "2026-12-16T15:03:07.123+01:00"},
        {1'797'429'787'123, 0, "2026-12-16T14:03:07.123+00:00"},
        // An offset that moves the date back, and one with minutes.
        {1'797'379'200'000, -5 * 3600, "2026-12-15T19:00:00.000-05:00"},
        {1'797'429'787'999, 5 * 3600 + 1800, "2026-12-16T19:33:07.999+05:30"},
        {951'782'400'001, 0, "2000-02-29T00:00:00.001+00:00"},
        {-1, 0, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const auto& f : cases) {
        char out[TimestampSize + 1];
        formatTimestamp(out, f.ms, f.offset);
        EXPECT_STREQ(out, f.out) << f.ms << " " << f.offset;
    }
}

// The years stop at 0000-01-01 and 9999-12-31.
TEST(LogTextTest, TimestampOutsideTheFourDigitYears)
{
    char out[TimestampSize + 1];
    formatTimestamp(out, 400'000'000'000'000, 0);
    EXPECT_STREQ(out, "9999-12-31T15:06:40.000+00:00");
    formatTimestamp(out, -400'000'000'000'000, 0);
    EXPECT_STREQ(out, "0000-01-01T08:53:20.000+00:00");
}

// The offset is asked again in the second after the clocks went forward.
TEST(LogTextTest, LocalTimestampsAcrossTheChangeToSummerTime)
{
    const char* const old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    constexpr std::int64_t Change = 1'774'746'000'000;  // 2026-03-29 01:00 UTC
    LocalTimestamps stamps;
    EXPECT_EQ(stamps.at(Change - 1001), "2026-03-29T01:59:58.999+01:00");
    EXPECT_EQ(stamps.at(Change - 1), "2026-03-29T01:59:59.999+01:00");
    EXPECT_EQ(stamps.at(Change - 1), "2026-03-29T01:59:59.999+01:00");
    EXPECT_EQ(stamps.at(Change), "2026-03-29T03:00:00.000+02:00");
    EXPECT_EQ(stamps.at(-1), "1970-01-01T00:59:59.999+01:00");
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::string lines(int from, int to)
{
    std::string s;
    for (int i = from; i < to; ++i)
        s += "line " + std::to_string(i) + "\n";  // 7 bytes for 0-9
    return s;
}

std::string takeAll(LineQueue& q)
{
    std::string out;
    q.take(out);
    q.done();
    return out;
}

TEST(LineQueueTest, WholeLinesUpToTheBoundThenOneNoteWhereTheyWentMissing)
{
    LineQueue q(30);  // four 7-byte lines
    std::string b = lines(0, 3);
    q.push(b, 3);
    EXPECT_TRUE(b.empty());
    b = lines(3, 6);
    q.push(b, 3);  // line 3 fits, 4 and 5 do not
    EXPECT_EQ(q.held(), 28u);
    EXPECT_EQ(q.droppedTotal(), 2u);
    b = lines(6, 7);
    q.push(b, 1);  // full: dropped
    EXPECT_EQ(q.droppedTotal(), 3u);

    // The writer takes what waits; the note stays for where the gap is.
    std::string out;
    q.take(out);
    EXPECT_EQ(out, lines(0, 4));
    b = lines(7, 8);
    q.push(b, 1);  // taken bytes still count against the bound
    EXPECT_EQ(q.droppedTotal(), 4u);
    q.done();

    // The output moved: the next lines come after the note.
    b = lines(8, 9);
    q.push(b, 1);
    EXPECT_EQ(takeAll(q), dropNote(4) + lines(8, 9));
    EXPECT_FALSE(q.hasWork());
}

TEST(LineQueueTest, NoteComesAloneWhenNothingFollows)
{
    LineQueue q(10);
    std::string b = lines(0, 2);
    q.push(b, 2);  // only line 0 fits
    EXPECT_EQ(takeAll(q), lines(0, 1));
    EXPECT_TRUE(q.hasWork());
    EXPECT_EQ(takeAll(q), "velmaro: 1 log lines dropped\n");
    EXPECT_FALSE(q.hasWork());
}

TEST(LineQueueTest, LostLinesOfTheWriterAreCountedAndNoAllocationOnceGrown)
{
    LineQueue q(1000);
    std::string b = lines(0, 3);
    q.push(b, 3);
    std::string out;
    q.take(out);
    q.failed(out, 0);  // the file could not take them
    EXPECT_EQ(q.droppedTotal(), 3u);
    out.clear();
    b = lines(3, 4);
    q.push(b, 1);
    q.take(out);
    EXPECT_EQ(out, dropNote(3) + lines(3, 4));
    q.done();

    // Steady state: an empty queue swaps buffers with the batch.
    b.reserve(100);
    b = lines(0, 2);
    const char* buffer = b.data();
    out.clear();
    q.push(b, 2);
    q.take(out);
    EXPECT_EQ(out.data(), buffer);
}

// A write that stopped part of the way: the line it began is the writer's to
// finish, every line after it is dropped and counted, and a note among them
// is told again with what comes next, with the lines it told of.
TEST(LineQueueTest, WriteThatStoppedPartOfTheWay)
{
    const std::string note4 = dropNote(4);
    const struct Case {
        const char* what;
        std::uint64_t droppedBefore;  // lines 10-13 dropped first: a note stands before the lines
        std::size_t written;
        std::size_t begunLineEnd;
        std::uint64_t newlyDropped;
        std::string next;  // what the writer takes after line 9 comes
    } cases[] = {
        {"nothing went out", 0, 0, 0, 3, dropNote(3) + lines(9, 10)},
        {"two whole lines went out", 0, 14, 14, 1, dropNote(1) + lines(9, 10)},
        {"a line begun", 0, 9, 14, 1, dropNote(1) + lines(9, 10)},
        {"everything", 0, 21, 21, 0, lines(9, 10)},
        {"the note did not go out", 4, 0, 0, 3, dropNote(7) + lines(9, 10)},
        {"the note begun", 4, 5, note4.size(), 3, dropNote(3) + lines(9, 10)},
        {"the note went out", 4, note4.size(), note4.size(), 3, dropNote(3) + lines(9, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineQueue q(21);  // three 7-byte lines
        std::string b, out;
        if (c.droppedBefore > 0) {
            b = lines(0, 3);
            q.push(b, 3);
            b = lines(10, 14);
            q.push(b, 4);  // full: all four dropped
            q.take(out);
            q.done();
            out.clear();
        }
        b = lines(0, 3);
        q.push(b, 3);
        q.take(out);
        ASSERT_EQ(out, (c.droppedBefore > 0 ? note4 : "") + lines(0, 3));
        EXPECT_EQ(q.failed(out, c.written), c.begunLineEnd);
        EXPECT_EQ(q.droppedTotal(), c.droppedBefore + c.newlyDropped);
        EXPECT_EQ(q.held(), 0u);
        b = lines(9, 10);
        q.push(b, 1);
        EXPECT_EQ(takeAll(q), c.next);
        EXPECT_FALSE(q.hasWork());
    }
}

}  // namespace
}  // namespace velmaro::test
