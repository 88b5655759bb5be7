// SPDX-License-Identifier: GPL-3.0-or-later
// The line ends the client list shows: taken over from ZeilenEnde when the
// next telegram begins, with one repaint per change and none otherwise.
#include "Velmaro/core/tests/HubFixture.h"
#include "telegram/tests/TestBytes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmaro::test {
namespace {

using testdata::byteRange;
using testdata::printableRun;

// One byte stream and what must be shown for it. The last entry of `repaints` equals `shown`; an
// empty list means the shown line end never left its initial empty value.
struct Case {
    const char* name;
    Format format;
    // Must not hold a line that sets names, because new names cause a repaint of their own and
    // would add an entry to `repaints`.
    std::string input;
    std::string shown;                  // ZeilenEndeAnzeige at the end
    std::vector<std::string> repaints;  // ZeilenEndeAnzeige at each repaint
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// its messages instead of the contents of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// In the new format its length ends nothing: without a line end it stays an unfinished telegram,
// however complete it looks.
const std::string Station = "ZLV:4210  4711420100";  // a station's 20-character line
// 16 characters and four blanks make 20, which completes an old-format telegram with no line end.
// A CR LF behind it belongs to that telegram and is shown only once the next character, such as
// the "X" in the cases, arrives.
const std::string Old20 = "4210  4711420100    ";    // one old-format telegram
const std::string Old20b = "4221  4711          ";

// The framer's cases, none of which sets names.
const Case Cases[] = {
    {"Old45CharsTwoTelegramsFiveWait", Format::Old, printableRun(45), "", {}},
    {"Old45CharsCrEndsTheRest", Format::Old, printableRun(45) + "\r", "", {}},
    {"Old45CharsAnd15More", Format::Old, printableRun(60), "", {}},
    {"OldAbcCrLf", Format::Old, "ABC\r\n", "", {}},
    {"OldAbcLf", Format::Old, "ABC\n", "", {}},
    {"Old20CharsCrLfNoEmptyTelegram", Format::Old, Old20 + "\r\n", "", {}},
    {"Old20CharsCrLfThenNextBegins", Format::Old, Old20 + "\r\n" + "X", "\r\n", {"\r\n"}},
    {"OldBare20s", Format::Old, Old20 + Old20b + Old20 + "X", "", {}},
    {"OldBare20sAfterCrLf", Format::Old, Old20 + "\r\n" + Old20b + Old20 + "X", "", {"\r\n", ""}},
    {"OldCrLfCrLfBetweenTelegrams", Format::Old, "ABC\r\n\r\nDEF\r", "\r\n\r\n", {"\r\n\r\n"}},
    {"OldCrInTheMiddleRestartsCount", Format::Old, "ABCDE\r" + printableRun(22, 'a'), "", {"\r", ""}},
    {"OldTabNulDontCount", Format::Old, "AB\tCD\0EFGHIJKLMNOPQRSTU\x1fV"s, "", {}},
    {"OldBytes127To146AreCharacters", Format::Old, byteRange(127, 146), "", {}},
    {"NewStationLineCrLf", Format::New, Station + "\r\n", "", {}},
    {"NewStationLineCrLfThenNextBegins", Format::New, Station + "\r\n" + "Z", "\r\n", {"\r\n"}},
    {"NewTwoLines", Format::New, Station + "\r\n" + "ZLV:4221  4711      \r\n", "\r\n", {"\r\n"}},
    {"NewLfOnlyCrOnly", Format::New, "PING\nUHR:12:00:00\r", "\n", {"\n"}},
    {"NewEmptyLinesNoTelegram", Format::New, "\r\n\r\n\n", "", {}},
    {"NewCrLfCrLfBetweenTelegrams", Format::New, "A\r\n\r\nB\r\n", "\r\n\r\n", {"\r\n\r\n"}},
    {"NewNoLineEndNoTelegram", Format::New, Station, "", {}},
    {"New45CharsNoLineEnd", Format::New, printableRun(45), "", {}},
    {"New300CharsCutTo256", Format::New, printableRun(300) + "\r\n", "", {}},
    {"New300CharsRestToLineEndDropped", Format::New, printableRun(300) + "\nXY\r", "\n", {"\n"}},
    {"New300CharsOpen", Format::New, printableRun(300), "", {}},
    {"NewExactly256", Format::New, printableRun(256) + "\n", "", {}},
    {"New257Chars", Format::New, printableRun(257) + "\n", "", {}},
    {"NewTabNulDontCount", Format::New, "AB\tCD\0\r"s, "", {}},
    {"NewAllControlBytesDropped",
     Format::New,
     "A" + byteRange(0, 9) + byteRange(11, 12) + byteRange(14, 31) + "B\r",
     "",
     {}},
    {"NewControlBytesBetweenTelegrams", Format::New, "AB\r\x01\t\nCD\r", "\r\n", {"\r\n"}},
    {"NewOnlyControlBytes", Format::New, "\t\x01\x1b", "", {}},
    {"NewBytes127To255AreCharacters", Format::New, byteRange(127, 255) + "\r", "", {}},
    {"NewBlankIsACharacter", Format::New, " \r", "", {}},
    {"NewLineEndsAtMost64",
     Format::New,
     "A\r" + std::string(100, '\n') + "B\r",
     "\r" + std::string(63, '\n'),
     {"\r" + std::string(63, '\n')}},
    {"NewLineEndsExactly64",
     Format::New,
     "A\r" + std::string(63, '\n') + "B",
     "\r" + std::string(63, '\n'),
     {"\r" + std::string(63, '\n')}},
    {"NewLineEndsAtMost64WithoutTelegram", Format::New, std::string(200, '\n'), "", {}},
    {"NewChangingLineEnds", Format::New, "A\r\nB\r\nC\nD\nE\r\nF", "\r\n", {"\r\n", "\n", "\r\n"}},
    {"NewSameLineEnds", Format::New, "A\rB\rC\r", "\r", {"\r"}},
};

// Records the shown line end at every repaint.
class ShownAtRepaint : public RowObserver {
public:
    // Keeps only a reference, so the hub has to exist before the observer and outlive it, as the
    // order of the declarations in `check` ensures.
    explicit ShownAtRepaint(const Hub& h)
        : hub(h)
    {
    }
    // Row events are ignored, so the row inserted by the accept leaves no entry in `seen`.
    void beforeInsert(int) override {}
    void afterInsert() override {}
    void beforeRemove(int) override {}
    void afterRemove() override {}
    // Reads the value during the call, so the hub must have stored the new line end before it
    // announces the repaint. Row 0 is the right one because `check` connects a single client.
    void repaint() override { seen.push_back(hub.client(hub.rows().at(0).client)->ZeilenEndeAnzeige); }
    const Hub& hub;
    std::vector<std::string> seen;
};

class HubShownLineEndTest : public HubFixture, public ::testing::WithParamInterface<Case> {
protected:
    // Feeds the chunks to a hub of its own rather than the fixture's, because one test calls this
    // many times and each run needs a client with no bytes left from the run before. Only the cuts
    // differ between runs; the expected results are the same for all.
    void check(const std::vector<std::string>& chunks, const std::string& how)
    {
        const Case& c = GetParam();
        Hub h{log, clock};
        ShownAtRepaint o(h);
        // Set before the accept, so a repaint caused by the connect itself would be recorded too
        // and fail the comparison.
        h.setRowObserver(&o);
        const ClientId id = h.accept(c.format, "127.0.0.1", 1234);
        for (const auto& s : chunks)
            h.dataAvailable(id, s);
        EXPECT_EQ(h.client(id)->ZeilenEndeAnzeige, c.shown) << how;
        // Compares number, order and values: a line end shown in two steps, first "\r" and then
        // "\r\n", would fail here even though the final value is right.
        EXPECT_EQ(o.seen, c.repaints) << how;
    }
};

TEST_P(HubShownLineEndTest, Whole) { check({GetParam().input}, "whole"); }

// Every CR and LF comes in a read of its own, so the hub has to gather a line end across events
// and take it over only when a character of the next telegram arrives.
TEST_P(HubShownLineEndTest, ByteByByte)
{
    std::vector<std::string> chunks;
    // Builds a string of exactly one byte, which also keeps the NUL bytes some cases contain.
    for (char ch : GetParam().input)
        chunks.emplace_back(1, ch);
    check(chunks, "byte by byte");
}

TEST_P(HubShownLineEndTest, SplitAtEveryPlace)
{
    const std::string& s = GetParam().input;
    // Both ends are included, so the first and last rounds pass one empty chunk, which must change
    // nothing. "ABC\r\n" gives six rounds, and the one at 4 parts the CR from the LF.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        check({s.substr(0, i), s.substr(i)}, "split at " + std::to_string(i));
        // A failed check does not end this test by itself, so the loop has to ask.
        if (HasFailure())
            return;  // one failing cut is enough to read
    }
}

// Runs all three tests for every case. The case name becomes part of the test's name, so it must
// be unique and made of letters and digits, without blanks.
INSTANTIATE_TEST_SUITE_P(Cases, HubShownLineEndTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmaro::test
