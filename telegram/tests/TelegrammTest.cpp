/*
 * Checks that NormLaenge cuts or fills on the right and that NormZiffern yields two digits for
 * empty, short, long or non-numeric input.
 */
#include "telegram/Telegramm.h"

#include <gtest/gtest.h>

using namespace telegram;

TEST(NormLaenge, CutsOrFillsWithBlanks)
{
    EXPECT_EQ(NormLaenge("", 5), "     ");
    EXPECT_EQ(NormLaenge("ABC", 5), "ABC  ");
    EXPECT_EQ(NormLaenge("ABCDEFG", 5), "ABCDE");
}

TEST(NormZiffern, ExamplesFromTheClockRules)
{
    // Blanks count as non-digits, so "  " becomes "00" just as the empty input does.
    const std::pair<const char*, const char*> faelle[] = {
        {"7", "07"}, {"", "00"}, {"1:", "10"}, {"a5", "05"}, {"123", "12"}, {"  ", "00"}};
    for (auto [ein, aus] : faelle)
        EXPECT_EQ(NormZiffern(ein, 2), aus) << "input '" << ein << "'";
}
