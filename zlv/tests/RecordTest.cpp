// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/Record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zlv;
using namespace std::string_literals;
using telegram::Format;

namespace zlv {
// Checks the text form of recordings from the single byte up to the replay plan. Telegram bytes
// are escaped and unescaped, entries become tab-separated lines, lines are parsed back one at a
// time and then as a whole file, and the times read are finally turned into due times. The tests
// share no state and can run in any order. This printer sits in the entry's own namespace because
// GoogleTest finds it by argument-dependent lookup, and it shows telegram text quoted so that
// control bytes are visible in a failure.
void PrintTo(const RecordEntry& e, std::ostream* os)
{
    *os << '{' << e.ms << ' ' << formatName(e.format) << ' ' << testing::PrintToString(e.text) << '}';
}
}  // namespace zlv

namespace {

TEST(RecordTest, EscapeKeepsOnlyPrintableAscii)
{
    // The s suffix matters for "\0": a plain literal would convert as a C string, stop at the NUL
    // and merely repeat the empty case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ZLV:4210  4711420100", "ZLV:4210  4711420100"},
        {"a\tb", "a\\x09b"},
        {"\r\n", "\\x0D\\x0A"},
        {"\\x41", "\\x5Cx41"},  // a backslash in the telegram cannot be mistaken for an escape
        {"\x7f\x80\xff"s, "\\x7F\\x80\\xFF"},
        {"\0"s, "\\x00"},
        {"", ""},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(escapeBytes(raw), text) << testing::PrintToString(raw);
        EXPECT_EQ(unescapeBytes(text), raw) << text;
    }
}

TEST(RecordTest, EveryByteComesBack)
{
    std::string allBytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    const std::string text = escapeBytes(allBytes);
    // Both bounds are needed on every platform: where char is signed, bytes from 0x80 up are
    // negative and fail the first test, elsewhere they fail the second.
    for (char c : text)
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
    EXPECT_EQ(unescapeBytes(text), allBytes);
}

TEST(RecordTest, BrokenEscapes)
{
    // A doubled backslash is broken too: \xHH is the one escape form, so a literal backslash has
    // to be written as \x5C.
    for (const std::string text : {"\\", "ab\\", "\\x", "\\x4", "\\y41", "\\xG1", "\\x4G", "\\\\"}) {
        EXPECT_FALSE(unescapeBytes(text)) << text;
    }
    EXPECT_EQ(unescapeBytes("\\x4a\\x4A"), "JJ");  // lower-case hex is read too
}

TEST(RecordTest, WritesALine)
{
    EXPECT_EQ(recordLine({0, Format::New, "ZLV:4210  4711420100"}), "0\tnew\tZLV:4210  4711420100\n");
    // The tab inside the telegram becomes \x09, which leaves two real tabs as field separators,
    // while the three trailing blanks stay as they are.
    EXPECT_EQ(recordLine({1234, Format::Old, "4210  4711420100\t   "}), "1234\told\t4210  4711420100\\x09   \n");
}

TEST(RecordTest, ReadsEntries)
{
    struct Case {
        std::string line;
        RecordEntry expected;
    };
    // Only the first two tabs split a line, so "9\tnew\ta\tb" gives the telegram "a\tb" although
    // the writer would have escaped that tab.
    const std::vector<Case> cases = {
        {"0\tnew\tZLV:4210  4711420100", {0, Format::New, "ZLV:4210  4711420100"}},
        {"250\told\t999110:03:00        ", {250, Format::Old, "999110:03:00        "}},
        // Trailing blanks belong to the telegram, a CR from a Windows editor does not.
        {"7\tnew\tZLV:x  \r", {7, Format::New, "ZLV:x  "}},
        {"9\tnew\ta\tb", {9, Format::New, "a\tb"}},
        {"3\tnew\t\\x5C\\xE4", {3, Format::New, "\\\xE4"}},
        {"86400000\tnew\tPONG:", {86400000, Format::New, "PONG:"}},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.line);
        // The result holds an entry, an error message as a string, or monostate for a line that
        // carries nothing.
        const ParsedLine g = parseRecordLine(f.line);
        // ASSERT leaves the test at the first line that is no entry, so the std::get below cannot
        // throw; the remaining cases are then not run.
        ASSERT_TRUE(std::holds_alternative<RecordEntry>(g))
            << (std::holds_alternative<std::string>(g) ? std::get<std::string>(g) : "comment");
        EXPECT_EQ(std::get<RecordEntry>(g), f.expected);
    }
}

TEST(RecordTest, CommentsAndEmptyLines)
{
    // A leading # wins over whatever follows, even a well-formed entry, and a lone CR counts as an
    // empty line.
    for (const std::string line : {"", "\r", "# zlv record", "#0\tnew\tZLV:"}) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(parseRecordLine(line))) << testing::PrintToString(line);
    }
}

TEST(RecordTest, LineErrors)
{
    // Times must be plain digits, without sign, blank or fraction, and a value beyond 64 bits is
    // an error instead of wrapping. "0\tnew" lacks the second tab, whereas "0\tnew\t" has it and
    // fails only for its empty telegram.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ZLV:4210  4711420100", "expected MILLISECONDS"},
        {"0\tnew", "expected MILLISECONDS"},
        {"x\tnew\tZLV:", "bad time 'x'"},
        {"-5\tnew\tZLV:", "bad time '-5'"},
        {"\tnew\tZLV:", "bad time ''"},
        {"1.5\tnew\tZLV:", "bad time '1.5'"},
        {" 1\tnew\tZLV:", "bad time ' 1'"},
        {"99999999999999999999\tnew\tZLV:", "bad time"},
        {"0\tNEW\tZLV:", "bad format 'NEW'"},
        {"0\tneu\tZLV:", "bad format 'neu'"},
        {"0\tnew\tZLV:\\q", "bad escape"},
        {"0\tnew\t", "empty telegram"},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        const ParsedLine g = parseRecordLine(line);
        ASSERT_TRUE(std::holds_alternative<std::string>(g));
        // The expected text is searched for within the message, so the wording around it may
        // change freely.
        EXPECT_NE(std::get<std::string>(g).find(message), std::string::npos) << std::get<std::string>(g);
    }
}

TEST(RecordTest, WrittenFileReadsBackTheSame)
{
    // Two entries share the time 15 and must keep their order. The second one holds a literal \x
    // followed by a colon, which would read back as a broken escape if the backslash were written
    // unescaped.
    const std::vector<RecordEntry> entries = {
        {0, Format::Old, "4210  4711420100    "},
        {15, Format::Old, "9991\\x:03:00\x01\t\r\n\xA7   "},
        {15, Format::Old, "x"},
        {4000, Format::Old, std::string(256, '\xFF')},
    };
    // The header has to parse as comment lines, otherwise it would show up below as an error or an
    // extra entry.
    std::string file(RecordHeader);
    for (const RecordEntry& e : entries)
        file += recordLine(e);
    const Recording a = parseRecording(file);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.entries, entries);
}

TEST(RecordTest, ErrorNamesTheLine)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# head\n0\tnew\tZLV:a\n\n12\tnew\tZLV:\\x\n", "line 4: bad escape"},
        {"0\tnew\tZLV:a\n5\told\t4210  4711420100\n", "line 2: format 'old' differs"},
        {"0\tnew\tZLV:a\r\n1\tnew\r\n", "line 2: expected"},
    };
    for (const auto& [file, message] : cases) {
        const Recording a = parseRecording(file);
        EXPECT_NE(a.error.find(message), std::string::npos) << a.error;
        // One bad line discards the whole recording, including the entries read before it.
        EXPECT_TRUE(a.entries.empty());
    }
    // A last line without LF still counts; an empty file holds nothing.
    EXPECT_EQ(parseRecording("0\tnew\tZLV:a").entries.size(), 1u);
    EXPECT_TRUE(parseRecording("").entries.empty());
    EXPECT_EQ(parseRecording("").error, "");
}

TEST(RecordTest, ScheduleScalesGapsAndNeverGoesBack)
{
    struct Case {
        std::vector<std::int64_t> ms;
        double speed;
        std::vector<std::int64_t> plan;
    };
    // A due time is the distance from the first telegram divided by the speed: 250 ms at speed 2
    // gives 125, and 1 ms at speed 3 gives 0. The largest 64-bit value has no exact double, so at
    // speed 1 a detour through double would not return it unchanged.
    const std::vector<Case> cases = {
        {{}, 1, {}},
        {{0, 100, 250, 250, 1000}, 1, {0, 100, 250, 250, 1000}},
        {{0, 100, 250, 1000}, 2, {0, 50, 125, 500}},
        {{0, 100, 250}, 0.5, {0, 200, 500}},
        // A file cut out of a longer one starts at its own first telegram.
        {{5000, 5100, 5300}, 1, {5000 - 5000, 100, 300}},
        // Times that go back are due with the telegram before them.
        {{0, 500, 200, 700}, 1, {0, 500, 500, 700}},
        {{0, 1}, 3, {0, 0}},
        // Gaps beyond a timer's 2^31 ms stay exact; beyond 64 bits they are never due.
        {{0, 2147483648, 4294967296}, 1, {0, 2147483648, 4294967296}},
        {{0, 9223372036854775807}, 1, {0, 9223372036854775807}},
        {{0, 9223372036854775807}, 0.001, {0, 9223372036854775807}},
        {{0, 1000}, 1000, {0, 1}},
    };
    for (const Case& f : cases) {
        std::vector<RecordEntry> e;
        for (std::int64_t ms : f.ms)
            e.push_back({ms, Format::New, "x"});
        EXPECT_EQ(schedule(e, f.speed), f.plan) << testing::PrintToString(f.ms) << " at " << f.speed;
    }
}

// The wall-clock start stands in a comment, so files with and without it read alike.
TEST(RecordTest, StartCommentGivesTheWallClockTime)
{
    EXPECT_EQ(startLine("2027-01-03T14:03:07.412+01:00"), "# start 2027-01-03T14:03:07.412+01:00\n");
    // The start line ends in CR LF here, and the CR must not end up in the start value. The second
    // start comment, after the entry, must not replace the first.
    const std::string withStart = std::string(RecordHeader) + "# start 2027-01-03T14:03:07.412+01:00\r\n"
                                  + "0\tnew\tZLV:4210  4711420100\n# start 2030-01-01T00:00:00.000+00:00\n";
    const Recording a = parseRecording(withStart);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.start, "2027-01-03T14:03:07.412+01:00");
    ASSERT_EQ(a.entries.size(), 1u);
    // A file without a start comment is no error; its start stays empty and its entries are the
    // same.
    const Recording old = parseRecording(std::string(RecordHeader) + "0\tnew\tZLV:4210  4711420100\n");
    EXPECT_EQ(old.error, "");
    EXPECT_EQ(old.start, "");
    EXPECT_EQ(old.entries, a.entries);
}

}  // namespace
