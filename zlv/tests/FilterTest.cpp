// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/Filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zlv;

namespace {

// Builds a filter from option texts as the command line gives them, where an empty text leaves
// that field without a condition. Parser errors are dropped here and a refused text yields no
// values, so the case texts must be valid: a mistyped one would look the same as an option not
// given.
TelegramFilter filterOf(std::string_view typ, std::string_view address, std::string_view train)
{
    TelegramFilter f;
    if (!typ.empty())
        f.Typ = typValues(typ).values;
    if (!address.empty())
        f.Adresse = adresseValues(address).values;
    if (!train.empty())
        f.ZugNr = zugNrValues(train).values;
    return f;
}

// A Typ is filled with zeros to two digits and an Adresse to six, while a ZugNr is moved right in
// six characters with blanks. The matching test below relies on this: "4201" becomes "004201" and
// so does not match 420100.
TEST(FilterTest, ValuesAreNormalisedAsAStationWritesThem)
{
    EXPECT_EQ(typValues("5,10").values, (std::vector<std::string>{"05", "10"}));
    EXPECT_EQ(adresseValues("4201,420100").values, (std::vector<std::string>{"004201", "420100"}));
    // The station's own cleaning: a lower-case letter becomes a blank.
    EXPECT_EQ(zugNrValues("4711,12a, 0F0F0").values, (std::vector<std::string>{"  4711", "   12 ", " 0F0F0"}));
    // One bad value refuses the whole list; the valid 5 before it is not kept either.
    EXPECT_EQ(typValues("5,x").error, "--typ 'x' must be 1 or 2 digits 0-9");
    EXPECT_TRUE(typValues("5,x").values.empty());
}

// In "ZLV:4210  4711420100" the body after the prefix is "42", Typ "10", ZugNr "  4711" and
// Adresse "420100". Blanks and zeros differ when fields are compared, so "4711" matches and
// "004711" does not.
TEST(FilterTest, MatchesZlvTelegramsOnTheirFields)
{
    using telegram::Format;
    struct Case {
        TelegramFilter filter;
        // Tells where the body starts: behind "ZLV:" in the new format, at the first character in
        // the old one. An old clock line such as "999110:03:00" has 91 where the Typ stands, yet
        // must not match, because it does not begin with 42.
        Format format;
        std::string telegram;
        bool shown;
    };
    const std::vector<Case> cases = {
        {{}, Format::New, "UHR:10:03:00", true},
        {filterOf("10", "", ""), Format::New, "ZLV:4210  4711420100", true},
        {filterOf("5,10", "", ""), Format::New, "ZLV:4205  4711420100", true},
        {filterOf("5", "", ""), Format::New, "ZLV:4210  4711420100", false},
        {filterOf("", "420100", ""), Format::New, "ZLV:4210  4711420100", true},
        {filterOf("", "4201", ""), Format::New, "ZLV:4210  4711420100", false},
        {filterOf("", "", "4711"), Format::New, "ZLV:4210  4711420100", true},
        {filterOf("", "", "004711"), Format::New, "ZLV:4210  4711420100", false},
        {filterOf("", "", "815,4711"), Format::New, "ZLV:4210  4711420100", true},
        // Every option given must match.
        {filterOf("10", "", "815"), Format::New, "ZLV:4210  4711420100", false},
        {filterOf("10", "420100", "4711"), Format::New, "ZLV:4210  4711420100", true},
        // A field as another client wrote it is cleaned as the station cleans it.
        {filterOf("", "", "4711"), Format::New, "ZLV:4210  4711x20100", true},
        // Only ZLV telegrams have fields: clock, identification and other lines never match.
        {filterOf("91", "", ""), Format::New, "UHR:10:03:00", false},
        {filterOf("", "", "4711"), Format::New, "ID:  4711", false},
        {filterOf("", "", "4711"), Format::New, " ZLV:4210  4711420100", false},
        {filterOf("", "", "4711"), Format::New, "zlv:4210  4711420100", false},
        // A short body is filled with blanks, as the station reads it.
        {filterOf("10", "", ""), Format::New, "ZLV:4210", true},
        {filterOf("", "", "4711"), Format::Old, "4210  4711420100    ", true},
        {filterOf("91", "", ""), Format::Old, "999110:03:00        ", false},
        {filterOf("92", "", ""), Format::Old, "4292  AB   Long Nam", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.telegram);
        EXPECT_EQ(c.filter.matches(c.format, c.telegram), c.shown);
    }
}

}  // namespace
