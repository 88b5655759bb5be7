// Byte decoding, line-end text, log-line fields, time text and fonts.
#include "../Delegaten.h"
#include "../Schriften.h"
#include "../Text1252.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QTime>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace velmaro::fenster {
namespace {

using namespace std::string_literals;

TEST(Text1252, DecodesEveryByteAndBoxesWhatWouldNotShow)
{
    const QString kasten{QChar(Ersatzkasten)};
    struct Fall {
        std::string bytes;
        QString roh;
        QString anzeige;
    };
    const Fall faelle[] = {
        {"ZLV:4210  4711", u"ZLV:4210  4711"_qs, u"ZLV:4210  4711"_qs},
        {"\x80\x8A\x9F", u"\u20AC\u0160\u0178"_qs, u"\u20AC\u0160\u0178"_qs},
        {"\xE4\xF6\xFC\xDF\xA0\xFF", u"\u00E4\u00F6\u00FC\u00DF\u00A0\u00FF"_qs, u"\u00E4\u00F6\u00FC\u00DF\u00A0\u00FF"_qs},
        // Unassigned bytes keep their C1 value when decoded, and show as a box.
        {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"_qs, kasten.repeated(5)},
        // Controls in a datagram: a box each, so CR LF TAB do not vanish or break the line.
        {"A\r\n\tB\x01"s + '\0' + "\x1F\x7F", u"A\r\n\tB\u0001\u0000\u001F\u007F"_qs,
         u"A"_qs + kasten.repeated(3) + u"B"_qs + kasten.repeated(4)},
        {"", QString(), QString()},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.bytes);
        EXPECT_EQ(Aus1252(f.bytes), f.roh);
        EXPECT_EQ(Anzeige1252(f.bytes), f.anzeige);
        EXPECT_EQ(Sichtbar(Aus1252(f.bytes)), f.anzeige);
    }
}

TEST(ZeilenEndeText, NamesEachLineEndInOrder)
{
    const std::pair<std::string, std::string> faelle[] = {
        {"", ""},
        {"\r\n", "CR LF "},
        {"\n", "LF "},
        {"\r", "CR "},
        {"\n\r\r\n", "LF CR CR LF "},
        {"x\ty\r", "CR "},
    };
    for (const auto& [ende, text] : faelle)
        EXPECT_EQ(ZeilenEndeText(ende), text) << ende.size();
}

TEST(Zerlege, SplitsThreeTakesAndLeavesTheRestAsTelegram)
{
    struct Fall {
        std::string zeile;
        std::optional<std::array<std::string, 4>> felder;
    };
    const Fall faelle[] = {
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
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.zeile);
        const auto z = Zerlege(f.zeile);
        ASSERT_EQ(z.has_value(), f.felder.has_value());
        if (!z)
            continue;
        EXPECT_EQ(z->adresse, (*f.felder)[0]);
        EXPECT_EQ(z->lang, (*f.felder)[1]);
        EXPECT_EQ(z->kurz, (*f.felder)[2]);
        EXPECT_EQ(z->telegramm, (*f.felder)[3]);
    }
}

TEST(LangeZeit, WritesTheLocalesLongTimeWithoutTheZone)
{
    const QTime t(14, 3, 5);
    EXPECT_EQ(LangeZeit(t, QLocale(QLocale::German, QLocale::Germany)), u"14:03:05"_qs);
    const QString us = LangeZeit(t, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(us.startsWith(u"2:03:05"_qs)) << us.toStdString();
    EXPECT_TRUE(us.endsWith(u"PM"_qs)) << us.toStdString();
    EXPECT_EQ(LangeZeit(t, QLocale::c()), u"14:03:05"_qs);
}

TEST(Schriften, ArialAndCourierNewComeFromTheMetricCompatibleFaces)
{
    struct Fall {
        Gesicht g;
        int hoehe;
        bool fett;
        QString familie;
        int pixel;
    };
    const Fall faelle[] = {
        {Gesicht::Arial, 16, false, u"Liberation Sans"_qs, 14},
        {Gesicht::Arial, 16, true, u"Liberation Sans"_qs, 14},
        {Gesicht::Arial, 12, false, u"Liberation Sans"_qs, 11},
        {Gesicht::CourierNew, 16, true, u"Liberation Mono"_qs, 14},
        {Gesicht::MsSansSerif, -11, true, u"Liberation Sans"_qs, 11},
        {Gesicht::MsSansSerif, 16, false, u"Liberation Sans"_qs, 14},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.hoehe);
        const QFont font = Schrift(f.g, f.hoehe, f.fett);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), f.familie);
        EXPECT_EQ(info.pixelSize(), f.pixel);
        EXPECT_EQ(info.bold(), f.fett);
        // The box that stands for control bytes comes from the face itself.
        EXPECT_TRUE(QFontMetrics(font).inFont(QChar(Ersatzkasten)));
    }
    // A positive height is the whole cell: 16 gives a 16-pixel line.
    EXPECT_EQ(QFontMetrics(Schrift(Gesicht::Arial, 16)).height(), 16);
}

}  // namespace
}  // namespace velmaro::fenster
