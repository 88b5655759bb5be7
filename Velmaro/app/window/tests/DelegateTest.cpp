// SPDX-License-Identifier: GPL-3.0-or-later
// Rows painted into images: colours, frame, and where the texts stand.
#include "Velmaro/app/window/ClientListModel.h"
#include "Velmaro/app/window/ProtoLog.h"
#include "Velmaro/app/window/RowDelegates.h"
#include "common/Fonts.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <string>

namespace velmaro::window {
namespace {

using namespace std::string_literals;

// Paints single list rows into off-screen images and checks the pixels, so that the client list's
// and the protocol log's delegates are tested without a window. A test builds a one-row model,
// lets paintRow run the delegate, and has inkIn find the columns that differ from the background.
// Those columns are compared with positions worked out from font metrics, within a few pixels,
// because the glyphs depend on the installed fonts. The last test skips painting and checks the
// layout functions' rectangles directly.
const QColor White(255, 255, 255);
const QColor Silver(192, 192, 192);
const QColor Black(0, 0, 0);
const QColor Highlight(0, 0, 128);
// Magenta is none of the palette colours above, so a pixel that still has it after painting was
// not touched by the delegate.
const QColor Unpainted(255, 0, 255);

// Fixed colours keep the expected pixels independent of the desktop's theme. Base and Highlight
// differ, as do Text and HighlightedText, so a selected row can be told from an unselected one.
QPalette testPalette()
{
    QPalette p;
    p.setColor(QPalette::Base, White);
    p.setColor(QPalette::Text, Black);
    p.setColor(QPalette::Highlight, Highlight);
    p.setColor(QPalette::HighlightedText, White);
    return p;
}

// The row starts at (0, 0) and fills the image, so pixel coordinates in the tests are also
// positions inside the row. The option carries no widget; rectangle, state and palette are what
// the delegate is given to go by.
QImage paintRow(const QAbstractItemDelegate& d, const QModelIndex& i, int w, int h, bool selected)
{
    // RGB32 has no transparency, so colours read back compare exactly with the opaque constants
    // above.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Unpainted);
    QStyleOptionViewItem opt;
    opt.rect = QRect(0, 0, w, h);
    opt.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        opt.state |= QStyle::State_Selected;
    opt.palette = testPalette();
    QPainter p(&image);
    d.paint(&p, opt, i);
    return image;
}

// Leftmost and rightmost column in `area` with a pixel other than `background`; -1 when none.
struct Ink {
    int left = -1;
    int right = -1;
    // Testing `left` is enough, since inkIn sets both ends at the first column with ink.
    bool empty() const { return left < 0; }
};
// Walks the area column by column and leaves a column at its first differing pixel. `left` is set
// once, `right` moves along with each inked column, so blank columns between letters do not end
// the range. A half-tinted edge pixel of a smoothed glyph counts as ink too, which is why
// `background` must be the exact row colour.
Ink inkIn(const QImage& image, QRect area, const QColor& background)
{
    Ink t;
    // Clipping keeps pixelColor() inside the image when a caller's rectangle reaches past it.
    area &= image.rect();
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixelColor(x, y) != background) {
                if (t.left < 0)
                    t.left = x;
                t.right = x;
                break;
            }
    return t;
}

// This is the advance width: it includes trailing blanks and the small empty margins beside the
// glyphs, which inkIn cannot see. Comparisons between the two therefore allow a few pixels of
// slack.
int Width(const QFont& f, const QString& s) { return QFontMetrics(f).horizontalAdvance(s); }

// ---- client rows ----

constexpr int ClientWidth = 181;  // the list's inner width

// What varies between the client rows under test. `lineEnd` holds the raw bytes, such as "\r\n",
// not the text the row shows for them.
struct ClientData {
    bool isNew = true;
    QByteArray lineEnd;
    QString shortName;
    QString longName;
};

// Feeds the delegate from a plain QStandardItemModel that answers the same roles as
// ClientListModel, so no connected client is needed. Tests that measure the connect time pass
// `locale` and `time` themselves, because the width of the time text depends on both.
QImage paintClient(const ClientData& d, bool selected = false, int width = ClientWidth,
                   const QLocale& locale = QLocale::system(), QTime time = QTime(14, 3, 5))
{
    QStandardItemModel m;
    auto* item = new QStandardItem(u"127.0.0.1:1234"_qs);
    item->setData(d.isNew, ClientListModel::IstNeuRole);
    item->setData(QDateTime(QDate(2024, 5, 6), time), ClientListModel::VerbundenSeitRole);
    item->setData(d.lineEnd, ClientListModel::ZeilenEndeRole);
    item->setData(d.shortName, ClientListModel::KuerzelRole);
    item->setData(d.longName, ClientListModel::LangNameRole);
    m.appendRow(item);
    ClientDelegate delegate(nullptr, locale);
    return paintRow(delegate, m.index(0, 0), width, ClientRowHeight, selected);
}

// Runs both row colours with and without selection: the background must follow `isNew` alone, and
// the text must not switch to the palette's highlight colours.
TEST(ClientDelegate, RowColourByFormatWhateverTheSelection)
{
    struct Case {
        bool isNew;
        bool selected;
        QColor background;
    };
    for (const Case f :
         {Case{true, false, White}, Case{true, true, White}, Case{false, false, Silver}, Case{false, true, Silver}}) {
        SCOPED_TRACE(std::to_string(f.isNew) + std::to_string(f.selected));
        const QImage image = paintClient({f.isNew, {}, {}, {}}, f.selected);
        EXPECT_EQ(image.pixelColor(ClientWidth - 4, 3), f.background);
        EXPECT_EQ(image.pixelColor(1, 24), f.background);
        EXPECT_EQ(image.pixelColor(ClientWidth - 2, 46), f.background);
        // A one-pixel black frame on the row's outer edge.
        for (const QPoint pt :
             {QPoint(0, 0), QPoint(90, 0), QPoint(ClientWidth - 1, 0), QPoint(0, 24), QPoint(ClientWidth - 1, 24),
              QPoint(0, 47), QPoint(90, 47), QPoint(ClientWidth - 1, 47)})
            EXPECT_EQ(image.pixelColor(pt), Black) << pt.x() << "," << pt.y();
        // Text in black, whatever the selection.
        const Ink key = inkIn(image, QRect(1, 1, ClientWidth - 2, 15), f.background);
        ASSERT_FALSE(key.empty());
        // The text cell starts at x = 2; the two further pixels allow for the empty margin left of
        // the first glyph.
        EXPECT_GE(key.left, 2);
        EXPECT_LE(key.left, 4);
    }
}

TEST(ClientDelegate, LineEndsStandRightAlignedOnTheSecondLine)
{
    // The expected positions are measured with this font, so it has to match the face and size the
    // delegate draws with; a change there must be repeated here.
    const QFont f = common::windowFont(common::Face::Arial, 16);
    // Covers x 140 to 179, which leaves out the frame's right column at 180; otherwise the frame
    // would count as ink.
    const QRect rightOfLine2(140, 17, ClientWidth - 141, 15);

    EXPECT_TRUE(inkIn(paintClient({true, {}, {}, {}}), rightOfLine2, White).empty());

    struct Case {
        QByteArray end;
        QString text;
    };
    for (const Case& tc : {Case{"\r\n", u"CR LF "_qs}, Case{"\n", u"LF "_qs}}) {
        SCOPED_TRACE(tc.text.toStdString());
        const Ink t = inkIn(paintClient({true, tc.end, {}, {}}), QRect(130, 17, ClientWidth - 131, 15), White);
        ASSERT_FALSE(t.empty());
        // The text with its trailing blank ends 2 pixels left of the row's right edge.
        const int end = ClientWidth - 2 - Width(f, u" "_qs);
        // The trailing blank has no ink, so the last visible letter ends one blank further left.
        // If a blank were 4 pixels wide, `end` would be 181 - 2 - 4 = 175 and the ink would have
        // to stop between 172 and 175.
        EXPECT_LE(t.right, end);
        EXPECT_GE(t.right, end - 3);
        const int start = ClientWidth - 2 - Width(f, tc.text);
        EXPECT_GE(t.left, start - 1);
        EXPECT_LE(t.left, start + 2);
    }
}

TEST(ClientDelegate, ThirdLineShowsTheNames)
{
    const QFont f = common::windowFont(common::Face::Arial, 16);
    struct Case {
        QString shortName, longName, shown;
    };
    // The rules for the names: nothing when both are empty, both joined by " / " when they differ,
    // one of them when they are equal. An empty long name still leaves the separator standing, as
    // in "KZ / ".
    const Case cases[] = {
        {u""_qs, u""_qs, u""_qs},
        {u"DTN"_qs, u"Devezu-Vuvu"_qs, u"DTN / Devezu-Vuvu"_qs},
        {u"Zentr"_qs, u"Zentr"_qs, u"Zentr"_qs},
        {u"KZ"_qs, u""_qs, u"KZ / "_qs},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.shown.toStdString());
        // `isNew` is false here, so the ink is measured against silver. The area spans y 33 to 46
        // and stops short of the frame's bottom line at 47.
        const Ink t =
            inkIn(paintClient({false, {}, tc.shortName, tc.longName}), QRect(1, 33, ClientWidth - 2, 14), Silver);
        if (tc.shown.isEmpty()) {
            EXPECT_TRUE(t.empty());
            continue;
        }
        ASSERT_FALSE(t.empty());
        // Trimmed because a trailing blank leaves no ink: "KZ / " is expected to end at its slash.
        const int end = 2 + Width(f, tc.shown.trimmed());
        EXPECT_LE(t.right, end);
        EXPECT_GE(t.right, end - 3);
    }
}

// The texts of a row keep apart on the width the list really shows (narrower
// by a scroll bar) and with a wide time of day: the connect time ends before
// the line ends start, and names that do not fit are shortened, not cut off.
TEST(ClientDelegate, TextsKeepApartOnTheVisibleWidth)
{
    const QFont f = common::windowFont(common::Face::Arial, 16);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale c = QLocale::c();
    struct Case {
        int width;  // the whole list's inner width, or less a vertical scroll bar
        QLocale locale;
        QTime time;  // the widest digits the locale can show
    };
    // 17 pixels stand for the scroll bar, giving a width of 164. The US locale adds AM or PM to
    // the time, which makes the second line tighter than the C locale does.
    const Case cases[] = {
        {ClientWidth, c, QTime(20, 58, 58)},    {ClientWidth - 17, c, QTime(20, 58, 58)},
        {ClientWidth, us, QTime(20, 58, 58)},   {ClientWidth - 17, us, QTime(20, 58, 58)},
        {ClientWidth - 17, us, QTime(8, 8, 8)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.width) + " " + tc.locale.name().toStdString() + " "
                     + tc.time.toString().toStdString());
        const QImage image =
            paintClient({true, "\r\n", u"DTN"_qs, u"Devezu-Vuvu-Ravoroz"_qs}, false, tc.width, tc.locale, tc.time);
        const int right = tc.width;  // one past the row's last pixel

        // Line 2: "CR LF " right-aligned as before, a blank gap in front of it.
        const int lineEndStart = right - 2 - Width(f, u"CR LF "_qs);
        const Ink end = inkIn(image, QRect(lineEndStart, 17, right - 1 - lineEndStart, 15), White);
        ASSERT_FALSE(end.empty());
        EXPECT_LE(end.right, right - 2 - Width(f, u" "_qs));
        // The area ends at the column before `lineEndStart`, so ink found here belongs to the
        // connect time. The limit of `lineEndStart - 3` below demands at least two blank columns
        // between the two texts.
        const Ink before = inkIn(image, QRect(1, 17, lineEndStart - 1, 15), White);
        ASSERT_FALSE(before.empty()) << "the connect time is shown";
        EXPECT_LE(before.left, 4);
        EXPECT_LE(before.right, lineEndStart - 3) << "the connect time runs into the line ends";

        // Line 3: the names end inside the row, shortened to the room there is.
        const Ink names = inkIn(image, QRect(1, 33, right - 2, 14), White);
        ASSERT_FALSE(names.empty());
        EXPECT_LE(names.right, right - 4) << "the names are cut at the row's edge";
        // Shortening drops whole characters, so some room may stay unused. The lower limit catches
        // a name cut far too early: at width 164 the ink must end between 140 and 160.
        EXPECT_GE(names.right, right - 24) << "the names use the room";
    }
}

// ---- protocol log lines ----

constexpr int ProtoWidth = 526;

// Sends the line through the real model, so its parsing and decoding are covered as well.
// takeOver() is called directly because no event loop runs here, and it must come before index(0)
// asks for the row.
QImage paintLine(const std::string& line, bool selected = false)
{
    ProtoLogModel m;
    m.Protokoll(line);
    m.takeOver();
    ProtoDelegate delegate;
    return paintRow(delegate, m.index(0), ProtoWidth, ProtoRowHeight, selected);
}

TEST(ProtoDelegate, SelectedLineInHighlightColours)
{
    const std::string line = "127.0.0.1:1234|||ZLV:4210  4711420100";
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        const QImage image = paintLine(line, selected);
        const QColor background = selected ? Highlight : White;
        const QColor textColour = selected ? White : Black;
        // These samples include two opposite corners of the row, so a highlight drawn just behind
        // the text would fail.
        EXPECT_EQ(image.pixelColor(ProtoWidth - 3, 8), background);
        EXPECT_EQ(image.pixelColor(0, 0), background);
        EXPECT_EQ(image.pixelColor(ProtoWidth - 1, 15), background);
        bool textColourSeen = false;
        // Looks for one pixel of the exact text colour and stops there. inkIn would not do, as it
        // accepts any shade that differs from the background.
        for (int x = 0; x < ProtoWidth && !textColourSeen; ++x)
            for (int y = 0; y < 16 && !textColourSeen; ++y)
                textColourSeen = image.pixelColor(x, y) == textColour;
        EXPECT_TRUE(textColourSeen);
        EXPECT_TRUE(inkIn(image, image.rect(), Unpainted).left == 0) << "the whole row is painted";
    }
}

TEST(ProtoDelegate, TelegramLinesStandInColumns)
{
    const QFont bold = common::windowFont(common::Face::Arial, 16, true);
    const QFont small = common::windowFont(common::Face::Arial, 12);
    const QFont telegram = common::windowFont(common::Face::CourierNew, 16, true);
    struct Case {
        std::string line;
        QString left;   // bold at 2
        bool brackets;  // "(address)" ending at 240
        QString count;  // ending at 290
        QString text;   // from 300
    };
    // The first three bars separate address, long name, short name and telegram; later bars belong
    // to the telegram, so "X|Y|Z" counts 5 bytes. Without names the address itself moves to the
    // bold field and is not repeated in brackets. In the UDP line the single bar makes "b" the
    // name and leaves an empty telegram of 0 bytes.
    const Case cases[] = {
        {"127.0.0.1:1234|||ZLV:4210  4711420100", u"127.0.0.1:1234"_qs, false, u"20 Byte"_qs,
         u"ZLV:4210  4711420100"_qs},
        {"127.0.0.1:1234|Devezu|DTN|ZLV:x", u"Devezu (DTN)"_qs, true, u"5 Byte"_qs, u"ZLV:x"_qs},
        {"127.0.0.1:1234|Zentrale||  91  12:00:00", u"Zentrale"_qs, true, u"14 Byte"_qs, u"  91  12:00:00"_qs},
        {"a:1|||X|Y|Z", u"a:1"_qs, false, u"5 Byte"_qs, u"X|Y|Z"_qs},
        {"UDP: 1.2.3.4:5: a|b", u"b"_qs, true, u"0 Byte"_qs, u""_qs},
        {"a:1|||<b>x</b>&amp;", u"a:1"_qs, false, u"13 Byte"_qs, u"<b>x</b>&amp;"_qs},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.line);
        const QImage image = paintLine(f.line);

        const Ink left = inkIn(image, QRect(0, 0, 2 + Width(bold, f.left), 16), White);
        ASSERT_FALSE(left.empty());
        EXPECT_GE(left.left, 2);
        EXPECT_LE(left.left, 4);

        // Covers x 0 to 239, name and bracketed address together. The rightmost ink is then the
        // closing bracket if there is one, otherwise the end of the bold text.
        const Ink untilAddress = inkIn(image, QRect(0, 0, AddressColumnEnd, 16), White);
        if (f.brackets) {
            EXPECT_LE(untilAddress.right, AddressColumnEnd - 1);
            EXPECT_GE(untilAddress.right, AddressColumnEnd - 4);
        } else {
            // The address is not repeated in brackets: nothing beyond the bold text.
            EXPECT_LE(untilAddress.right, 2 + Width(bold, f.left));
        }

        // Takes in the strip from 240 up to the telegram column, so a count that is too wide or
        // ends in the wrong place shows up. It must end at 290, which puts its last ink between
        // 286 and 289.
        const Ink count = inkIn(image, QRect(AddressColumnEnd, 0, TelegramColumn - AddressColumnEnd, 16), White);
        ASSERT_FALSE(count.empty());
        EXPECT_LE(count.right, CountColumnEnd - 1);
        EXPECT_GE(count.right, CountColumnEnd - 4);
        const int countStart = CountColumnEnd - Width(small, f.count);
        EXPECT_GE(count.left, countStart - 1);
        EXPECT_LE(count.left, countStart + 2);

        const Ink text = inkIn(image, QRect(TelegramColumn, 0, ProtoWidth - TelegramColumn, 16), White);
        if (f.text.trimmed().isEmpty()) {
            EXPECT_TRUE(text.empty());
            continue;
        }
        ASSERT_FALSE(text.empty());
        // The difference of the two widths is that of the leading blanks, as none of these texts
        // ends in a blank. For "  91  12:00:00" the ink must start two blanks to the right of the
        // column.
        const int textStart = TelegramColumn + Width(telegram, f.text) - Width(telegram, f.text.trimmed());
        EXPECT_GE(text.left, textStart);
        EXPECT_LE(text.left, textStart + 3);
        // Drawn literally: markup is as wide as its characters.
        const int textEnd = TelegramColumn + Width(telegram, f.text);
        EXPECT_LE(text.right, textEnd);
        // Read as rich text, the last case would shrink to "x&" and end far short of this limit
        // instead of spanning 13 characters.
        EXPECT_GE(text.right, textEnd - 4);
    }
}

TEST(ProtoDelegate, PlainLinesAreDrawnWholeFromTheLeft)
{
    const QFont normal = common::windowFont(common::Face::Arial, 16);
    // None of these lines contains a bar, so they are drawn as one text in the normal font,
    // without columns.
    for (const QString& s : {u"Verbinde mit Client 127.0.0.1:1234"_qs, u"Server-Ausnahmefehler: <i>E</i> &lt; x"_qs,
                             u"Trenne von Client 10.0.0.1:50000, Dauer: 01:02:03"_qs}) {
        SCOPED_TRACE(s.toStdString());
        const Ink t = inkIn(paintLine(s.toStdString()), QRect(0, 0, ProtoWidth, 16), White);
        ASSERT_FALSE(t.empty());
        EXPECT_GE(t.left, 2);
        EXPECT_LE(t.left, 4);
        const int end = 2 + Width(normal, s);
        EXPECT_LE(t.right, end);
        EXPECT_GE(t.right, end - 4);
    }
    // Control bytes of a datagram show as boxes, each as wide as the box glyph.
    const Ink withBoxes = inkIn(paintLine("UDP: 1.2.3.4:5: A\r\n\tB"), QRect(0, 0, ProtoWidth, 16), White);
    const int end = 2 + Width(normal, u"UDP: 1.2.3.4:5: A\u25A1\u25A1\u25A1B"_qs);
    EXPECT_LE(withBoxes.right, end);
    EXPECT_GE(withBoxes.right, end - 4);
}

TEST(ProtoDelegate, LaterTextsCoverEarlierOnesOpaquely)
{
    // A name long enough to run under the address in brackets: the brackets'
    // cell shows the brackets alone, as with a short name.
    const QImage shortName = paintLine("10.0.0.1:1|W||T");
    const QImage longName = paintLine("10.0.0.1:1|" + std::string(40, 'W') + "||T");
    const QFont small = common::windowFont(common::Face::Arial, 12);
    const QFontMetrics fm(small);
    const int b = fm.horizontalAdvance(u"(10.0.0.1:1)"_qs);
    const QRect cell(AddressColumnEnd - b, 2, b, fm.height());
    const QFont bold = common::windowFont(common::Face::Arial, 16, true);
    // A precondition of the test: with a font so narrow that the full name ended before 240, the
    // comparison would prove nothing.
    ASSERT_GT(2 + Width(bold, QString(40, u'W')), AddressColumnEnd) << "the name reaches past 240";
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            ASSERT_EQ(longName.pixelColor(x, y), shortName.pixelColor(x, y)) << x << "," << y;
}

// The name (or, without names, the address) ends before the next column
// starts: shortened to the room, never drawn under "(address)" or the count.
TEST(ProtoDelegate, LeftFieldEndsBeforeTheNextColumn)
{
    const QFont small = common::windowFont(common::Face::Arial, 12);
    // Contains no bar, so the whole text is the address field. With empty names no brackets are
    // drawn, and the next column to keep clear of is the count.
    const std::string longAddress = "UDP: 10.231.50.1:57111: QJSERVERPORT:50100 QJSERVERPORT:50100 QJSERVERPORT";
    struct Case {
        std::string line;
        QString next;  // the text of the next column: "(address)" ending at 240, or the count ending at 290
        int nextEnd;
    };
    const Case cases[] = {
        {"10.231.50.1:51034|Devezu-Vuvu-Ravoroz|DTN|ZLV:4210  4711420100", u"(10.231.50.1:51034)"_qs, AddressColumnEnd},
        {"10.231.50.1:51034|Devezu-Vuvu-Ravoroz||ZLV:4210  4711420100", u"(10.231.50.1:51034)"_qs, AddressColumnEnd},
        {"1.2.3.4:5|" + std::string(40, 'W') + "|KZ|T", u"(1.2.3.4:5)"_qs, AddressColumnEnd},
        {longAddress + "|||ZLV:4210  4711420100", u"20 Byte"_qs, CountColumnEnd},
        {longAddress + "||", u"0 Byte"_qs, CountColumnEnd},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.line);
        const QImage image = paintLine(f.line);
        // Both kinds of next column are right-aligned, so the start follows from the text's width:
        // a wider address in brackets leaves less room for the name.
        const int start = f.nextEnd - Width(small, f.next);
        const Ink left = inkIn(image, QRect(0, 0, start, 16), White);
        ASSERT_FALSE(left.empty());
        EXPECT_GE(left.left, 2);
        // At least two blank columns must remain before the next text, while the lower limit below
        // allows for the characters that shortening drops.
        EXPECT_LE(left.right, start - 3) << "the left field runs under the next column";
        EXPECT_GE(left.right, start - 24) << "the left field uses the room";
        // The next column stands where it always stands.
        const Ink next = inkIn(image, QRect(start, 0, f.nextEnd - start, 16), White);
        ASSERT_FALSE(next.empty());
        EXPECT_GE(next.right, f.nextEnd - 4);
    }
}

// The layouts the rows are painted from: no two text cells of a line come
// closer than the gap, and every cell of a shortened text stays in its room.
TEST(RowLayout, CellsOfALineKeepTheGap)
{
    // QRect::right() is the last column inside the cell, so the strict comparison leaves at least
    // TextGap free columns: a cell ending at 100 needs the next to start at 101 + TextGap or
    // later. An empty text paints nothing and cannot collide.
    auto apart = [](const TextArea& a, const TextArea& b) {
        return a.text.isEmpty() || b.text.isEmpty() || a.cell.right() + TextGap < b.cell.left();
    };
    const QFont f = common::windowFont(common::Face::Arial, 16);
    // 90 is far narrower than the list and forces the connect time itself to be shortened, which
    // is why an ellipsis is accepted below in place of the full time.
    for (const int width : {ClientWidth, ClientWidth - 17, 90}) {
        for (const QString& time : {u"8:08:08 PM"_qs, u"20:58:58"_qs}) {
            SCOPED_TRACE(std::to_string(width) + " " + time.toStdString());
            const QRect row(0, 48, width, ClientRowHeight);
            const ClientRowLayout l =
                layoutClientRow(row, f, u"10.231.50.1:51034"_qs, time, u"CR LF "_qs, u"DTN / Devezu-Vuvu-Ravoroz"_qs);
            EXPECT_TRUE(apart(l.connected, l.lineEnds));
            EXPECT_TRUE(l.connected.text.endsWith(time) || l.connected.text.endsWith(u'\u2026'));
            // For a width of 181, row.right() is 180 and a cell may reach 178, which keeps the
            // texts off the frame.
            for (const TextArea* a : {&l.key, &l.connected, &l.lineEnds, &l.names})
                EXPECT_LE(a->cell.right(), row.right() - 2) << a->text.toStdString();
        }
    }
    const LogFonts fonts = logFonts();
    // The s suffix makes each element a std::string, which the braced list needs to have one type.
    // The cases overfill a field each: a long name, a 300-digit address without names, and the
    // same address with a name, where the bracketed text has to be shortened as well.
    for (const std::string& line :
         {"10.231.50.1:51034|Devezu-Vuvu-Ravoroz|DTN|ZLV:4210  4711420100"s, "a:1|" + std::string(300, 'W') + "||T"s,
          std::string(300, '9') + "|||T"s, std::string(300, '9') + "|N||T"s}) {
        SCOPED_TRACE(line);
        const LogLineLayout l = layoutLogLine(QRect(0, 16, ProtoWidth, ProtoRowHeight), fonts, line);
        ASSERT_TRUE(l.telegramLine);
        EXPECT_TRUE(apart(l.left, l.address));
        // Matters when there are no brackets, since the left field then borders directly on the
        // count.
        EXPECT_TRUE(apart(l.left, l.count));
        EXPECT_GE(l.left.cell.left(), 2);
        EXPECT_TRUE(l.address.text.isEmpty() || l.address.cell.left() >= 2);
        // The fixed columns must hold however long the other fields are; adding 1 turns the last
        // column inside the cell into the edge that CountColumnEnd names.
        EXPECT_EQ(l.count.cell.right() + 1, CountColumnEnd);
        EXPECT_EQ(l.telegram.cell.left(), TelegramColumn);
        if (!l.address.text.isEmpty()) {
            EXPECT_EQ(l.address.cell.right() + 1, AddressColumnEnd);
        }
    }
}

}  // namespace
}  // namespace velmaro::window
