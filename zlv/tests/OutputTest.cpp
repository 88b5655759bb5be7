// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/Output.h"

#include "telegram/Telegram.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace zlv;
using namespace std::string_literals;
using telegram::Format;

namespace {

// A ZLV body is read by position: 2 characters Vorsatz, 2 Typ, 6 ZugNr, 6 Adresse, and what
// follows is Rest. The new format tells the kind of telegram by the key before the colon, the old
// one by characters 3 and 4: 91 is UHR, 92 is ID, and the old cases with other characters there
// come out as ZLV.
TEST(OutputTest, DescribesTelegrams)
{
    struct Case {
        Format format;
        std::string received;
        std::string shown;
    };
    // A Rest of blanks is left out, any other is shown whole, so "xy  " keeps its trailing blanks.
    // An escaped byte still counts as one character: after 4210 the six bytes quote, E4,
    // backslash, blank, 4, 7 fill ZugNr, so Adresse becomes 114201 and 00 is left as Rest. The
    // case of a key counts: zlv: is shown as an ordinary key with its quoted value, not split into
    // fields.
    const std::vector<Case> cases = {
        // A station's line, and the same telegram as old-format receivers get it.
        {Format::New, "ZLV:4210  4711420100", R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")"},
        {Format::Old, "4210  4711420100    ", R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")"},
        // From an old-format client: 20 characters; a filler that is not blank is shown.
        {Format::New, "ZLV:4210  4711420100    ", R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")"},
        {Format::New, "ZLV:4210  4711420100ABCD",
         R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42" Rest="ABCD")"},
        {Format::Old, "4221  4711      xy  ",
         R"(ZLV Typ="21" ZugNr="  4711" Adresse="      " Vorsatz="42" Rest="xy  ")"},
        // Short bodies are filled with blanks, as a station reads them.
        {Format::New, "ZLV:42", R"(ZLV Typ="  " ZugNr="      " Adresse="      " Vorsatz="42")"},
        {Format::New, "ZLV:", R"(ZLV Typ="  " ZugNr="      " Adresse="      " Vorsatz="  ")"},
        {Format::Old, "abc", R"(ZLV Typ="c " ZugNr="      " Adresse="      " Vorsatz="ab")"},
        // Quotes and bytes outside ASCII cannot break the line.
        {Format::New, "ZLV:4210\"\xE4\\ 4711420100",
         R"(ZLV Typ="10" ZugNr="\x22\xE4\x5C 47" Adresse="114201" Vorsatz="42" Rest="00")"},

        {Format::New, "UHR:10:03:00", "UHR 10:03:00"},
        {Format::Old, "999110:03:00        ", "UHR 10:03:00"},
        {Format::Old, "XX9112:34:56abcdefgh", "UHR 12:34:56"},
        {Format::Old, "4292  DTN  Devezu-Vu", R"(ID Name="DTN  Devezu-Vu")"},
        {Format::New, "PONG:", "PONG"},
        {Format::New, "PONG:x", R"(PONG "x")"},
        {Format::New, "ID:DTN,Devezu", R"(ID "DTN,Devezu")"},
        {Format::New, "zlv:4210", R"(zlv "4210")"},
        {Format::New, "no colon here", R"(? "no colon here")"},
        {Format::New, ":", R"( "")"},
    };
    for (const Case& f : cases)
        EXPECT_EQ(describe(f.format, f.received), f.shown) << testing::PrintToString(f.received);
}

// stationLine forces each field to its width instead of refusing it, so the length of the line
// does not depend on the input. The old line has no key and is filled with blanks to 20 characters
// before CR LF.
TEST(OutputTest, StationLineAsAStationBuildsIt)
{
    struct Case {
        std::string Typ, ZugNr, Adresse;
        std::string newLine, oldLine;
    };
    // Typ is filled with zeros on the left (5 gives 05), ZugNr with blanks, Adresse with zeros
    // (4201 gives 004201). Longer values lose their end: 123 becomes 12. The small a of 12a turns
    // into a blank but keeps its place, giving "   12 ". An Adresse of six blanks stays blank,
    // while an empty one becomes 000000.
    const std::vector<Case> cases = {
        {"10", "4711", "420100", "ZLV:4210  4711420100\r\n", "4210  4711420100    \r\n"},
        {"5", "12a", "4201", "ZLV:4205   12 004201\r\n", "4205   12 004201    \r\n"},
        {"123", "1234567", "4201009", "ZLV:4212123456420100\r\n", "4212123456420100    \r\n"},
        {"21", "4711", "      ", "ZLV:4221  4711      \r\n", "4221  4711          \r\n"},
        {"", "", "", "ZLV:4200      000000\r\n", "4200      000000    \r\n"},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.Typ + "|" + f.ZugNr + "|" + f.Adresse);
        EXPECT_EQ(stationLine(Format::New, f.Typ, f.ZugNr, f.Adresse), f.newLine);
        EXPECT_EQ(stationLine(Format::Old, f.Typ, f.ZugNr, f.Adresse), f.oldLine);
    }
}

// The counterpart to stationLine: it reports the values that function would cut or blank out,
// while short ones that merely get filled up pass.
TEST(OutputTest, StationFieldsErrorNamesTheFieldAndItsRule)
{
    struct Case {
        std::string Typ, ZugNr, Adresse;
        std::optional<std::string> error;
    };
    // 12a is refused for its small letter, not its length, and F for a Typ because hexadecimal
    // letters count in ZugNr and Adresse alone. The message quotes the value with bytes outside
    // ASCII escaped, as \xE4.
    const std::vector<Case> cases = {
        {"10", "4711", "420100", std::nullopt},
        {"5", " 0F0F0", "", std::nullopt},
        {"21", "  4711", "      ", std::nullopt},
        {"10", "ABCDEF", "000000", std::nullopt},
        {"999", "4711", "420100", "TYP '999' cannot be sent as given: it must be 1 or 2 digits 0-9"},
        {"", "4711", "420100", "TYP '' cannot be sent as given: it must be 1 or 2 digits 0-9"},
        {"F", "4711", "420100", "TYP 'F' cannot be sent as given: it must be 1 or 2 digits 0-9"},
        {"10", "1234567", "420100",
         "ZUGNR '1234567' cannot be sent as given: it must be at most 6 characters, each 0-9, A-F or a blank"},
        {"10", "12a", "420100",
         "ZUGNR '12a' cannot be sent as given: it must be at most 6 characters, each 0-9, A-F or a blank"},
        {"10", "4711", "abcdefgh",
         "ADRESSE 'abcdefgh' cannot be sent as given: it must be at most 6 characters, each 0-9, A-F or a blank"},
        {"10", "4711", "4201\xE4",
         "ADRESSE '4201\\xE4' cannot be sent as given: it must be at most 6 characters, each 0-9, A-F or a blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typ + "|" + c.ZugNr + "|" + c.Adresse);
        EXPECT_EQ(stationFieldsError(c.Typ, c.ZugNr, c.Adresse), c.error);
    }
}

// The line is given without its line end, so the limits of 256 and 20 characters do not count CR
// LF.
TEST(OutputTest, InputLineErrorForWhatCannotGoOutAsItStands)
{
    struct Case {
        Format format;
        std::string line;
        std::optional<std::string> error;
    };
    // Both limits are tested on either side: 256 passes and 257 does not, 20 passes and 21 does
    // not. A short old-format line is no error, since inputLine fills it with blanks. Byte E4
    // passes because it is not a control character.
    const std::vector<Case> cases = {
        {Format::New, "ZLV:4210  4711420100", std::nullopt},
        {Format::New, std::string(256, 'x'), std::nullopt},
        {Format::New, std::string(257, 'x'), "has 257 characters; the hub keeps only the first 256"},
        {Format::New, "ZLV:42\t10", "holds the control character \\x09, which the hub would not pass on"},
        {Format::New, "ZLV:42\r10", "holds the control character \\x0D, which the hub would not pass on"},
        {Format::New, "ZLV:\xE4", std::nullopt},
        {Format::Old, "4210  4711420100    ", std::nullopt},
        {Format::Old, "4210", std::nullopt},
        {Format::Old, "4210  4711420100    x", "has 21 characters; an old-format telegram has 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(inputLineError(c.format, c.line), c.error);
    }
}

// inputLine does not report what it changes: for the old format it cuts or fills to 20 characters,
// and inputLineError is what names the overlong line.
TEST(OutputTest, InputLineAsItStands)
{
    struct Case {
        std::string line, newLine, oldLine;
    };
    // The key is kept for the old format too: "ZLV:" and its 16 characters make exactly 20, so
    // both results agree, while the 10 characters of UHR:1:5:30 get 10 blanks. An empty line gives
    // no output at all, not a bare CR LF.
    const std::vector<Case> cases = {
        {"ZLV:4210  4711420100", "ZLV:4210  4711420100\r\n", "ZLV:4210  4711420100\r\n"},
        {"UHR:1:5:30", "UHR:1:5:30\r\n", "UHR:1:5:30          \r\n"},
        // The old port would frame more than 20 characters as two telegrams.
        {"4210  4711420100ABCDEF", "4210  4711420100ABCDEF\r\n", "4210  4711420100ABCD\r\n"},
        {"ZLV:4210  4711420100 ", "ZLV:4210  4711420100 \r\n", "ZLV:4210  4711420100\r\n"},
        {"", "", ""},
    };
    for (const Case& f : cases) {
        EXPECT_EQ(inputLine(Format::New, f.line), f.newLine);
        EXPECT_EQ(inputLine(Format::Old, f.line), f.oldLine);
    }
}

// The old-format ID telegram has 92 at characters 3 and 4 and the names from character 7 on: 5 for
// the short name, then 9 for the rest.
TEST(OutputTest, IdLineGivesTheNamesTheHubReads)
{
    struct Case {
        std::string id;
        std::string newLine;
        std::string shortName, longName;  // as the hub reads them from the old-format telegram
    };
    // The long name is read over all 14 characters, the short name included. DTN is therefore
    // filled to 5 and followed by the first 9 characters of the second name: "DTN  Devezu-Vu".
    // Without a comma the one name runs through both fields, so Zuglenkung reads as Zugle and as
    // Zuglenkung. A short name over 5 characters is cut, so that x still starts at its own place.
    const std::vector<Case> cases = {
        {"DTN,Devezu-Vuvu-Ravoroz", "ID:DTN,Devezu-Vuvu-Ravoroz\r\n", "DTN", "DTN  Devezu-Vu"},
        {"ZLV", "ID:ZLV\r\n", "ZLV", "ZLV"},
        {"Zuglenkung", "ID:Zuglenkung\r\n", "Zugle", "Zuglenkung"},
        {"ABCDEFG,x", "ID:ABCDEFG,x\r\n", "ABCDE", "ABCDEx"},
        {"", "ID:\r\n", "", ""},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.id);
        EXPECT_EQ(idLine(Format::New, f.id), f.newLine);
        const std::string oldLine = idLine(Format::Old, f.id);
        // This has to stop the test on failure: substr(20) below throws on a string shorter than
        // 20 characters.
        ASSERT_EQ(oldLine.size(), 22u);
        EXPECT_EQ(oldLine.substr(20), "\r\n");
        // part counts from 1, so this reads characters 3 and 4, the place that marks an ID
        // telegram.
        EXPECT_EQ(telegram::part(oldLine, 3, 2), "92");
        EXPECT_EQ(telegram::trimBlanks(telegram::part(oldLine, 7, 5)), f.shortName);
        EXPECT_EQ(telegram::trimBlanks(telegram::part(oldLine, 7, 14)), f.longName);
    }
}

// Joined together, the pieces are the input byte for byte, whatever the borders between the push
// calls.
TEST(OutputTest, SplitterPiecesEndAfterLfAndGiveTheStreamBack)
{
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> pieces;  // flush() included
    };
    const std::string longLine(LineSplitter::MaxPiece + 3, 'x');
    // A CR LF split over two pushes still ends one piece. A CR alone ends none, so "a\rb\r" comes
    // out at flush. A line of MaxPiece + 3 characters is handed on in two pieces, the second being
    // the three left over and the LF. Without input, flush gives no empty piece.
    const std::vector<Case> cases = {
        {{"ZLV:a\r\nZLV:b\r\n"}, {"ZLV:a\r\n", "ZLV:b\r\n"}},
        {{"ZL", "V:a\r", "\nUHR"}, {"ZLV:a\r\n", "UHR"}},
        {{"\n\n"}, {"\n", "\n"}},
        {{"a\rb\r"}, {"a\rb\r"}},
        {{longLine + "\n"}, {longLine.substr(0, LineSplitter::MaxPiece), "xxx\n"}},
        {{}, {}},
    };
    for (const Case& f : cases) {
        LineSplitter splitter;
        std::vector<std::string> pieces;
        // Copies each view into a string, so the comparison after flush does not depend on how
        // long the views stay valid.
        auto take = [&](std::string_view s) { pieces.emplace_back(s); };
        for (const std::string& e : f.input)
            splitter.push(e, take);
        // Needed after the last push: text without an LF, such as the UHR of the second case, is
        // held back until then.
        splitter.flush(take);
        EXPECT_EQ(pieces, f.pieces) << testing::PrintToString(f.input);
    }
}

// At most one LF and then one CR are taken, so "a\r\r\n" keeps its first CR. A CR at the end goes
// even without an LF.
TEST(OutputTest, WithoutLineEndTakesLfAndCrBeforeIt)
{
    EXPECT_EQ(withoutLineEnd("a\r\n"), "a");
    EXPECT_EQ(withoutLineEnd("a\n"), "a");
    EXPECT_EQ(withoutLineEnd("a\r"), "a");
    EXPECT_EQ(withoutLineEnd("a\r\r\n"), "a\r");
    EXPECT_EQ(withoutLineEnd("a"), "a");
}

// Milliseconds are filled to three digits, so 42 reads as .042 and not as .42.
TEST(OutputTest, ClockTextTwoDigitsWithMilliseconds)
{
    EXPECT_EQ(clockText(0, 0, 0, 0), "00:00:00.000");
    EXPECT_EQ(clockText(23, 59, 59, 999), "23:59:59.999");
    EXPECT_EQ(clockText(9, 5, 7, 42), "09:05:07.042");
}

// A PONG is recognised by its key at the very start, colon included; the word alone or further on
// in the line does not count.
TEST(OutputTest, PingLinesOfTheHub)
{
    EXPECT_EQ(pingLine(1), "PING:1\r\n");
    EXPECT_TRUE(isPong("PONG:"));
    EXPECT_FALSE(isPong("PONG"));
    EXPECT_FALSE(isPong("ZLV:PONG:"));
}

// listen --json: one object a line, the bytes read as Windows-1252.
TEST(OutputTest, JsonLineOfEachKindOfTelegram)
{

    // The opening shared by the expected objects; jsonLine puts its third argument in as the time
    // unchanged, which keeps the results fixed.
    const std::string T = R"("time":"T","format":)";
    struct Case {
        Format format;
        std::string telegram;
        std::string json;
    };
    // "line" repeats the telegram with its blanks, and "Rest" is missing when it is blank. An
    // empty value stays as "value":"", while a line without a colon has neither key nor value. The
    // literal with \xFC is split before the d, because d is a hexadecimal digit and would be read
    // as part of the escape.
    const std::vector<Case> cases = {
        {Format::New, "ZLV:4210  4711420100",
         "{" + T
             + R"("new","key":"ZLV","Vorsatz":"42","Typ":"10","ZugNr":"  4711","Adresse":"420100","line":"ZLV:4210  4711420100"})"},
        {Format::New, "ZLV:4206  4711420100x",
         "{" + T
             + R"("new","key":"ZLV","Vorsatz":"42","Typ":"06","ZugNr":"  4711","Adresse":"420100","Rest":"x","line":"ZLV:4206  4711420100x"})"},
        {Format::New, "UHR:10:03:00", "{" + T + R"("new","key":"UHR","value":"10:03:00","line":"UHR:10:03:00"})"},
        {Format::New, "PONG:", "{" + T + R"("new","key":"PONG","value":"","line":"PONG:"})"},
        {Format::New,
         "S\xFC"
         "d:\x80\"\\",
         "{" + T + R"("new","key":"Süd","value":"€\"\\","line":"Süd:€\"\\"})"},
        {Format::New, "no colon", "{" + T + R"("new","line":"no colon"})"},
        {Format::Old, "4210  4711420100    ",
         "{" + T
             + R"("old","key":"ZLV","Vorsatz":"42","Typ":"10","ZugNr":"  4711","Adresse":"420100","line":"4210  4711420100    "})"},
        {Format::Old, "999110:03:00        ",
         "{" + T + R"("old","key":"UHR","value":"10:03:00","line":"999110:03:00        "})"},
        {Format::Old, "4292  AB   Long Nam",
         "{" + T + R"("old","key":"ID","value":"AB   Long Nam","line":"4292  AB   Long Nam"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.telegram);
        EXPECT_EQ(jsonLine(c.format, c.telegram, "T"), c.json);
    }
    // Every byte gives valid UTF-8; the five unassigned ones keep their code point.
    EXPECT_EQ(utf8FromCp1252("\x81\x9F\xFF"), "\xC2\x81\xC5\xB8\xC3\xBF");
}

// The result is nullopt for a line the hub takes, otherwise the end of a sentence giving the
// reason.
TEST(OutputTest, LinesTheHubDrops)
{

    EXPECT_EQ(hubDropsLine(Format::New, "ZLV:4210  4711420100"), std::nullopt);
    EXPECT_EQ(hubDropsLine(Format::New, "UHR:1"), std::nullopt);
    EXPECT_EQ(hubDropsLine(Format::New, "ID:A,B"), std::nullopt);
    EXPECT_EQ(hubDropsLine(Format::New, "PING:"), std::nullopt);
    EXPECT_EQ(hubDropsLine(Format::New, "PING"), "has no key (no \":\")");
    // Keys must match exactly: small letters or a leading blank make them unknown. PONG is unknown
    // as well, although isPong accepts it as the hub's answer.
    EXPECT_EQ(hubDropsLine(Format::New, "zlv:4210"), "has the key 'zlv', which the hub does not know");
    EXPECT_EQ(hubDropsLine(Format::New, " ZLV:4210"), "has the key ' ZLV', which the hub does not know");
    EXPECT_EQ(hubDropsLine(Format::New, "PONG:"), "has the key 'PONG', which the hub does not know");
    // Old-format lines carry no key, so the missing colon is no reason to report this one.
    EXPECT_EQ(hubDropsLine(Format::Old, "HALLO"), std::nullopt);
}

}  // namespace
