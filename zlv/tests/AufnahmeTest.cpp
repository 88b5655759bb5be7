/*
 * Checks the record file format from the single byte up to the replay plan. The first tests pin
 * the escaping in both directions, the next ones writing and reading one line, and the last ones
 * whole files and the due times worked out from their entries. Most tests walk a table of inputs
 * and expected results, so a new case is usually one more row. Error texts are matched by a part
 * of the message, which leaves the rest of the wording free to change.
 */
#include "zlv/core/Aufnahme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zlv;
using namespace std::string_literals;
using telegram::Format;

namespace zlv {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of Eintrag. PrintToString shows control bytes in the telegram as escapes, which keeps failure
// messages readable.
void PrintTo(const Eintrag& e, std::ostream* os)
{
    *os << '{' << e.ms << ' ' << FormatName(e.format) << ' ' << testing::PrintToString(e.telegramm) << '}';
}
}  // namespace zlv

namespace {

TEST(Maskiere, NurDruckbaresAsciiBleibtStehen)
{
    // The s suffix matters for the zero byte: "\0"s has length 1, while a plain "\0" would turn
    // into an empty string.
    const std::vector<std::pair<std::string, std::string>> faelle = {
        {"ZLV:4210  4711420100", "ZLV:4210  4711420100"},
        {"a\tb", "a\\x09b"},
        {"\r\n", "\\x0D\\x0A"},
        {"\\x41", "\\x5Cx41"},  // a backslash in the telegram cannot be mistaken for an escape
        {"\x7f\x80\xff"s, "\\x7F\\x80\\xFF"},
        {"\0"s, "\\x00"},
        {"", ""},
    };
    for (const auto& [roh, text] : faelle) {
        EXPECT_EQ(Maskiere(roh), text) << testing::PrintToString(roh);
        EXPECT_EQ(Demaskiere(text), roh) << text;
    }
}

TEST(Maskiere, JedesByteKommtZurueck)
{
    std::string alle;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        alle += static_cast<char>(b);
    const std::string text = Maskiere(alle);
    for (char c : text)
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
    EXPECT_EQ(Demaskiere(text), alle);
}

TEST(Demaskiere, KaputteEscapes)
{
    // The rows cut an escape short after each of its characters, then spoil the x and each digit
    // in turn. The last row is two backslashes: doubling is no way to write a backslash, only \x5C
    // is.
    for (const std::string text : {"\\", "ab\\", "\\x", "\\x4", "\\y41", "\\xG1", "\\x4G", "\\\\"}) {
        EXPECT_FALSE(Demaskiere(text)) << text;
    }
    EXPECT_EQ(Demaskiere("\\x4a\\x4A"), "JJ");  // lower-case hex is read too
}

TEST(AufnahmeZeile, Schreibt)
{
    EXPECT_EQ(AufnahmeZeile({0, Format::Neu, "ZLV:4210  4711420100"}), "0\tnew\tZLV:4210  4711420100\n");
    // The tab inside the telegram has to be escaped, since a raw one would look like a field
    // separator. Its trailing blanks stay as they are.
    EXPECT_EQ(AufnahmeZeile({1234, Format::Alt, "4210  4711420100\t   "}), "1234\told\t4210  4711420100\\x09   \n");
}

TEST(LeseZeile, Eintraege)
{
    struct Fall {
        std::string zeile;
        Eintrag erwartet;
    };
    const std::vector<Fall> faelle = {
        {"0\tnew\tZLV:4210  4711420100", {0, Format::Neu, "ZLV:4210  4711420100"}},
        {"250\told\t999110:03:00        ", {250, Format::Alt, "999110:03:00        "}},
        // Trailing blanks belong to the telegram, a CR from a Windows editor does not.
        {"7\tnew\tZLV:x  \r", {7, Format::Neu, "ZLV:x  "}},
        {"9\tnew\ta\tb", {9, Format::Neu, "a\tb"}},
        {"3\tnew\t\\x5C\\xE4", {3, Format::Neu, "\\\xE4"}},
        {"86400000\tnew\tPONG:", {86400000, Format::Neu, "PONG:"}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.zeile);
        const GeleseneZeile g = LeseZeile(f.zeile);
        // Stops before std::get, which would throw on the wrong alternative, and prints the
        // parser's own message instead.
        ASSERT_TRUE(std::holds_alternative<Eintrag>(g)) << (std::holds_alternative<std::string>(g) ? std::get<std::string>(g) : "comment");
        EXPECT_EQ(std::get<Eintrag>(g), f.erwartet);
    }
}

TEST(LeseZeile, KommentareUndLeerzeilen)
{
    // The last row would be a valid entry without its "#", so putting that sign in front is enough
    // to switch a line off.
    for (const std::string zeile : {"", "\r", "# zlv record", "#0\tnew\tZLV:"}) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(LeseZeile(zeile))) << testing::PrintToString(zeile);
    }
}

TEST(LeseZeile, Fehler)
{
    // The time must be plain digits from its first to its last character: a sign, a dot, a leading
    // blank and a value beyond 64 bits all fail. Format words are case-sensitive, and "neu" is not
    // one of them.
    const std::vector<std::pair<std::string, std::string>> faelle = {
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
    for (const auto& [zeile, meldung] : faelle) {
        SCOPED_TRACE(zeile);
        const GeleseneZeile g = LeseZeile(zeile);
        ASSERT_TRUE(std::holds_alternative<std::string>(g));
        EXPECT_NE(std::get<std::string>(g).find(meldung), std::string::npos) << std::get<std::string>(g);
    }
}

TEST(LeseAufnahme, GeschriebenesKommtGleichZurueck)
{
    // Chosen to strain the round trip: a raw backslash followed by x, control bytes, trailing
    // blanks, two entries with the same time, and 256 bytes of 0xFF that grow to 1024 characters
    // when escaped.
    const std::vector<Eintrag> eintraege = {
        {0, Format::Alt, "4210  4711420100    "},
        {15, Format::Alt, "9991\\x:03:00\x01\t\r\n\xA7   "},
        {15, Format::Alt, "x"},
        {4000, Format::Alt, std::string(256, '\xFF')},
    };
    std::string datei(AufnahmeKopf);
    for (const Eintrag& e : eintraege)
        datei += AufnahmeZeile(e);
    const Aufnahme a = LeseAufnahme(datei);
    EXPECT_EQ(a.fehler, "");
    EXPECT_EQ(a.eintraege, eintraege);
}

TEST(LeseAufnahme, FehlerNenntDieZeile)
{
    const std::vector<std::pair<std::string, std::string>> faelle = {
        {"# head\n0\tnew\tZLV:a\n\n12\tnew\tZLV:\\x\n", "line 4: bad escape"},
        {"0\tnew\tZLV:a\n5\told\t4210  4711420100\n", "line 2: format 'old' differs"},
        {"0\tnew\tZLV:a\r\n1\tnew\r\n", "line 2: expected"},
    };
    for (const auto& [datei, meldung] : faelle) {
        const Aufnahme a = LeseAufnahme(datei);
        EXPECT_NE(a.fehler.find(meldung), std::string::npos) << a.fehler;
        // One bad line discards the good entries before it as well, so a caller cannot replay half
        // a file.
        EXPECT_TRUE(a.eintraege.empty());
    }
    // A last line without LF still counts; an empty file holds nothing.
    EXPECT_EQ(LeseAufnahme("0\tnew\tZLV:a").eintraege.size(), 1u);
    EXPECT_TRUE(LeseAufnahme("").eintraege.empty());
    EXPECT_EQ(LeseAufnahme("").fehler, "");
}

TEST(Zeitplan, AbstaendeSkaliertUndNieRueckwaerts)
{
    struct Fall {
        std::vector<std::int64_t> ms;
        double tempo;
        std::vector<std::int64_t> plan;
    };
    // Due times are the distance from the first entry divided by the speed, then rounded: 250 at
    // speed 2 gives 125, 100 at 0.5 gives 200, and 1 at speed 3 gives 0.33 and so 0.
    const std::vector<Fall> faelle = {
        {{}, 1, {}},
        {{0, 100, 250, 250, 1000}, 1, {0, 100, 250, 250, 1000}},
        {{0, 100, 250, 1000}, 2, {0, 50, 125, 500}},
        {{0, 100, 250}, 0.5, {0, 200, 500}},
        // A file cut out of a longer one starts at its own first telegram.
        {{5000, 5100, 5300}, 1, {5000 - 5000, 100, 300}},
        // Times that go back are due with the telegram before them.
        {{0, 500, 200, 700}, 1, {0, 500, 500, 700}},
        {{0, 1}, 3, {0, 0}},
    };
    for (const Fall& f : faelle) {
        std::vector<Eintrag> e;
        // Only the times matter to the plan, so format and text are the same throughout.
        for (std::int64_t ms : f.ms)
            e.push_back({ms, Format::Neu, "x"});
        EXPECT_EQ(Zeitplan(e, f.tempo), f.plan) << testing::PrintToString(f.ms) << " at " << f.tempo;
    }
}

}  // namespace
