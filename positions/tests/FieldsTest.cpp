// SPDX-License-Identifier: GPL-3.0-or-later
#include "positions/Fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace positions;

TEST(FieldsTest, NormZugNrSixBlankPaddedCharacters)
{
    EXPECT_EQ(NormZugNr(""), "      ");
    EXPECT_EQ(NormZugNr("0F0F0"), " 0F0F0");
    EXPECT_EQ(NormZugNr("4711"), "  4711");
    EXPECT_EQ(NormZugNr("12a"), "   12 ");  // padded first, then cleaned
}

TEST(FieldsTest, GleicheZugNrIgnoresTheFirstOfSixCharacters)
{
    struct Case {
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {" 12345", "012345", true},  {"12345", "012345", true}, {"1234", "01234", false},  // "  1234" against " 01234"
        {"", "      ", true},        {"", "X", true},       // X is not a hex digit and cleaned to a blank
        {"A12345", "B12345", true},  {"12a", "12 ", true},  // lowercase cleaned to a blank first
        {"1234567", "X23456", true}, {"4711", "4712", false},
    };
    for (const Case& f : cases) {
        EXPECT_EQ(GleicheZugNr(f.a, f.b), f.same) << "'" << f.a << "' vs '" << f.b << "'";
        EXPECT_EQ(GleicheZugNr(f.b, f.a), f.same) << "'" << f.b << "' vs '" << f.a << "'";
    }
}

TEST(FieldsTest, TypeCodeReadsDigitsAfterLeadingBlanks)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"05", 5}, {" 5", 5}, {"5 ", 5}, {"5", 5},  {"10", 10}, {"53", 53},
        {"2F", 2}, {"A1", 0}, {"AB", 0}, {"  ", 0}, {"", 0},    {"123", 12},  // only two characters count
        {"5a", 5},  // the lowercase letter is cleaned to a blank
        {"-6", 6},  // so is a sign
    };
    for (const auto& [type, code] : cases)
        EXPECT_EQ(typeCode(type), code) << "'" << type << "'";
}

// The field operations fit character by character; they must give what
// Formatiere gives, for any bytes and any length.
TEST(FieldsTest, FittingByCharacterMatchesFormatiere)
{
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const std::string alphabet = " 0123456789ABCDEFaz-|\t\xe4";
    auto randomText = [&] {
        std::string s(next() % 9, ' ');
        for (char& c : s)
            c = alphabet[next() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 20'000; ++i) {
        const std::string a = randomText(), b = randomText();
        const std::string na = telegram::Formatiere(a, 6, ' '), nb = telegram::Formatiere(b, 6, ' ');
        ASSERT_EQ(NormZugNr(a), na) << "'" << a << "'";
        for (std::size_t k = 0; k < 6; ++k)
            ASSERT_EQ(normZugNrAt(a, k), na[k]) << "'" << a << "' at " << k;
        ASSERT_EQ(GleicheZugNr(a, b), na.compare(1, 5, nb, 1, 5) == 0) << "'" << a << "' vs '" << b << "'";
        const std::string t = telegram::Formatiere(a, 2, '0');
        std::size_t j = 0;
        while (j < t.size() && t[j] == ' ')
            ++j;
        int code = 0;
        for (; j < t.size() && t[j] >= '0' && t[j] <= '9'; ++j)
            code = code * 10 + (t[j] - '0');
        ASSERT_EQ(typeCode(a), code) << "'" << a << "'";
    }
}

TEST(FieldsTest, Text6HoldsAtMostSixCharactersAsGiven)
{
    struct Case {
        std::string in, held;
    };
    const std::vector<Case> cases = {
        {"", ""}, {"4711", "4711"}, {"420100", "420100"}, {"1234567", "123456"}, {"  4711", "  4711"},
    };
    for (const Case& c : cases) {
        Text6 t;
        t = "XXXXXX";
        t = c.in;  // what was there before leaves no trace
        EXPECT_EQ(t.view(), c.held) << "'" << c.in << "'";
        EXPECT_EQ(t, Text6(c.held)) << "'" << c.in << "'";
        EXPECT_EQ(std::string(t), c.held);
    }
    Text6 self("4711");
    self = self.view().substr(2);  // from itself
    EXPECT_EQ(self, "11");
    EXPECT_NE(Text6("4711"), Text6("4712"));
    EXPECT_NE(Text6("47"), Text6("47 "));
}
