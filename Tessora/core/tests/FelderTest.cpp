#include "Tessora/core/Felder.h"
#include "ZLVFelderDruck.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace tessora;

TEST(Formatiere, CutsPadsAndCleans)
{
    struct Fall {
        std::string s;
        std::size_t width;
        char fill;
        std::string erwartet;
    };
    const std::vector<Fall> faelle = {
        {"1234567", 6, ' ', "123456"},   // cut on the right
        {"12345", 6, ' ', " 12345"},     // padded on the left
        {"42a", 6, '0', "00042 "},       // lowercase cleaned after padding
        {"", 2, '0', "00"},
        {"5", 2, '0', "05"},
        {"ABCDEF", 6, ' ', "ABCDEF"},    // uppercase A-F stay
        {"abcdefG", 6, ' ', "      "},   // everything else becomes a blank
        {"1-2+3\xe4", 6, ' ', "1 2 3 "}, // signs and Windows-1252 letters too
        {"\x7f" "9", 2, '0', " 9"},
        {"7", 3, 'x', "  7"},            // a fill that is not allowed is cleaned as well
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(Formatiere(f.s, f.width, f.fill), f.erwartet) << "'" << f.s << "' width " << f.width;
}

TEST(NormZugNr, SixBlankPaddedCharacters)
{
    EXPECT_EQ(NormZugNr(""), "      ");
    EXPECT_EQ(NormZugNr("0F0F0"), " 0F0F0");
    EXPECT_EQ(NormZugNr("4711"), "  4711");
    EXPECT_EQ(NormZugNr("12a"), "   12 ");  // padded first, then cleaned
}

TEST(GleicheZugNr, IgnoresTheFirstOfSixCharacters)
{
    struct Fall {
        std::string a, b;
        bool gleich;
    };
    const std::vector<Fall> faelle = {
        {" 12345", "012345", true},
        {"12345", "012345", true},
        {"1234", "01234", false},  // "  1234" against " 01234"
        {"", "      ", true},
        {"", "X", true},           // X is not a hex digit and cleaned to a blank
        {"A12345", "B12345", true},
        {"12a", "12 ", true},      // lowercase cleaned to a blank first
        {"1234567", "X23456", true},
        {"4711", "4712", false},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(GleicheZugNr(f.a, f.b), f.gleich) << "'" << f.a << "' vs '" << f.b << "'";
        EXPECT_EQ(GleicheZugNr(f.b, f.a), f.gleich) << "'" << f.b << "' vs '" << f.a << "'";
    }
}

TEST(TypCode, ReadsDigitsAfterLeadingBlanks)
{
    const std::vector<std::pair<std::string, int>> faelle = {
        {"05", 5}, {" 5", 5}, {"5 ", 5}, {"5", 5}, {"10", 10}, {"53", 53},
        {"2F", 2}, {"A1", 0}, {"AB", 0}, {"  ", 0}, {"", 0},
        {"123", 12}, // only two characters count
        {"5a", 5},   // the lowercase letter is cleaned to a blank
        {"-6", 6},   // so is a sign
    };
    for (const auto& [typ, code] : faelle)
        EXPECT_EQ(TypCode(typ), code) << "'" << typ << "'";
}

TEST(ZLVZeile, TwentyTwoBytesWithFittedFields)
{
    struct Fall {
        std::string typ, zugNr, adresse;
        std::string erwartet;
    };
    const std::vector<Fall> faelle = {
        {"10", "4711", "420100", "ZLV:4210  4711420100\r\n"},
        {"5", "815", "420200", "ZLV:4205   815420200\r\n"},
        {"53", "", "430100", "ZLV:4253      430100\r\n"},
        {"21", "4711", "      ", "ZLV:4221  4711      \r\n"},  // blank address stays blank
        {"123", "1234567", "4201001", "ZLV:4212123456420100\r\n"},
        {"10", "12a", "420100", "ZLV:4210   12 420100\r\n"},
        {"10", "1", "4201", "ZLV:4210     1004201\r\n"},
    };
    for (const Fall& f : faelle) {
        const std::string zeile = ZLVZeile(f.typ, f.zugNr, f.adresse);
        EXPECT_EQ(zeile, f.erwartet);
        EXPECT_EQ(zeile.size(), 22u);
    }
}

TEST(EmpfangeZLV, DecodesOnlyZLVLines)
{
    struct Fall {
        const char* name;
        std::string zeile;
        std::optional<ZLVFelder> erwartet;
    };
    const std::vector<Fall> faelle = {
        {"station line", "ZLV:4210  4711420100", ZLVFelder{"42", "10", "  4711", "420100"}},
        {"old-format filler ignored", "ZLV:4210  4711420100ABCD", ZLVFelder{"42", "10", "  4711", "420100"}},
        {"short body filled with blanks", "ZLV:42", ZLVFelder{"42", "  ", "      ", "      "}},
        {"empty body", "ZLV:", ZLVFelder{"  ", "  ", "      ", "      "}},
        {"outer blanks removed", "   ZLV:4210  4711420100   ", ZLVFelder{"42", "10", "  4711", "420100"}},
        {"fields passed as they stand", "ZLV:xy5 12a4 4201", ZLVFelder{"xy", "5 ", "12a4 4", "201   "}},
        {"lower-case key", "zlv:4210  4711420100", std::nullopt},
        {"no colon", "ZLV4210  4711420100", std::nullopt},
        {"clock", "UHR:12:00:00", std::nullopt},
        {"pong", "PONG:", std::nullopt},
        {"id", "ID:DTN,Devezu-Vuvu-Ravoroz", std::nullopt},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(EmpfangeZLV(f.zeile), f.erwartet) << f.name;
}
