// SPDX-License-Identifier: GPL-3.0-or-later
// Line-end text, log-line fields and time text.
#include "Velmaro/app/window/RowDelegates.h"

#include <QLocale>
#include <QTime>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace velmaro::window {
namespace {

using namespace std::string_literals;

TEST(ZeilenEndeText, NamesEachLineEndInOrder)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"\r\n", "CR LF "}, {"\n", "LF "}, {"\r", "CR "}, {"\n\r\r\n", "LF CR CR LF "}, {"x\ty\r", "CR "},
    };
    for (const auto& [end, text] : cases)
        EXPECT_EQ(ZeilenEndeText(end), text) << end.size();
}

TEST(SplitLogLine, SplitsThreeTakesAndLeavesTheRestAsTelegram)
{
    struct Case {
        std::string line;
        std::optional<std::array<std::string, 4>> fields;
    };
    const Case cases[] = {
        {"Verbinde mit Client 127.0.0.1:1234", std::nullopt},
        {"", std::nullopt},
        {"127.0.0.1:1234|||ZLV:4210  4711420100", {{"127.0.0.1:1234", "", "", "ZLV:4210  4711420100"}}},
        {"10.0.0.1:50000|Devezu-Vuvu-Ravoroz|DTN|ZLV:x", {{"10.0.0.1:50000", "Devezu-Vuvu-Ravoroz", "DTN", "ZLV:x"}}},
        // A telegram holding "|" stays whole.
        {"a:1|||X|Y||", {{"a:1", "", "", "X|Y||"}}},
        // A long name holding "|" pushes its tail into the short name, the short name into the telegram.
        {"a:1|Lang|Name|K|T", {{"a:1", "Lang", "Name", "K|T"}}},
        // A datagram line with one "|": the rest is the long name, no telegram.
        {"UDP: 1.2.3.4:5: a|b", {{"UDP: 1.2.3.4:5: a", "b", "", ""}}},
        {"|", {{"", "", "", ""}}},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.line);
        const auto z = splitLogLine(f.line);
        ASSERT_EQ(z.has_value(), f.fields.has_value());
        if (!z)
            continue;
        EXPECT_EQ(z->address, (*f.fields)[0]);
        EXPECT_EQ(z->longName, (*f.fields)[1]);
        EXPECT_EQ(z->shortName, (*f.fields)[2]);
        EXPECT_EQ(z->telegram, (*f.fields)[3]);
    }
}

TEST(LongTime, WritesTheLocalesLongTimeWithoutTheZone)
{
    const QTime t(14, 3, 5);
    EXPECT_EQ(longTime(t, QLocale(QLocale::German, QLocale::Germany)), u"14:03:05"_qs);
    const QString us = longTime(t, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(us.startsWith(u"2:03:05"_qs)) << us.toStdString();
    EXPECT_TRUE(us.endsWith(u"PM"_qs)) << us.toStdString();
    EXPECT_EQ(longTime(t, QLocale::c()), u"14:03:05"_qs);
}
}  // namespace
}  // namespace velmaro::window
