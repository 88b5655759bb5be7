#include "Tessora/core/Felder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace tessora;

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

