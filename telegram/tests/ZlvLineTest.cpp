// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/ZlvLine.h"
#include "telegram/tests/ZlvFieldsPrint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace telegram;

// Checks both directions of the ZLV line: Formatiere fits single fields, zlvLine joins them into a
// complete line, and EmpfangeZLV splits a received line back into its fields. Building cleans
// characters that are not allowed, while decoding hands them on unchanged.
TEST(ZlvLineTest, FormatiereCutsPadsAndCleans)
{
    struct Case {
        std::string s;
        std::size_t width;
        char fill;
        std::string expected;
    };
    // The order is cut or pad first, clean last: "7" at width 3 with fill 'x' becomes "xx7", then
    // "  7". The literal "\x7f" "9" is split because the hex escape would otherwise take in the 9.
    const std::vector<Case> cases = {
        {"1234567", 6, ' ', "123456"},  // cut on the right
        {"12345", 6, ' ', " 12345"},    // padded on the left
        {"42a", 6, '0', "00042 "},      // lowercase cleaned after padding
        {"", 2, '0', "00"},
        {"5", 2, '0', "05"},
        {"ABCDEF", 6, ' ', "ABCDEF"},     // uppercase A-F stay
        {"abcdefG", 6, ' ', "      "},    // everything else becomes a blank
        {"1-2+3\xe4", 6, ' ', "1 2 3 "},  // signs and Windows-1252 letters too
        {"\x7f"
         "9",
         2, '0', " 9"},
        {"7", 3, 'x', "  7"},  // a fill that is not allowed is cleaned as well
    };
    for (const Case& c : cases)
        EXPECT_EQ(Formatiere(c.s, c.width, c.fill), c.expected) << "'" << c.s << "' width " << c.width;
}

TEST(ZlvLineTest, LineIsTwentyTwoBytesWithFittedFields)
{
    struct Case {
        std::string type, train, address;
        std::string expected;
    };
    // The 22 bytes are "ZLV:" 4, "42" 2, type 2, train 6, address 6 and CR LF 2. Type and address
    // are filled with zeros, the train number with blanks: "5" gives "05", "4201" gives "004201",
    // "815" gives "   815".
    const std::vector<Case> cases = {
        {"10", "4711", "420100", "ZLV:4210  4711420100\r\n"},
        {"5", "815", "420200", "ZLV:4205   815420200\r\n"},
        {"53", "", "430100", "ZLV:4253      430100\r\n"},
        {"21", "4711", "      ", "ZLV:4221  4711      \r\n"},  // blank address stays blank
        {"123", "1234567", "4201001", "ZLV:4212123456420100\r\n"},
        {"10", "12a", "420100", "ZLV:4210   12 420100\r\n"},
        {"10", "1", "4201", "ZLV:4210     1004201\r\n"},
    };
    for (const Case& c : cases) {
        const std::string line = zlvLine(c.type, c.train, c.address);
        EXPECT_EQ(line, c.expected);
        EXPECT_EQ(line.size(), 22u);
    }
}

TEST(ZlvLineTest, EmpfangeZLVDecodesOnlyZLVLines)
{
    struct Case {
        const char* name;
        std::string line;
        std::optional<ZlvFields> expected;
    };
    // After the key the body is cut by position into 2, 2, 6 and 6 characters, so "xy5 12a4 4201"
    // gives "xy", "5 ", "12a4 4" and "201" plus three blanks. A missing or differently written key
    // gives nullopt, whereas an empty body still decodes, to all blanks.
    const std::vector<Case> cases = {
        {"station line", "ZLV:4210  4711420100", ZlvFields{"42", "10", "  4711", "420100"}},
        {"old-format filler ignored", "ZLV:4210  4711420100ABCD", ZlvFields{"42", "10", "  4711", "420100"}},
        {"short body filled with blanks", "ZLV:42", ZlvFields{"42", "  ", "      ", "      "}},
        {"empty body", "ZLV:", ZlvFields{"  ", "  ", "      ", "      "}},
        {"outer blanks removed", "   ZLV:4210  4711420100   ", ZlvFields{"42", "10", "  4711", "420100"}},
        {"fields passed as they stand", "ZLV:xy5 12a4 4201", ZlvFields{"xy", "5 ", "12a4 4", "201   "}},
        {"lower-case key", "zlv:4210  4711420100", std::nullopt},
        {"no colon", "ZLV4210  4711420100", std::nullopt},
        {"clock", "UHR:12:00:00", std::nullopt},
        {"pong", "PONG:", std::nullopt},
        {"id", "ID:DTN,Devezu-Vuvu-Ravoroz", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmpfangeZLV(c.line), c.expected) << c.name;
}
