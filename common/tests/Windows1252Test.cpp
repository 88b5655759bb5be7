// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Windows1252.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

using namespace std::string_literals;

QString utf8(const char* s) { return QString::fromUtf8(s); }

TEST(Windows1252Test, DecodesEveryByteAndBoxesWhatWouldNotShow)
{
    const QString box{QChar(ReplacementBox)};
    struct Case {
        std::string bytes;
        QString plain;
        QString display;
    };
    const Case cases[] = {
        {"ZLV:4210  4711", u"ZLV:4210  4711"_qs, u"ZLV:4210  4711"_qs},
        {"\x80\x8A\x9F", u"\u20AC\u0160\u0178"_qs, u"\u20AC\u0160\u0178"_qs},
        {"\xE4\xF6\xFC\xDF\xA0\xFF", u"\u00E4\u00F6\u00FC\u00DF\u00A0\u00FF"_qs,
         u"\u00E4\u00F6\u00FC\u00DF\u00A0\u00FF"_qs},
        // Unassigned bytes keep their C1 value when decoded, and show as a box.
        {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"_qs, box.repeated(5)},
        // Controls in a datagram: a box each, so CR LF TAB do not vanish or break the line.
        {"A\r\n\tB\x01"s + '\0' + "\x1F\x7F", u"A\r\n\tB\u0001\u0000\u001F\u007F"_qs,
         u"A"_qs + box.repeated(3) + u"B"_qs + box.repeated(4)},
        {"", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(fromWindows1252(c.bytes), c.plain);
        EXPECT_EQ(displayWindows1252(c.bytes), c.display);
        EXPECT_EQ(boxInvisible(fromWindows1252(c.bytes)), c.display);
    }
}

TEST(Windows1252Test, EncodesAndDecodesBothWays)
{
    struct Row {
        std::string bytes;
        const char* utf8;
    };
    const std::vector<Row> rows = {
        {"L\xF6schen", "Löschen"}, {"\x80\x9F", "€Ÿ"}, {"\xE4\xFC\xDF", "äüß"}, {"A z", "A z"}, {"", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fromWindows1252(r.bytes), utf8(r.utf8));
        EXPECT_EQ(toWindows1252(utf8(r.utf8)), r.bytes);
    }
    // Undefined in 1252: kept as the byte's own code point, both ways.
    EXPECT_EQ(fromWindows1252("\x81"), QString(QChar(0x81)));
    EXPECT_EQ(toWindows1252(QString(QChar(0x81))), "\x81");
    EXPECT_EQ(toWindows1252(utf8("Ω✓")), "??");
}

}  // namespace
}  // namespace common
