// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/ByteEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace telegram {
namespace {

// The hub's log set: controls, the backslash, DEL and the C1 controls.
constexpr EscapeSet LogSet{32, 0x7F, 0x9F, {'\\', '\\'}};
constexpr EscapeSet NameSet{32, 0x7F, 0x9F, {'\\', '|'}};

// A search with the set as a run-time choice, for the tables below.
const char* find(const EscapeSet& set, const std::string& text)
{
    const char* const end = text.data() + text.size();
    if (set == PrintableAscii)
        return findEscaped<PrintableAscii>(text.data(), end);
    if (set == LogSet)
        return findEscaped<LogSet>(text.data(), end);
    return findEscaped<NameSet>(text.data(), end);
}

std::string escaped(const EscapeSet& set, const std::string& bytes)
{
    std::string out = ">";
    if (set == PrintableAscii)
        appendHexEscaped<PrintableAscii>(out, bytes);
    else if (set == LogSet)
        appendHexEscaped<LogSet>(out, bytes);
    else
        appendHexEscaped<NameSet>(out, bytes);
    return out;
}

// The vector search and the byte loop agree with contains() for every byte
// at every position of a block and of the tail behind it.
TEST(ByteEscapeTest, FindsTheFirstByteOfTheSetAnywhere)
{
    for (const EscapeSet& set : {PrintableAscii, LogSet, NameSet}) {
        for (int b = 0; b < 256; ++b) {
            for (const std::size_t at :
                 {std::size_t{0}, std::size_t{7}, std::size_t{15}, std::size_t{16}, std::size_t{20}}) {
                std::string text(21, 'A');
                text[at] = static_cast<char>(b);
                const char* found = find(set, text);
                const bool in = set.contains(static_cast<unsigned char>(b));
                SCOPED_TRACE(testing::Message() << "byte " << b << " at " << at);
                EXPECT_EQ(found - text.data(), in ? static_cast<std::ptrdiff_t>(at) : 21);
            }
        }
    }
}

TEST(ByteEscapeTest, SetsHoldWhatTheyName)
{
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(PrintableAscii.contains(static_cast<unsigned char>(b)), b < 0x20 || b > 0x7E || b == '\\') << b;
        EXPECT_EQ(LogSet.contains(static_cast<unsigned char>(b)), b < 0x20 || b == '\\' || (b >= 0x7F && b <= 0x9F))
            << b;
    }
}

TEST(ByteEscapeTest, AppendsUpperCaseHexBehindWhatIsThere)
{
    struct Case {
        std::string bytes;
        EscapeSet set;
        std::string text;
    };
    const Case cases[] = {
        {"", PrintableAscii, ">"},
        {"ZLV:4210  4711420100", PrintableAscii, ">ZLV:4210  4711420100"},
        {"a\\b\r\n", PrintableAscii, ">a\\x5Cb\\x0D\\x0A"},
        {"\x7F\x80\xA0\xFF", PrintableAscii, ">\\x7F\\x80\\xA0\\xFF"},
        {"\x7F\x80\xA0\xFF", LogSet, ">\\x7F\\x80\xA0\xFF"},
        {std::string("\0|", 2), NameSet, ">\\x00\\x7C"},
        {std::string(40, 'x') + '\t', LogSet, ">" + std::string(40, 'x') + "\\x09"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escaped(c.set, c.bytes), c.text) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace telegram
