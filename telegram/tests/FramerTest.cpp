#include "telegram/Framer.h"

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
struct Tele {
    std::string text;
    std::string ende;
    bool operator==(const Tele&) const = default;
};

void PrintTo(const Tele& t, std::ostream* os) { *os << '{' << testing::PrintToString(t.text) << ", " << testing::PrintToString(t.ende) << '}'; }

struct Ergebnis {
    std::vector<Tele> telegramme;
    std::string zeilenEnde;
    std::string anzeige;
    int pufferLaenge = 0;
    // ZeilenEndeAnzeige as it stood at each anzeige callback.
    std::vector<std::string> anzeigen;
};

// Feeds the chunks one after the other into one fresh state.
Ergebnis Rahme(Format f, const std::vector<std::string>& stuecke)
{
    Rahmen r;
    Ergebnis e;
    for (const std::string& s : stuecke)
        telegram::Rahme(
            r, f, s,
            [&](std::string_view t, std::string_view ende) { e.telegramme.push_back({std::string(t), std::string(ende)}); },
            [&] { e.anzeigen.push_back(r.ZeilenEndeAnzeige); });
    e.zeilenEnde = r.ZeilenEnde;
    e.anzeige = r.ZeilenEndeAnzeige;
    e.pufferLaenge = r.PufferLaenge;
    return e;
}

// n distinct-looking printable characters, so a shifted cut shows.
std::string Zeichen(std::size_t n, char erstes = 'A')
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(erstes + i % 26);
    return s;
}

std::string Bytes(int von, int bis)
{
    std::string s;
    for (int b = von; b <= bis; ++b)
        s += static_cast<char>(b);
    return s;
}

struct Fall {
    const char* name;
    Format format;
    std::string eingabe;
    std::vector<Tele> telegramme;
    std::string zeilenEnde;
    std::string anzeige;
    int pufferLaenge;
    std::vector<std::string> anzeigen;
};

void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

const std::string Station = "ZLV:4210  4711420100";  // a station's 20-character line
const std::string Alt20 = "4210  4711420100    ";   // one old-format telegram
const std::string Alt20b = "4221  4711          ";

const Fall Faelle[] = {
    // Old format.
    {"Alt_45Zeichen_zweiTelegramme_fuenfWarten", Format::Alt, Zeichen(45),
     {{Zeichen(20), ""}, {Zeichen(40).substr(20), ""}}, "", "", 5, {}},
    {"Alt_45Zeichen_CR_beendetDenRest", Format::Alt, Zeichen(45) + "\r",
     {{Zeichen(20), ""}, {Zeichen(40).substr(20), ""}, {Zeichen(45).substr(40), "\r"}}, "\r", "", 0, {}},
    {"Alt_45Zeichen_und15weitere", Format::Alt, Zeichen(60),
     {{Zeichen(20), ""}, {Zeichen(40).substr(20), ""}, {Zeichen(60).substr(40), ""}}, "", "", 0, {}},
    {"Alt_ABC_CRLF", Format::Alt, "ABC\r\n", {{"ABC", "\r"}}, "\r\n", "", 0, {}},
    {"Alt_ABC_LF", Format::Alt, "ABC\n", {{"ABC", "\n"}}, "\n", "", 0, {}},
    {"Alt_20Zeichen_CRLF_keinLeeresTelegramm", Format::Alt, Alt20 + "\r\n", {{Alt20, ""}}, "\r\n", "", 0, {}},
    {"Alt_20Zeichen_CRLF_AnzeigeBeimNaechstenBeginn", Format::Alt, Alt20 + "\r\n" + "X",
     {{Alt20, ""}}, "\r\n", "\r\n", 1, {"\r\n"}},
    {"Alt_blosse20er_AnzeigeBleibtLeer", Format::Alt, Alt20 + Alt20b + Alt20 + "X",
     {{Alt20, ""}, {Alt20b, ""}, {Alt20, ""}}, "", "", 1, {}},
    {"Alt_nachCRLF_blosse20er_AnzeigeWiederLeer", Format::Alt, Alt20 + "\r\n" + Alt20b + Alt20 + "X",
     {{Alt20, ""}, {Alt20b, ""}, {Alt20, ""}}, "", "", 1, {"\r\n", ""}},
    {"Alt_CRLFCRLF_zwischenTelegrammen", Format::Alt, "ABC\r\n\r\nDEF\r",
     {{"ABC", "\r"}, {"DEF", "\r"}}, "\r", "\r\n\r\n", 0, {"\r\n\r\n"}},
    {"Alt_CR_mittenDrin_beginntNeueZaehlung", Format::Alt, "ABCDE\r" + Zeichen(22, 'a'),
     {{"ABCDE", "\r"}, {Zeichen(20, 'a'), ""}}, "", "", 2, {"\r", ""}},
    {"Alt_TAB_NUL_zaehlenNicht", Format::Alt, "AB\tCD\0EFGHIJKLMNOPQRSTU\x1fV"s,
     {{"ABCDEFGHIJKLMNOPQRST", ""}}, "", "", 2, {}},
    {"Alt_Bytes127bis146_sindZeichen", Format::Alt, Bytes(127, 146), {{Bytes(127, 146), ""}}, "", "", 0, {}},

    // New format.
    {"Neu_StationsZeile_CRLF", Format::Neu, Station + "\r\n", {{Station, "\r"}}, "\r\n", "", 0, {}},
    {"Neu_StationsZeile_CRLF_AnzeigeBeimNaechstenBeginn", Format::Neu, Station + "\r\n" + "Z",
     {{Station, "\r"}}, "\r\n", "\r\n", 1, {"\r\n"}},
    {"Neu_zweiZeilen", Format::Neu, Station + "\r\n" + "ZLV:4221  4711      \r\n",
     {{Station, "\r"}, {"ZLV:4221  4711      ", "\r"}}, "\r\n", "\r\n", 0, {"\r\n"}},
    {"Neu_nurLF_nurCR", Format::Neu, "PING\nUHR:12:00:00\r", {{"PING", "\n"}, {"UHR:12:00:00", "\r"}}, "\r", "\n", 0,
     {"\n"}},
    {"Neu_leereZeilen_keinTelegramm", Format::Neu, "\r\n\r\n\n", {}, "\r\n\r\n\n", "", 0, {}},
    {"Neu_CRLFCRLF_zwischenTelegrammen", Format::Neu, "A\r\n\r\nB\r\n", {{"A", "\r"}, {"B", "\r"}}, "\r\n",
     "\r\n\r\n", 0, {"\r\n\r\n"}},
    {"Neu_ohneZeilenEnde_keinTelegramm", Format::Neu, Station, {}, "", "", 20, {}},
    {"Neu_45Zeichen_ohneZeilenEnde", Format::Neu, Zeichen(45), {}, "", "", 45, {}},
    {"Neu_300Zeichen_auf256gekuerzt", Format::Neu, Zeichen(300) + "\r\n", {{Zeichen(256), "\r"}}, "\r\n", "", 0,
     {}},
    {"Neu_300Zeichen_RestBisZeilenEndeVerworfen", Format::Neu, Zeichen(300) + "\nXY\r",
     {{Zeichen(256), "\n"}, {"XY", "\r"}}, "\r", "\n", 0, {"\n"}},
    {"Neu_300Zeichen_offen", Format::Neu, Zeichen(300), {}, "", "", 256, {}},
    {"Neu_genau256", Format::Neu, Zeichen(256) + "\n", {{Zeichen(256), "\n"}}, "\n", "", 0, {}},
    {"Neu_257Zeichen", Format::Neu, Zeichen(257) + "\n", {{Zeichen(256), "\n"}}, "\n", "", 0, {}},
    {"Neu_TAB_NUL_zaehlenNicht", Format::Neu, "AB\tCD\0\r"s, {{"ABCD", "\r"}}, "\r", "", 0, {}},
    {"Neu_alleSteuerbytes_verworfen", Format::Neu, "A" + Bytes(0, 9) + Bytes(11, 12) + Bytes(14, 31) + "B\r",
     {{"AB", "\r"}}, "\r", "", 0, {}},
    // A control byte between telegrams neither begins one nor touches ZeilenEnde.
    {"Neu_Steuerbytes_zwischenTelegrammen", Format::Neu, "AB\r\x01\t\nCD\r", {{"AB", "\r"}, {"CD", "\r"}}, "\r",
     "\r\n", 0, {"\r\n"}},
    {"Neu_nurSteuerbytes", Format::Neu, "\t\x01\x1b", {}, "", "", 0, {}},
    {"Neu_Bytes127bis255_sindZeichen", Format::Neu, Bytes(127, 255) + "\r", {{Bytes(127, 255), "\r"}}, "\r", "",
     0, {}},
    {"Neu_Blank_istZeichen", Format::Neu, " \r", {{" ", "\r"}}, "\r", "", 0, {}},
    {"Neu_ZeilenEnde_hoechstens64", Format::Neu, "A\r" + std::string(100, '\n') + "B\r",
     {{"A", "\r"}, {"B", "\r"}}, "\r", "\r" + std::string(63, '\n'), 0, {"\r" + std::string(63, '\n')}},
    {"Neu_ZeilenEnde_genau64", Format::Neu, "A\r" + std::string(63, '\n') + "B",
     {{"A", "\r"}}, "\r" + std::string(63, '\n'), "\r" + std::string(63, '\n'), 1, {"\r" + std::string(63, '\n')}},
    {"Neu_ZeilenEnde_hoechstens64_ohneTelegramm", Format::Neu, std::string(200, '\n'), {}, std::string(64, '\n'), "",
     0, {}},
    {"Neu_Anzeige_nurBeiAenderung", Format::Neu, "A\r\nB\r\nC\nD\nE\r\nF",
     {{"A", "\r"}, {"B", "\r"}, {"C", "\n"}, {"D", "\n"}, {"E", "\r"}}, "\r\n", "\r\n", 1, {"\r\n", "\n", "\r\n"}},
    {"Neu_Anzeige_gleichesEnde_einAufruf", Format::Neu, "A\rB\rC\r",
     {{"A", "\r"}, {"B", "\r"}, {"C", "\r"}}, "\r", "\r", 0, {"\r"}},
};

class Framer : public testing::TestWithParam<Fall> {
protected:
    void Pruefe(const Ergebnis& e, const std::string& wie)
    {
        const Fall& f = GetParam();
        EXPECT_EQ(e.telegramme, f.telegramme) << wie;
        EXPECT_EQ(e.zeilenEnde, f.zeilenEnde) << wie;
        EXPECT_EQ(e.anzeige, f.anzeige) << wie;
        EXPECT_EQ(e.pufferLaenge, f.pufferLaenge) << wie;
        EXPECT_EQ(e.anzeigen, f.anzeigen) << wie;
    }
};

TEST_P(Framer, Ganz) { Pruefe(Rahme(GetParam().format, {GetParam().eingabe}), "whole"); }

TEST_P(Framer, ByteFuerByte)
{
    std::vector<std::string> stuecke;
    for (char c : GetParam().eingabe)
        stuecke.emplace_back(1, c);
    Pruefe(Rahme(GetParam().format, stuecke), "byte by byte");
}

// Every cut, so each CR|LF pair and each telegram edge is split once.
TEST_P(Framer, GeteiltAnJederStelle)
{
    const std::string& s = GetParam().eingabe;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        Pruefe(Rahme(GetParam().format, {s.substr(0, i), s.substr(i)}), "split at " + std::to_string(i));
        if (HasFailure())
            return;  // one failing cut is enough to read
    }
}

INSTANTIATE_TEST_SUITE_P(Faelle, Framer, testing::ValuesIn(Faelle),
                         [](const testing::TestParamInfo<Fall>& i) { return std::string(i.param.name); });

// All rows of one format that end between telegrams, joined into one chunk,
// give their telegrams in order: framing state does not leak into the next
// telegram's text.
TEST(FramerVerbunden, AlleFaelleInEinemStueck)
{
    for (Format f : {Format::Alt, Format::Neu}) {
        std::string alles;
        std::vector<Tele> erwartet;
        for (const Fall& fall : Faelle) {
            if (fall.format != f || fall.pufferLaenge != 0)
                continue;
            alles += fall.eingabe;
            erwartet.insert(erwartet.end(), fall.telegramme.begin(), fall.telegramme.end());
        }
        ASSERT_GT(erwartet.size(), 5u);
        EXPECT_EQ(Rahme(f, {alles}).telegramme, erwartet) << "format " << static_cast<int>(f);

        std::vector<std::string> stuecke;
        for (char c : alles)
            stuecke.emplace_back(1, c);
        EXPECT_EQ(Rahme(f, stuecke).telegramme, erwartet) << "format " << static_cast<int>(f) << ", byte by byte";
    }
}

// Line readers that ignore the line-end bookkeeping use the short form.
TEST(FramerVerbunden, OhneAnzeigeRueckruf)
{
    Rahmen r;
    std::vector<std::string> zeilen;
    const auto nimm = [&](std::string_view t, std::string_view) { zeilen.emplace_back(t); };
    telegram::Rahme(r, Format::Neu, "ZLV:1\r\n\r\nZLV:", nimm);
    telegram::Rahme(r, Format::Neu, "2\n", nimm);
    EXPECT_EQ(zeilen, (std::vector<std::string>{"ZLV:1", "ZLV:2"}));
    EXPECT_EQ(r.ZeilenEndeAnzeige, "\r\n\r\n");
}

// The word-at-a-time scan finds the same byte as a plain loop, wherever the
// control byte stands in a word and whatever stands around it (bytes 32 and
// 128 to 255 sit next to the borders of the trick).
TEST(ErstesSteuerbyte, WieByteFuerByte)
{
    const unsigned char nahe[] = {0, 1, 9, 10, 13, 30, 31, 32, 33, 64, 127, 128, 159, 160, 191, 224, 255};
    std::uint32_t zufall = 12345;
    const auto naechste = [&] {
        zufall = zufall * 1103515245u + 12345u;
        return zufall >> 16;
    };
    for (int runde = 0; runde < 2000; ++runde) {
        std::string s(1 + naechste() % 40, 'A');
        for (char& c : s) {
            // Mostly plain characters, so long runs occur as in real telegrams.
            const unsigned w = naechste() % 8;
            c = static_cast<char>(w < 5 ? 'A' + naechste() % 26 : nahe[naechste() % sizeof nahe]);
        }
        for (std::size_t von = 0; von <= s.size(); ++von) {
            const char* const ende = s.data() + s.size();
            const char* erwartet = s.data() + von;
            while (erwartet != ende && static_cast<unsigned char>(*erwartet) >= 32)
                ++erwartet;
            ASSERT_EQ(ErstesSteuerbyte(s.data() + von, ende), erwartet)
                << "input " << testing::PrintToString(s) << " from " << von;
        }
    }
}

}  // namespace
