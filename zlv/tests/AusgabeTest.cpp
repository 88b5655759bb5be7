/*
 * Checks the text side of the tool: how telegrams are described for a reader, how outgoing lines
 * are built, and how a byte stream is cut into pieces. Many cases come as a pair, because the new
 * format puts a name and a colon before a body of free length, while the old one has no name and
 * always fills 20 characters. Lines to be sent are compared together with their CR LF. The
 * old-format ID line is also read back by column, so that writer and reader agree on the layout.
 */
#include "zlv/core/Ausgabe.h"

#include "telegram/Telegramm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zlv;
using namespace std::string_literals;
using telegram::Format;

namespace {

TEST(Beschreibe, Telegramme)
{
    struct Fall {
        Format format;
        std::string telegramm;
        std::string text;
    };
    // A ZLV body is cut by column into 2 + 2 + 6 + 6 characters, and what follows is shown as Rest
    // unless it is blank. In the row with the quote, ZugNr takes the quote, 0xE4, the backslash, a
    // blank and "47", so Adresse starts at "11" and "00" is left over. In old-format rows, columns
    // 3 and 4 tell the kind: 91 is a clock line, 92 an ID, and the two characters before them may
    // be anything for a clock. The expected texts are raw strings, so \x22 there means four
    // visible characters.
    const std::vector<Fall> faelle = {
        // A station's line, and the same telegram as old-format receivers get it.
        {Format::Neu, "ZLV:4210  4711420100", R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")"},
        {Format::Alt, "4210  4711420100    ", R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")"},
        // From an old-format client: 20 characters; a filler that is not blank is shown.
        {Format::Neu, "ZLV:4210  4711420100    ", R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")"},
        {Format::Neu, "ZLV:4210  4711420100ABCD", R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42" Rest="ABCD")"},
        {Format::Alt, "4221  4711      xy  ", R"(ZLV Typ="21" ZugNr="  4711" Adresse="      " Vorsatz="42" Rest="xy  ")"},
        // Short bodies are filled with blanks, as a station reads them.
        {Format::Neu, "ZLV:42", R"(ZLV Typ="  " ZugNr="      " Adresse="      " Vorsatz="42")"},
        {Format::Neu, "ZLV:", R"(ZLV Typ="  " ZugNr="      " Adresse="      " Vorsatz="  ")"},
        {Format::Alt, "abc", R"(ZLV Typ="c " ZugNr="      " Adresse="      " Vorsatz="ab")"},
        // Quotes and bytes outside ASCII cannot break the line.
        {Format::Neu, "ZLV:4210\"\xE4\\ 4711420100", R"(ZLV Typ="10" ZugNr="\x22\xE4\x5C 47" Adresse="114201" Vorsatz="42" Rest="00")"},

        {Format::Neu, "UHR:10:03:00", "UHR 10:03:00"},
        {Format::Alt, "999110:03:00        ", "UHR 10:03:00"},
        {Format::Alt, "XX9112:34:56abcdefgh", "UHR 12:34:56"},
        {Format::Alt, "4292  DTN  Devezu-Vu", R"(ID Name="DTN  Devezu-Vu")"},
        {Format::Neu, "PONG:", "PONG"},
        {Format::Neu, "PONG:x", R"(PONG "x")"},
        {Format::Neu, "ID:DTN,Devezu", R"(ID "DTN,Devezu")"},
        {Format::Neu, "zlv:4210", R"(zlv "4210")"},
        {Format::Neu, "no colon here", R"(? "no colon here")"},
        {Format::Neu, ":", R"( "")"},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(Beschreibe(f.format, f.telegramm), f.text) << testing::PrintToString(f.telegramm);
}

TEST(SendeZeile, WieEineStation)
{
    struct Fall {
        std::string typ, zug, adr;
        std::string neu, alt;
    };
    // Type and address are filled with zeros on the left, the train number with blanks, and each
    // is cut at its width: "5" gives "05", "4201" gives "004201", "1234567" gives "123456". A
    // letter in the train number turns into a blank in its place, so "12a" becomes three blanks,
    // "12" and one blank. An address of six blanks stays blank, while an empty one becomes zeros.
    const std::vector<Fall> faelle = {
        {"10", "4711", "420100", "ZLV:4210  4711420100\r\n", "4210  4711420100    \r\n"},
        {"5", "12a", "4201", "ZLV:4205   12 004201\r\n", "4205   12 004201    \r\n"},
        {"123", "1234567", "4201009", "ZLV:4212123456420100\r\n", "4212123456420100    \r\n"},
        {"21", "4711", "      ", "ZLV:4221  4711      \r\n", "4221  4711          \r\n"},
        {"", "", "", "ZLV:4200      000000\r\n", "4200      000000    \r\n"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.typ + "|" + f.zug + "|" + f.adr);
        EXPECT_EQ(SendeZeile(Format::Neu, f.typ, f.zug, f.adr), f.neu);
        EXPECT_EQ(SendeZeile(Format::Alt, f.typ, f.zug, f.adr), f.alt);
    }
}

TEST(EingabeZeile, WieSieSteht)
{
    struct Fall {
        std::string zeile, neu, alt;
    };
    // The new format passes the typed line on unchanged. The old one makes it exactly 20
    // characters: "UHR:1:5:30" has 10 and gets 10 blanks, and a line of 21 loses its last
    // character. An empty line sends nothing, not even a line end.
    const std::vector<Fall> faelle = {
        {"ZLV:4210  4711420100", "ZLV:4210  4711420100\r\n", "ZLV:4210  4711420100\r\n"},
        {"UHR:1:5:30", "UHR:1:5:30\r\n", "UHR:1:5:30          \r\n"},
        // The old port would frame more than 20 characters as two telegrams.
        {"4210  4711420100ABCDEF", "4210  4711420100ABCDEF\r\n", "4210  4711420100ABCD\r\n"},
        {"ZLV:4210  4711420100 ", "ZLV:4210  4711420100 \r\n", "ZLV:4210  4711420100\r\n"},
        {"", "", ""},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(EingabeZeile(Format::Neu, f.zeile), f.neu);
        EXPECT_EQ(EingabeZeile(Format::Alt, f.zeile), f.alt);
    }
}

TEST(KennungZeile, DerHubLiestDieNamen)
{
    struct Fall {
        std::string kennung;
        std::string neu;
        std::string kurz, lang;  // as the hub reads them from the old-format telegram
    };
    // In the old telegram the part before the comma gets 5 columns and the part after it 9.
    // Without a comma the name runs on through all 14, so the short reading of "Zuglenkung" is
    // just its first five letters.
    const std::vector<Fall> faelle = {
        {"DTN,Devezu-Vuvu-Ravoroz", "ID:DTN,Devezu-Vuvu-Ravoroz\r\n", "DTN", "DTN  Devezu-Vu"},
        {"ZLV", "ID:ZLV\r\n", "ZLV", "ZLV"},
        {"Zuglenkung", "ID:Zuglenkung\r\n", "Zugle", "Zuglenkung"},
        {"ABCDEFG,x", "ID:ABCDEFG,x\r\n", "ABCDE", "ABCDEx"},
        {"", "ID:\r\n", "", ""},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.kennung);
        EXPECT_EQ(KennungZeile(Format::Neu, f.kennung), f.neu);
        const std::string alt = KennungZeile(Format::Alt, f.kennung);
        // 20 characters and CR LF. The test stops here on any other size, because substr(20)
        // throws on a string shorter than that.
        ASSERT_EQ(alt.size(), 22u);
        EXPECT_EQ(alt.substr(20), "\r\n");
        EXPECT_EQ(telegram::Teil(alt, 3, 2), "92");
        // Columns count from 1. The short and the long reading both start at column 7 and overlap;
        // the long one reaches column 20, the last before the line end.
        EXPECT_EQ(telegram::OhneRandBlanks(telegram::Teil(alt, 7, 5)), f.kurz);
        EXPECT_EQ(telegram::OhneRandBlanks(telegram::Teil(alt, 7, 14)), f.lang);
    }
}

TEST(Zerleger, StueckeEndenNachLfUndGebenDenStromZurueck)
{
    struct Fall {
        std::vector<std::string> eingabe;
        std::vector<std::string> stuecke;  // rest() included
    };
    // Three characters over the limit, so the forced cut at Max leaves "xxx" to go out with the LF
    // that follows.
    const std::string lang(Zerleger::Max + 3, 'x');
    // Only an LF or the size limit ends a piece. A CR alone does not, and a CR LF split between
    // two inputs still ends up in one piece. Joined together, the expected pieces give the input
    // back byte for byte.
    const std::vector<Fall> faelle = {
        {{"ZLV:a\r\nZLV:b\r\n"}, {"ZLV:a\r\n", "ZLV:b\r\n"}},
        {{"ZL", "V:a\r", "\nUHR"}, {"ZLV:a\r\n", "UHR"}},
        {{"\n\n"}, {"\n", "\n"}},
        {{"a\rb\r"}, {"a\rb\r"}},
        {{lang + "\n"}, {lang.substr(0, Zerleger::Max), "xxx\n"}},
        {{}, {}},
    };
    for (const Fall& f : faelle) {
        Zerleger z;
        std::vector<std::string> stuecke;
        // Copies each piece into a string, so the comparison does not depend on how long the view
        // stays valid.
        auto nimm = [&](std::string_view s) { stuecke.emplace_back(s); };
        for (const std::string& e : f.eingabe)
            z.schiebe(e, nimm);
        // Must come after the last input: it hands over the unfinished tail, such as "UHR" in the
        // second row.
        z.rest(nimm);
        EXPECT_EQ(stuecke, f.stuecke) << testing::PrintToString(f.eingabe);
    }
}

// Takes off one line end, not all CRs: of "a\r\r\n" the first CR remains as content. A CR without
// an LF goes too.
TEST(OhneZeilenEnde, NimmtLfUndCrDavor)
{
    EXPECT_EQ(OhneZeilenEnde("a\r\n"), "a");
    EXPECT_EQ(OhneZeilenEnde("a\n"), "a");
    EXPECT_EQ(OhneZeilenEnde("a\r"), "a");
    EXPECT_EQ(OhneZeilenEnde("a\r\r\n"), "a\r");
    EXPECT_EQ(OhneZeilenEnde("a"), "a");
}

TEST(Uhrzeit, ZweistelligMitMillisekunden)
{
    EXPECT_EQ(Uhrzeit(0, 0, 0, 0), "00:00:00.000");
    EXPECT_EQ(Uhrzeit(23, 59, 59, 999), "23:59:59.999");
    // Milliseconds are padded to three digits, the other fields to two; 42 ms without the zero
    // would read as 420.
    EXPECT_EQ(Uhrzeit(9, 5, 7, 42), "09:05:07.042");
}

TEST(Ping, ZeilenDesHubs)
{
    EXPECT_EQ(PingZeile(1), "PING:1\r\n");
    // The colon is part of the match, and the name has to stand at the very start of the line.
    EXPECT_TRUE(IstPong("PONG:"));
    EXPECT_FALSE(IstPong("PONG"));
    EXPECT_FALSE(IstPong("ZLV:PONG:"));
}

}  // namespace
