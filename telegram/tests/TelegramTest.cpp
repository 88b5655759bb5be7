// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/Telegram.h"

#include <gtest/gtest.h>

using namespace telegram;

// Pins down the helpers that fit text to fixed widths and cut fields out of it, each through input
// and expected pairs, with short, overlong and empty input among them.
TEST(NormLaenge, CutsOrFillsWithBlanks)
{
    EXPECT_EQ(NormLaenge("", 5), "     ");
    EXPECT_EQ(NormLaenge("ABC", 5), "ABC  ");
    EXPECT_EQ(NormLaenge("ABCDEFG", 5), "ABCDE");
}

TEST(NormZiffern, ExamplesFromTheClockRules)
{
    // Digits end up right-aligned over zeros, an overlong value keeps its left end, and a
    // non-digit turns into 0 where it stands: "1:" gives "10", not "01".
    const std::pair<const char*, const char*> cases[] = {{"7", "07"},  {"", "00"},    {"1:", "10"},
                                                         {"a5", "05"}, {"123", "12"}, {"  ", "00"}};
    for (auto [input, expected] : cases)
        EXPECT_EQ(NormZiffern(input, 2), expected) << "input '" << input << "'";
}

TEST(part, OneBasedAndCutAtTheEnd)
{
    // Positions count from 1, so 5,2 of "ABCDEF" is "EF". Position 0 or one past the end yields an
    // empty view, and a count that runs over is shortened.
    const struct {
        std::string_view s;
        std::size_t from, count;
        std::string_view part;
    } cases[] = {
        {"ABCDEF", 1, 2, "AB"},
        {"ABCDEF", 5, 2, "EF"},
        {"ABCDEF", 6, 5, "F"},
        {"ABCDEF", 7, 1, ""},
        {"ABCDEF", 0, 2, ""},
        {"ABCDEF", 3, 0, ""},
        {"", 1, 1, ""},
        // A clock value cut short: characters 4-5 and 7-8 of "12:3".
        {"12:3", 4, 2, "3"},
        {"12:3", 7, 2, ""},
    };
    for (const auto& f : cases)
        EXPECT_EQ(part(f.s, f.from, f.count), f.part) << "'" << f.s << "' " << f.from << "," << f.count;
}

TEST(trimBlanks, OnlyBlanksAtBothEnds)
{
    // Only the space character counts as a blank: tabs at the ends stay, and so do spaces between
    // words.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  Devez  ", "Devez"}, {"Devezu Vuvu", "Devezu Vuvu"}, {" A B ", "A B"}, {"     ", ""}, {"", ""},
        {"\tA\t", "\tA\t"},
    };
    for (auto [input, expected] : cases)
        EXPECT_EQ(trimBlanks(input), expected) << "input '" << input << "'";
}
