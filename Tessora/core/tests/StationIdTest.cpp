// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tessora/core/StationId.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessora;

// Holds parseStationId to its contract from both sides and idLine to the exact bytes it writes.
// Names the parser takes must come back unchanged in shortName and longName; values it refuses
// must give no id and one exact message, so a reworded message has to be changed here too. The
// rows sit on both sides of the limits: five against six characters in a short name, 251 against
// 252 in a long one.
TEST(StationIdTest, DefaultAnnouncesTheKnownNames)
{
    EXPECT_EQ(idLine(defaultStationId()), "ID:DTN,Devezu-Vuvu-Ravoroz\r\n");
}

TEST(StationIdTest, TakesNamesTheHubKeepsAsTheyAre)
{
    struct Row {
        std::string value;
        std::string shortName, longName;
    };
    const std::vector<Row> rows = {
        {"DTN,Devezu-Vuvu-Ravoroz", "DTN", "Devezu-Vuvu-Ravoroz"},
        {"A,B", "A", "B"},
        {"ABCDE,Stellwerk Nord", "ABCDE", "Stellwerk Nord"},
        {"S1,Nord, Gleis 2", "S1", "Nord, Gleis 2"},  // the hub splits at the first comma
        {"M\xFC"
         "n,M\xFCnchen \x80",
         "M\xFCn", "M\xFCnchen \x80"},  // Windows-1252 letters and the euro sign
        {"X,a:b", "X", "a:b"},
        {"X," + std::string(251, 'L'), "X", std::string(251, 'L')},  // "ID:X," and 251: 256 characters
    };
    for (const Row& r : rows) {
        // Starts with text in it, so that the last check of the loop proves that a successful
        // parse empties error.
        std::string error = "untouched";
        const auto id = parseStationId(r.value, error);
        // ASSERT rather than EXPECT, because the next lines dereference id.
        ASSERT_TRUE(id.has_value()) << r.value << ": " << error;
        EXPECT_EQ(id->shortName, r.shortName);
        EXPECT_EQ(id->longName, r.longName);
        EXPECT_EQ(error, "");
    }
    std::string error;
    // The second comma and the blank after it belong to the long name and have to survive the way
    // back into a line.
    EXPECT_EQ(idLine(*parseStationId("S1,Nord, Gleis 2", error)), "ID:S1,Nord, Gleis 2\r\n");
}

TEST(StationIdTest, RefusesWhatTheHubWouldChangeOrMisread)
{
    struct Row {
        std::string value;
        std::string error;
    };
    // The row with a zero byte gives its length, 9, because a plain literal would end at that
    // byte. The last row is one past the limit: "ID:X," is 5 characters, and 5 + 252 = 257.
    const std::vector<Row> rows = {
        {"DTN", "expected SHORT,LONG: a short name, a comma and a long name"},
        {"", "expected SHORT,LONG: a short name, a comma and a long name"},
        {",Devezu", "the short name is empty"},
        {"DTN,", "the long name is empty"},
        {"ABCDEF,Long", "the short name has more than 5 characters"},
        {" DTN,Long", "the short name begins or ends with a blank, which the hub would drop"},
        {"DTN,Long ", "the long name begins or ends with a blank, which the hub would drop"},
        {"D|N,Long", "the short name holds '|', which separates the columns of the hub's log"},
        {"DTN,Lo|ng", "the long name holds '|', which separates the columns of the hub's log"},
        {"DTN,Long\r\nZLV:4210  4711420100",
         "the long name holds a control character or a byte Windows-1252 does not assign"},
        {"D\tN,Long", "the short name holds a control character or a byte Windows-1252 does not assign"},
        {"DTN,Lo\x7Fng", "the long name holds a control character or a byte Windows-1252 does not assign"},
        {"DTN,Lo\x81ng", "the long name holds a control character or a byte Windows-1252 does not assign"},
        {std::string("DTN,Lo\0ng", 9),
         "the long name holds a control character or a byte Windows-1252 does not assign"},
        {"X," + std::string(252, 'L'),
         "the long name has more than 251 characters with this short name (the hub keeps 256 characters of a line)"},
    };
    for (const Row& r : rows) {
        std::string error;
        EXPECT_FALSE(parseStationId(r.value, error).has_value()) << r.value;
        EXPECT_EQ(error, r.error) << r.value;
    }
}
