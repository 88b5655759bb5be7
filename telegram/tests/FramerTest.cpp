// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/Framer.h"
#include "telegram/tests/TestBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace telegram;
using namespace std::string_literals;

namespace {

// One finished telegram: its text and the byte that ended it (empty when the
// 20th character did).
struct Framed {
    std::string text;
    std::string end;
    // Lets EXPECT_EQ compare whole vectors of telegrams, so the number, order, text and ending
    // byte are all checked at once.
    bool operator==(const Framed&) const = default;
};

// GoogleTest finds this overload by argument type. PrintToString escapes control bytes, so a CR or
// LF stays readable in a failure message.
void PrintTo(const Framed& t, std::ostream* os)
{
    *os << '{' << testing::PrintToString(t.text) << ", " << testing::PrintToString(t.end) << '}';
}

struct Result {
    std::vector<Framed> telegrams;
    std::string lineEnds;
    int bufferLength = 0;
    // ZeilenEnde as it stood whenever a telegram began.
    std::vector<std::string> begins;
};

// Feeds the chunks one after the other into one fresh state.
Result frame(Format f, const std::vector<std::string>& chunks)
{
    // One Framer serves all chunks, because what one feed() leaves unfinished must be picked up by
    // the next.
    telegram::Framer r;
    Result e;
    for (const std::string& s : chunks)
        r.feed(
            f, s,
            [&](std::string_view t, std::string_view end) {
                // Both views are copied at once. The text may lie in Puffer, which the next
                // telegram overwrites.
                e.telegrams.push_back({std::string(t), std::string(end)});
            },
            [&](std::string_view lineEnds) { e.begins.emplace_back(lineEnds); });
    // Read after the last chunk, so these two show what the state still holds for input to come.
    e.lineEnds = r.ZeilenEnde;
    e.bufferLength = r.PufferLaenge;
    return e;
}

using testdata::byteRange;
using testdata::printableRun;

// One row of the table. telegrams lists what must have come out, while lineEnds and bufferLength
// describe the state left after the whole input. A bufferLength above 0 means that the input stops
// inside a telegram.
struct Case {
    const char* name;
    Format format;
    std::string input;
    std::vector<Framed> telegrams;
    std::string lineEnds;
    int bufferLength;
};

// The row's name stands for it in test output instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// These strings must stay above Cases. Objects at namespace scope are initialized in the order of
// their definition within a file, and Cases copies them while it is being built.
const std::string Station = "ZLV:4210  4711420100";  // a station's 20-character line
const std::string Old20 = "4210  4711420100    ";    // one old-format telegram
const std::string Old20b = "4221  4711          ";

// Each row runs whole, byte by byte and split at every place, so its expectations must not depend
// on chunk borders. In the old format 45 characters give 20 + 20 and leave 5 waiting. In
// OldTabNulDontCount the letters A to V are 22 characters once the control bytes are gone, so A to
// T come out and 2 remain.
const Case Cases[] = {
    // Old format.
    {"Old45CharsTwoTelegramsFiveWait",
     Format::Old,
     printableRun(45),
     {{printableRun(20), ""}, {printableRun(40).substr(20), ""}},
     "",
     5},
    {"Old45CharsCrEndsTheRest",
     Format::Old,
     printableRun(45) + "\r",
     {{printableRun(20), ""}, {printableRun(40).substr(20), ""}, {printableRun(45).substr(40), "\r"}},
     "\r",
     0},
    {"Old45CharsAnd15More",
     Format::Old,
     printableRun(60),
     {{printableRun(20), ""}, {printableRun(40).substr(20), ""}, {printableRun(60).substr(40), ""}},
     "",
     0},
    {"OldAbcCrLf", Format::Old, "ABC\r\n", {{"ABC", "\r"}}, "\r\n", 0},
    {"OldAbcLf", Format::Old, "ABC\n", {{"ABC", "\n"}}, "\n", 0},
    {"Old20CharsCrLfNoEmptyTelegram", Format::Old, Old20 + "\r\n", {{Old20, ""}}, "\r\n", 0},
    {"Old20CharsCrLfThenNextBegins", Format::Old, Old20 + "\r\n" + "X", {{Old20, ""}}, "\r\n", 1},
    {"OldBare20s", Format::Old, Old20 + Old20b + Old20 + "X", {{Old20, ""}, {Old20b, ""}, {Old20, ""}}, "", 1},
    {"OldBare20sAfterCrLf",
     Format::Old,
     Old20 + "\r\n" + Old20b + Old20 + "X",
     {{Old20, ""}, {Old20b, ""}, {Old20, ""}},
     "",
     1},
    {"OldCrLfCrLfBetweenTelegrams", Format::Old, "ABC\r\n\r\nDEF\r", {{"ABC", "\r"}, {"DEF", "\r"}}, "\r", 0},
    {"OldCrInTheMiddleRestartsCount",
     Format::Old,
     "ABCDE\r" + printableRun(22, 'a'),
     {{"ABCDE", "\r"}, {printableRun(20, 'a'), ""}},
     "",
     2},
    {"OldTabNulDontCount", Format::Old, "AB\tCD\0EFGHIJKLMNOPQRSTU\x1fV"s, {{"ABCDEFGHIJKLMNOPQRST", ""}}, "", 2},
    {"OldBytes127To146AreCharacters", Format::Old, byteRange(127, 146), {{byteRange(127, 146), ""}}, "", 0},

    // New format.
    {"NewStationLineCrLf", Format::New, Station + "\r\n", {{Station, "\r"}}, "\r\n", 0},
    {"NewStationLineCrLfThenNextBegins", Format::New, Station + "\r\n" + "Z", {{Station, "\r"}}, "\r\n", 1},
    {"NewTwoLines",
     Format::New,
     Station + "\r\n" + "ZLV:4221  4711      \r\n",
     {{Station, "\r"}, {"ZLV:4221  4711      ", "\r"}},
     "\r\n",
     0},
    {"NewLfOnlyCrOnly", Format::New, "PING\nUHR:12:00:00\r", {{"PING", "\n"}, {"UHR:12:00:00", "\r"}}, "\r", 0},
    {"NewEmptyLinesNoTelegram", Format::New, "\r\n\r\n\n", {}, "\r\n\r\n\n", 0},
    {"NewCrLfCrLfBetweenTelegrams", Format::New, "A\r\n\r\nB\r\n", {{"A", "\r"}, {"B", "\r"}}, "\r\n", 0},
    {"NewNoLineEndNoTelegram", Format::New, Station, {}, "", 20},
    {"New45CharsNoLineEnd", Format::New, printableRun(45), {}, "", 45},
    {"New300CharsCutTo256", Format::New, printableRun(300) + "\r\n", {{printableRun(256), "\r"}}, "\r\n", 0},
    {"New300CharsRestToLineEndDropped",
     Format::New,
     printableRun(300) + "\nXY\r",
     {{printableRun(256), "\n"}, {"XY", "\r"}},
     "\r",
     0},
    {"New300CharsOpen", Format::New, printableRun(300), {}, "", 256},
    {"NewExactly256", Format::New, printableRun(256) + "\n", {{printableRun(256), "\n"}}, "\n", 0},
    {"New257Chars", Format::New, printableRun(257) + "\n", {{printableRun(256), "\n"}}, "\n", 0},
    {"NewTabNulDontCount", Format::New, "AB\tCD\0\r"s, {{"ABCD", "\r"}}, "\r", 0},
    {"NewAllControlBytesDropped",
     Format::New,
     "A" + byteRange(0, 9) + byteRange(11, 12) + byteRange(14, 31) + "B\r",
     {{"AB", "\r"}},
     "\r",
     0},
    // A control byte between telegrams neither begins one nor touches ZeilenEnde.
    {"NewControlBytesBetweenTelegrams", Format::New, "AB\r\x01\t\nCD\r", {{"AB", "\r"}, {"CD", "\r"}}, "\r", 0},
    {"NewOnlyControlBytes", Format::New, "\t\x01\x1b", {}, "", 0},
    {"NewBytes127To255AreCharacters", Format::New, byteRange(127, 255) + "\r", {{byteRange(127, 255), "\r"}}, "\r", 0},
    {"NewBlankIsACharacter", Format::New, " \r", {{" ", "\r"}}, "\r", 0},
    {"NewLineEndsAtMost64", Format::New, "A\r" + std::string(100, '\n') + "B\r", {{"A", "\r"}, {"B", "\r"}}, "\r", 0},
    {"NewLineEndsExactly64",
     Format::New,
     "A\r" + std::string(63, '\n') + "B",
     {{"A", "\r"}},
     "\r" + std::string(63, '\n'),
     1},
    {"NewLineEndsAtMost64WithoutTelegram", Format::New, std::string(200, '\n'), {}, std::string(64, '\n'), 0},
    {"NewChangingLineEnds",
     Format::New,
     "A\r\nB\r\nC\nD\nE\r\nF",
     {{"A", "\r"}, {"B", "\r"}, {"C", "\n"}, {"D", "\n"}, {"E", "\r"}},
     "\r\n",
     1},
    {"NewSameLineEnds", Format::New, "A\rB\rC\r", {{"A", "\r"}, {"B", "\r"}, {"C", "\r"}}, "\r", 0},
};

class FramerTest : public testing::TestWithParam<Case> {
protected:
    // Shared by the three tests below, which hold every way of cutting the input to the same
    // result. The EXPECT forms let a failure show all three differences together.
    void check(const Result& e, const std::string& how)
    {
        const Case& c = GetParam();
        EXPECT_EQ(e.telegrams, c.telegrams) << how;
        EXPECT_EQ(e.lineEnds, c.lineEnds) << how;
        EXPECT_EQ(e.bufferLength, c.bufferLength) << how;
    }
};

// Complete new-format lines of up to 256 characters take the path in feed() that passes on the
// input without copying it.
TEST_P(FramerTest, Whole) { check(frame(GetParam().format, {GetParam().input}), "whole"); }

// With one byte in a chunk, a run always reaches the end of the input, so feed() cannot use its
// shortcut and every character passes through Puffer. Together with Whole, this checks both paths
// against the same rows.
TEST_P(FramerTest, ByteByByte)
{
    std::vector<std::string> chunks;
    for (char c : GetParam().input)
        chunks.emplace_back(1, c);
    check(frame(GetParam().format, chunks), "byte by byte");
}

// Every cut, so each CR|LF pair and each telegram edge is split once.
TEST_P(FramerTest, SplitAtEveryPlace)
{
    const std::string& s = GetParam().input;
    // The first and last cut give an empty chunk, which must change nothing.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        check(frame(GetParam().format, {s.substr(0, i), s.substr(i)}), "split at " + std::to_string(i));
        if (HasFailure())
            return;  // one failing cut is enough to read
    }
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, FramerTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// All rows of one format that end between telegrams, joined into one chunk,
// give their telegrams in order: framing state does not leak into the next
// telegram's text.
TEST(FramerJoinedTest, AllRowsInOneChunk)
{
    for (Format f : {Format::Old, Format::New}) {
        std::string all;
        std::vector<Framed> expected;
        for (const Case& c : Cases) {
            // A row that leaves characters waiting would run into the text of the next row, so
            // only rows with an empty buffer can be joined.
            if (c.format != f || c.bufferLength != 0)
                continue;
            all += c.input;
            expected.insert(expected.end(), c.telegrams.begin(), c.telegrams.end());
        }
        // Keeps the comparison from passing on an empty or nearly empty list, should the filter
        // above ever leave too few rows.
        ASSERT_GT(expected.size(), 5u);
        // Only the telegrams are compared. The line ends collected at a row's border depend on the
        // neighbouring row.
        EXPECT_EQ(frame(f, {all}).telegrams, expected) << "format " << static_cast<int>(f);

        std::vector<std::string> chunks;
        for (char c : all)
            chunks.emplace_back(1, c);
        EXPECT_EQ(frame(f, chunks).telegrams, expected) << "format " << static_cast<int>(f) << ", byte by byte";
    }
}

// Each telegram's beginning is reported once, with the line ends before it,
// also when they arrived in an earlier chunk.
TEST(FramerJoinedTest, BeginReportedWithTheLineEndsBeforeIt)
{
    // The second telegram begins with the Z of the first chunk. Its remaining characters arrive in
    // the second chunk and must not be reported as another beginning. The third one collects its
    // line ends from two chunks, "\n\n" and "\r".
    const Result e = frame(Format::New, {"ZLV:1\r\n\r\nZ", "LV:2\n\n", "\rX"});
    EXPECT_EQ(e.begins, (std::vector<std::string>{"", "\r\n\r\n", "\n\n\r"}));
    // A telegram ended by its 20th character leaves ZeilenEnde empty, so the B run begins with "".
    // The LF after it belongs to no telegram and is collected for C.
    const Result old = frame(Format::Old, {std::string(20, 'A') + std::string(20, 'B') + "\nC"});
    EXPECT_EQ(old.begins, (std::vector<std::string>{"", "", "\n"}));
}

// Line readers that ignore where telegrams begin use the short form.
TEST(FramerJoinedTest, LineReadersNeedNoBeginCallback)
{
    telegram::Framer r;
    std::vector<std::string> lines;
    const auto take = [&](std::string_view t, std::string_view) { lines.emplace_back(t); };
    r.feed(Format::New, "ZLV:1\r\n\r\nZLV:", take);
    r.feed(Format::New, "2\n", take);
    EXPECT_EQ(lines, (std::vector<std::string>{"ZLV:1", "ZLV:2"}));
    // The LF that ended the second line has replaced the four line-end bytes collected before it.
    EXPECT_EQ(r.ZeilenEnde, "\n");
}

// The word-at-a-time scan finds the same byte as a plain loop, wherever the
// control byte stands in a word and whatever stands around it (bytes 32 and
// 128 to 255 sit next to the borders of the trick).
TEST(FirstControlByteTest, SameAsByteByByte)
{
    // 31 and 32 lie on either side of the limit. When 32 follows 31 in a word, the borrow from 31
    // marks the 32 as well, and only taking the lowest mark gives the right place.
    const unsigned char nearBorder[] = {0, 1, 9, 10, 13, 30, 31, 32, 33, 64, 127, 128, 159, 160, 191, 224, 255};
    // A fixed seed gives the same inputs on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the upper 16 bits are used because the low bits of such
    // a generator repeat quickly.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        // Lengths from 1 to 40 cover inputs without a full word, up to five words, and every
        // length of tail behind them.
        std::string s(1 + next() % 40, 'A');
        for (char& c : s) {
            // Mostly plain characters, so long runs occur as in real telegrams.
            const unsigned w = next() % 8;
            // Five of eight draws give a letter. The others pick from the border values, whose
            // element size of one byte makes sizeof their count.
            c = static_cast<char>(w < 5 ? 'A' + next() % 26 : nearBorder[next() % sizeof nearBorder]);
        }
        // Moving the start shifts each byte through the positions of a word. The last start equals
        // the end and checks the empty range.
        for (std::size_t from = 0; from <= s.size(); ++from) {
            const char* const end = s.data() + s.size();
            const char* expected = s.data() + from;
            // The cast matters where char is signed, because bytes from 128 on would otherwise be
            // negative and count as below 32.
            while (expected != end && static_cast<unsigned char>(*expected) >= 32)
                ++expected;
            ASSERT_EQ(firstControlByte(s.data() + from, end), expected)
                << "input " << testing::PrintToString(s) << " from " << from;
        }
    }
}

}  // namespace
