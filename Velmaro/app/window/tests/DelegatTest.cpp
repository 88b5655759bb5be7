// Rows painted into images: colours, frame, and where the texts stand.
#include "Velmaro/app/window/ClientModell.h"
#include "Velmaro/app/window/Delegaten.h"
#include "Velmaro/app/window/ProtoLog.h"
#include "common/Fonts.h"

#include <QDateTime>
#include <QLocale>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <string>

namespace velmaro::fenster {
namespace {

using namespace std::string_literals;

const QColor Weiss(255, 255, 255);
const QColor Silber(192, 192, 192);
const QColor Schwarz(0, 0, 0);
const QColor Markierung(0, 0, 128);
// The image is filled with this before painting, so a pixel the delegate leaves alone differs from
// each of the four colours above.
const QColor Unbemalt(255, 0, 255);

QPalette Palette()
{
    QPalette p;
    p.setColor(QPalette::Base, Weiss);
    p.setColor(QPalette::Text, Schwarz);
    p.setColor(QPalette::Highlight, Markierung);
    p.setColor(QPalette::HighlightedText, Weiss);
    return p;
}

// Calls the delegate's paint directly, without a view, for a row whose top left corner is pixel
// (0, 0) of the image, so coordinates in the tests are those of the row itself. Only `gewaehlt`
// changes the state; the option is enabled and active either way.
QImage Male(const QAbstractItemDelegate& d, const QModelIndex& i, int w, int h, bool gewaehlt)
{
    QImage bild(w, h, QImage::Format_RGB32);
    bild.fill(Unbemalt);
    QStyleOptionViewItem opt;
    opt.rect = QRect(0, 0, w, h);
    opt.state = QStyle::State_Enabled | QStyle::State_Active;
    if (gewaehlt)
        opt.state |= QStyle::State_Selected;
    opt.palette = Palette();
    QPainter p(&bild);
    d.paint(&p, opt, i);
    return bild;
}

// Leftmost and rightmost column in `bereich` with a pixel other than `grund`; -1 when none.
struct Tinte {
    int links = -1;
    int rechts = -1;
    bool leer() const { return links < 0; }
};
// Counts any pixel that differs from `grund`, including the pale edge of a smoothed glyph, so the
// bounds put on the result allow a few pixels of play.
Tinte TinteIn(const QImage& bild, QRect bereich, const QColor& grund)
{
    Tinte t;
    bereich &= bild.rect();
    for (int x = bereich.left(); x <= bereich.right(); ++x)
        for (int y = bereich.top(); y <= bereich.bottom(); ++y)
            if (bild.pixelColor(x, y) != grund) {
                // Columns run from left to right, so the first hit fixes `links` and each later
                // one moves `rechts`: ink in columns 3, 4 and 9 gives 3 and 9, the gap ignored.
                if (t.links < 0)
                    t.links = x;
                t.rechts = x;
                break;
            }
    return t;
}

// The advance width, which counts blanks and the space around the glyphs. Ink usually ends a
// little before it, hence the lower bounds of 3 or 4 pixels less in the tests.
int Breite(const QFont& f, const QString& s)
{
    return QFontMetrics(f).horizontalAdvance(s);
}

// ---- client rows ----

constexpr int ClientBreite = 181;  // the list's inner width

struct ClientDaten {
    bool neu = true;
    QByteArray zeilenEnde;
    QString kurz;
    QString lang;
};

// Feeds the delegate from a one-row standard model that carries the roles of ClientListenModell,
// so no real client is needed. The date is fixed; time and locale can be passed in because
// together they decide how wide the connect time gets.
QImage MaleClient(const ClientDaten& d, bool gewaehlt = false, int breite = ClientBreite,
                  const QLocale& locale = QLocale::system(), QTime zeit = QTime(14, 3, 5))
{
    QStandardItemModel m;
    auto* item = new QStandardItem(u"127.0.0.1:1234"_qs);
    item->setData(d.neu, ClientListenModell::IstNeuRolle);
    item->setData(QDateTime(QDate(2024, 5, 6), zeit), ClientListenModell::VerbundenSeitRolle);
    item->setData(d.zeilenEnde, ClientListenModell::ZeilenEndeRolle);
    item->setData(d.kurz, ClientListenModell::KuerzelRolle);
    item->setData(d.lang, ClientListenModell::LangNameRolle);
    m.appendRow(item);
    ClientDelegat delegat(nullptr, locale);
    return Male(delegat, m.index(0, 0), breite, ClientZeilenHoehe, gewaehlt);
}

// Both values of `neu` are crossed with both selection states, since State_Selected must change
// neither ground, frame nor text here, unlike in the protocol list.
TEST(ClientDelegat, RowColourByFormatWhateverTheSelection)
{
    struct Fall {
        bool neu;
        bool gewaehlt;
        QColor grund;
    };
    for (const Fall f : {Fall{true, false, Weiss}, Fall{true, true, Weiss}, Fall{false, false, Silber},
                         Fall{false, true, Silber}}) {
        SCOPED_TRACE(std::to_string(f.neu) + std::to_string(f.gewaehlt));
        const QImage bild = MaleClient({f.neu, {}, {}, {}}, f.gewaehlt);
        // The samples lie inside the frame and clear of the texts: with a width of 181 they are
        // (177, 3), (1, 24) and (179, 46), while the frame takes column 180 and row 47.
        EXPECT_EQ(bild.pixelColor(ClientBreite - 4, 3), f.grund);
        EXPECT_EQ(bild.pixelColor(1, 24), f.grund);
        EXPECT_EQ(bild.pixelColor(ClientBreite - 2, 46), f.grund);
        // A one-pixel black frame on the row's outer edge.
        for (const QPoint pt : {QPoint(0, 0), QPoint(90, 0), QPoint(ClientBreite - 1, 0), QPoint(0, 24),
                                QPoint(ClientBreite - 1, 24), QPoint(0, 47), QPoint(90, 47),
                                QPoint(ClientBreite - 1, 47)})
            EXPECT_EQ(bild.pixelColor(pt), Schwarz) << pt.x() << "," << pt.y();
        // Text in black, whatever the selection.
        const Tinte schluessel = TinteIn(bild, QRect(1, 1, ClientBreite - 2, 15), f.grund);
        ASSERT_FALSE(schluessel.leer());
        // Text starts at x = 2, and the glyph's own left margin may add up to 2 pixels. The
        // searched area runs from column 1 to 179, because the black frame in columns 0 and 180
        // would count as ink.
        EXPECT_GE(schluessel.links, 2);
        EXPECT_LE(schluessel.links, 4);
    }
}

TEST(ClientDelegat, LineEndsStandRightAlignedOnTheSecondLine)
{
    const QFont f = common::windowFont(common::Face::Arial, 16);
    const QRect rechtsZeile2(140, 17, ClientBreite - 141, 15);

    // Without line ends nothing may stand here, which also shows that the connect time on the same
    // line ends before column 140.
    EXPECT_TRUE(TinteIn(MaleClient({true, {}, {}, {}}), rechtsZeile2, Weiss).leer());

    struct Fall {
        QByteArray ende;
        QString text;
    };
    for (const Fall& fall : {Fall{"\r\n", u"CR LF "_qs}, Fall{"\n", u"LF "_qs}}) {
        SCOPED_TRACE(fall.text.toStdString());
        const Tinte t = TinteIn(MaleClient({true, fall.ende, {}, {}}), QRect(130, 17, ClientBreite - 131, 15), Weiss);
        ASSERT_FALSE(t.leer());
        // The text with its trailing blank ends 2 pixels left of the row's right edge.
        const int ende = ClientBreite - 2 - Breite(f, u" "_qs);
        // The blank leaves no ink but takes its width: if it is 4 pixels wide, `ende` is 181 - 2 -
        // 4 = 175 and the last ink must lie in columns 172 to 175.
        EXPECT_LE(t.rechts, ende);
        EXPECT_GE(t.rechts, ende - 3);
        const int anfang = ClientBreite - 2 - Breite(f, fall.text);
        EXPECT_GE(t.links, anfang - 1);
        EXPECT_LE(t.links, anfang + 2);
    }
}

TEST(ClientDelegat, ThirdLineShowsTheNames)
{
    const QFont f = common::windowFont(common::Face::Arial, 16);
    struct Fall {
        QString kurz, lang, gezeigt;
    };
    // Two different names are joined by a slash, equal ones are shown once, and a missing long
    // name leaves the slash standing. With both empty, not even the slash is drawn.
    const Fall faelle[] = {
        {u""_qs, u""_qs, u""_qs},
        {u"DTN"_qs, u"Devezu-Vuvu"_qs, u"DTN / Devezu-Vuvu"_qs},
        {u"Zentr"_qs, u"Zentr"_qs, u"Zentr"_qs},
        {u"KZ"_qs, u""_qs, u"KZ / "_qs},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.gezeigt.toStdString());
        const Tinte t = TinteIn(MaleClient({false, {}, fall.kurz, fall.lang}), QRect(1, 33, ClientBreite - 2, 14), Silber);
        if (fall.gezeigt.isEmpty()) {
            EXPECT_TRUE(t.leer());
            continue;
        }
        ASSERT_FALSE(t.leer());
        // A trailing blank draws nothing, so for "KZ / " the ink is expected to end with the
        // slash; trimmed() takes the blank out of the sum.
        const int ende = 2 + Breite(f, fall.gezeigt.trimmed());
        EXPECT_LE(t.rechts, ende);
        EXPECT_GE(t.rechts, ende - 3);
    }
}

// The texts of a row keep apart on the width the list really shows (narrower
// by a scroll bar) and with a wide time of day: the connect time ends before
// the line ends start, and names that do not fit are shortened, not cut off.
TEST(ClientDelegat, TextsKeepApartOnTheVisibleWidth)
{
    const QFont f = common::windowFont(common::Face::Arial, 16);
    // In this locale 20:58:58 reads 8:58:58 PM, longer than the 24-hour form of the C locale, so
    // it presses harder on the line ends.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale c = QLocale::c();
    struct Fall {
        int breite;  // the whole list's inner width, or less a vertical scroll bar
        QLocale locale;
        QTime zeit;  // the widest digits the locale can show
    };
    const Fall faelle[] = {
        {ClientBreite, c, QTime(20, 58, 58)},
        {ClientBreite - 17, c, QTime(20, 58, 58)},
        {ClientBreite, us, QTime(20, 58, 58)},
        {ClientBreite - 17, us, QTime(20, 58, 58)},
        {ClientBreite - 17, us, QTime(8, 8, 8)},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(std::to_string(fall.breite) + " " + fall.locale.name().toStdString() + " " +
                     fall.zeit.toString().toStdString());
        const QImage bild = MaleClient({true, "\r\n", u"DTN"_qs, u"Devezu-Vuvu-Ravoroz"_qs}, false, fall.breite,
                                       fall.locale, fall.zeit);
        const int rechts = fall.breite;  // one past the row's last pixel

        // Line 2: "CR LF " right-aligned as before, a blank gap in front of it.
        const int endeAnfang = rechts - 2 - Breite(f, u"CR LF "_qs);
        const Tinte ende = TinteIn(bild, QRect(endeAnfang, 17, rechts - 1 - endeAnfang, 15), Weiss);
        ASSERT_FALSE(ende.leer());
        EXPECT_LE(ende.rechts, rechts - 2 - Breite(f, u" "_qs));
        const Tinte vorher = TinteIn(bild, QRect(1, 17, endeAnfang - 1, 15), Weiss);
        ASSERT_FALSE(vorher.leer()) << "the connect time is shown";
        EXPECT_LE(vorher.links, 4);
        // At least the two columns before `endeAnfang` stay blank, so the time and the line ends
        // do not touch.
        EXPECT_LE(vorher.rechts, endeAnfang - 3) << "the connect time runs into the line ends";

        // Line 3: the names end inside the row, shortened to the room there is.
        const Tinte namen = TinteIn(bild, QRect(1, 33, rechts - 2, 14), Weiss);
        ASSERT_FALSE(namen.leer());
        // On a width of 164 the last ink must lie in columns 140 to 160. The upper bound catches
        // names clipped at the frame, the lower one a shortening that drops more than it has to.
        EXPECT_LE(namen.rechts, rechts - 4) << "the names are cut at the row's edge";
        EXPECT_GE(namen.rechts, rechts - 24) << "the names use the room";
    }
}

// ---- protocol log lines ----

constexpr int ProtoBreite = 526;

// Sends the line through the real model, so the delegate meets it as it does in the list. No event
// loop runs here, so uebernehmen is called by hand to make the line a row before index(0) is used.
QImage MaleZeile(const std::string& zeile, bool gewaehlt = false)
{
    ProtoLogModell m;
    m.Protokoll(zeile);
    m.uebernehmen();
    ProtoDelegat delegat;
    return Male(delegat, m.index(0), ProtoBreite, ProtoZeilenHoehe, gewaehlt);
}

TEST(ProtoDelegat, SelectedLineInHighlightColours)
{
    const std::string zeile = "127.0.0.1:1234|||ZLV:4210  4711420100";
    for (const bool gewaehlt : {false, true}) {
        SCOPED_TRACE(gewaehlt);
        const QImage bild = MaleZeile(zeile, gewaehlt);
        const QColor grund = gewaehlt ? Markierung : Weiss;
        const QColor schrift = gewaehlt ? Weiss : Schwarz;
        EXPECT_EQ(bild.pixelColor(ProtoBreite - 3, 8), grund);
        EXPECT_EQ(bild.pixelColor(0, 0), grund);
        EXPECT_EQ(bild.pixelColor(ProtoBreite - 1, 15), grund);
        bool schriftGesehen = false;
        // One pixel of the pure text colour is enough, as smoothing blends the edges of the glyphs
        // with the ground.
        for (int x = 0; x < ProtoBreite && !schriftGesehen; ++x)
            for (int y = 0; y < 16 && !schriftGesehen; ++y)
                schriftGesehen = bild.pixelColor(x, y) == schrift;
        EXPECT_TRUE(schriftGesehen);
        EXPECT_TRUE(TinteIn(bild, bild.rect(), Unbemalt).links == 0) << "the whole row is painted";
    }
}

TEST(ProtoDelegat, TelegramLinesStandInColumns)
{
    const QFont fett = common::windowFont(common::Face::Arial, 16, true);
    const QFont klein = common::windowFont(common::Face::Arial, 12);
    const QFont telegramm = common::windowFont(common::Face::CourierNew, 16, true);
    struct Fall {
        std::string zeile;
        QString links;    // bold at 2
        bool klammer;     // "(address)" ending at 240
        QString anzahl;   // ending at 290
        QString text;     // from 300
    };
    const Fall faelle[] = {
        {"127.0.0.1:1234|||ZLV:4210  4711420100", u"127.0.0.1:1234"_qs, false, u"20 Byte"_qs, u"ZLV:4210  4711420100"_qs},
        {"127.0.0.1:1234|Devezu|DTN|ZLV:x", u"Devezu (DTN)"_qs, true, u"5 Byte"_qs, u"ZLV:x"_qs},
        {"127.0.0.1:1234|Zentrale||  91  12:00:00", u"Zentrale"_qs, true, u"14 Byte"_qs, u"  91  12:00:00"_qs},
        {"a:1|||X|Y|Z", u"a:1"_qs, false, u"5 Byte"_qs, u"X|Y|Z"_qs},
        {"UDP: 1.2.3.4:5: a|b", u"b"_qs, true, u"0 Byte"_qs, u""_qs},
        {"a:1|||<b>x</b>&amp;", u"a:1"_qs, false, u"13 Byte"_qs, u"<b>x</b>&amp;"_qs},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.zeile);
        const QImage bild = MaleZeile(f.zeile);

        const Tinte links = TinteIn(bild, QRect(0, 0, 2 + Breite(fett, f.links), 16), Weiss);
        ASSERT_FALSE(links.leer());
        EXPECT_GE(links.links, 2);
        EXPECT_LE(links.links, 4);

        const Tinte bisAdresse = TinteIn(bild, QRect(0, 0, SpalteAdresseEnde, 16), Weiss);
        if (f.klammer) {
            EXPECT_LE(bisAdresse.rechts, SpalteAdresseEnde - 1);
            EXPECT_GE(bisAdresse.rechts, SpalteAdresseEnde - 4);
        } else {
            // The address is not repeated in brackets: nothing beyond the bold text.
            EXPECT_LE(bisAdresse.rechts, 2 + Breite(fett, f.links));
        }

        const Tinte anzahl = TinteIn(bild, QRect(SpalteAdresseEnde, 0, SpalteTelegramm - SpalteAdresseEnde, 16), Weiss);
        ASSERT_FALSE(anzahl.leer());
        // The count is right-aligned to 290, so its last ink must lie in columns 286 to 289
        // whatever the number of digits.
        EXPECT_LE(anzahl.rechts, SpalteAnzahlEnde - 1);
        EXPECT_GE(anzahl.rechts, SpalteAnzahlEnde - 4);
        const int anzahlAnfang = SpalteAnzahlEnde - Breite(klein, f.anzahl);
        EXPECT_GE(anzahl.links, anzahlAnfang - 1);
        EXPECT_LE(anzahl.links, anzahlAnfang + 2);

        const Tinte text = TinteIn(bild, QRect(SpalteTelegramm, 0, ProtoBreite - SpalteTelegramm, 16), Weiss);
        if (f.text.trimmed().isEmpty()) {
            EXPECT_TRUE(text.leer());
            continue;
        }
        ASSERT_FALSE(text.leer());
        // The difference of the two widths is that of the leading blanks, as none of these texts
        // ends in a blank. "  91  12:00:00" thus starts two characters right of 300, which shows
        // that the blanks are kept.
        const int textAnfang = SpalteTelegramm + Breite(telegramm, f.text) - Breite(telegramm, f.text.trimmed());
        EXPECT_GE(text.links, textAnfang);
        EXPECT_LE(text.links, textAnfang + 3);
        // Drawn literally: markup is as wide as its characters.
        const int textEnde = SpalteTelegramm + Breite(telegramm, f.text);
        EXPECT_LE(text.rechts, textEnde);
        EXPECT_GE(text.rechts, textEnde - 4);
    }
}

TEST(ProtoDelegat, PlainLinesAreDrawnWholeFromTheLeft)
{
    const QFont normal = common::windowFont(common::Face::Arial, 16);
    // None of these lines holds a bar, so they are not laid out in columns. The tags and the
    // entity must take the width of their characters, which fails if the text is rendered as
    // markup.
    for (const QString& s : {u"Verbinde mit Client 127.0.0.1:1234"_qs, u"Server-Ausnahmefehler: <i>E</i> &lt; x"_qs,
                             u"Trenne von Client 10.0.0.1:50000, Dauer: 01:02:03"_qs}) {
        SCOPED_TRACE(s.toStdString());
        const Tinte t = TinteIn(MaleZeile(s.toStdString()), QRect(0, 0, ProtoBreite, 16), Weiss);
        ASSERT_FALSE(t.leer());
        EXPECT_GE(t.links, 2);
        EXPECT_LE(t.links, 4);
        const int ende = 2 + Breite(normal, s);
        EXPECT_LE(t.rechts, ende);
        EXPECT_GE(t.rechts, ende - 4);
    }
    // Control bytes of a datagram show as boxes, each as wide as the box glyph.
    const Tinte mit = TinteIn(MaleZeile("UDP: 1.2.3.4:5: A\r\n\tB"), QRect(0, 0, ProtoBreite, 16), Weiss);
    // Each of the three control bytes gets its own box: CR LF is not drawn as one, and neither the
    // line break nor the tab moves the B elsewhere.
    const int ende = 2 + Breite(normal, u"UDP: 1.2.3.4:5: A\u25A1\u25A1\u25A1B"_qs);
    EXPECT_LE(mit.rechts, ende);
    EXPECT_GE(mit.rechts, ende - 4);
}

TEST(ProtoDelegat, LaterTextsCoverEarlierOnesOpaquely)
{
    // A name long enough to run under the address in brackets: the brackets'
    // cell shows the brackets alone, as with a short name.
    const QImage kurz = MaleZeile("10.0.0.1:1|W||T");
    const QImage lang = MaleZeile("10.0.0.1:1|" + std::string(40, 'W') + "||T");
    const QFont klein = common::windowFont(common::Face::Arial, 12);
    const QFontMetrics fm(klein);
    const int b = fm.horizontalAdvance(u"(10.0.0.1:1)"_qs);
    const QRect zelle(SpalteAdresseEnde - b, 2, b, fm.height());
    const QFont fett = common::windowFont(common::Face::Arial, 16, true);
    // Guards the test itself: a name that ended before column 240 anyway would prove nothing about
    // covering.
    ASSERT_GT(2 + Breite(fett, QString(40, u'W')), SpalteAdresseEnde) << "the name reaches past 240";
    for (int x = zelle.left(); x <= zelle.right(); ++x)
        for (int y = zelle.top(); y <= zelle.bottom(); ++y)
            ASSERT_EQ(lang.pixelColor(x, y), kurz.pixelColor(x, y)) << x << "," << y;
}

// The name (or, without names, the address) ends before the next column
// starts: shortened to the room, never drawn under "(address)" or the count.
TEST(ProtoDelegat, LeftFieldEndsBeforeTheNextColumn)
{
    const QFont klein = common::windowFont(common::Face::Arial, 12);
    // Contains no bar and is followed by empty names, so it lands whole in the bold field and has
    // the count, not brackets, as its neighbour.
    const std::string langeAdresse = "UDP: 10.231.50.1:57111: QJSERVERPORT:50100 QJSERVERPORT:50100 QJSERVERPORT";
    struct Fall {
        std::string zeile;
        QString naechste;  // the text of the next column: "(address)" ending at 240, or the count ending at 290
        int naechsteEnde;
    };
    const Fall faelle[] = {
        {"10.231.50.1:51034|Devezu-Vuvu-Ravoroz|DTN|ZLV:4210  4711420100", u"(10.231.50.1:51034)"_qs,
         SpalteAdresseEnde},
        {"10.231.50.1:51034|Devezu-Vuvu-Ravoroz||ZLV:4210  4711420100", u"(10.231.50.1:51034)"_qs,
         SpalteAdresseEnde},
        {"1.2.3.4:5|" + std::string(40, 'W') + "|KZ|T", u"(1.2.3.4:5)"_qs, SpalteAdresseEnde},
        {langeAdresse + "|||ZLV:4210  4711420100", u"20 Byte"_qs, SpalteAnzahlEnde},
        {langeAdresse + "||", u"0 Byte"_qs, SpalteAnzahlEnde},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.zeile);
        const QImage bild = MaleZeile(f.zeile);
        // The next text is right-aligned, so its start depends on its width: a count 40 pixels
        // wide starts at 290 - 40 = 250, and the left field must then end in columns 226 to 247.
        const int anfang = f.naechsteEnde - Breite(klein, f.naechste);
        const Tinte links = TinteIn(bild, QRect(0, 0, anfang, 16), Weiss);
        ASSERT_FALSE(links.leer());
        EXPECT_GE(links.links, 2);
        EXPECT_LE(links.rechts, anfang - 3) << "the left field runs under the next column";
        EXPECT_GE(links.rechts, anfang - 24) << "the left field uses the room";
        // The next column stands where it always stands.
        const Tinte naechste = TinteIn(bild, QRect(anfang, 0, f.naechsteEnde - anfang, 16), Weiss);
        ASSERT_FALSE(naechste.leer());
        EXPECT_GE(naechste.rechts, f.naechsteEnde - 4);
    }
}

// The layouts the rows are painted from: no two text cells of a line come
// closer than the gap, and every cell of a shortened text stays in its room.
TEST(RowLayout, CellsOfALineKeepTheGap)
{
    // right() of a QRect is its last column, not one past it. With a gap of 2 and `a` ending in
    // column 100, `b` has to start at 103 or later. An empty text counts as apart, as it draws
    // nothing.
    auto apart = [](const TextArea& a, const TextArea& b) {
        return a.text.isEmpty() || b.text.isEmpty() || a.cell.right() + TextGap < b.cell.left();
    };
    const QFont f = common::windowFont(common::Face::Arial, 16);
    for (const int breite : {ClientBreite, ClientBreite - 17, 90}) {
        for (const QString& zeit : {u"8:08:08 PM"_qs, u"20:58:58"_qs}) {
            SCOPED_TRACE(std::to_string(breite) + " " + zeit.toStdString());
            const QRect row(0, 48, breite, ClientZeilenHoehe);
            const ClientRowLayout l = layoutClientRow(row, f, u"10.231.50.1:51034"_qs, zeit, u"CR LF "_qs,
                                                      u"DTN / Devezu-Vuvu-Ravoroz"_qs);
            EXPECT_TRUE(apart(l.connected, l.lineEnds));
            // Either the time is complete or the text ends in an ellipsis (U+2026), so a time cut
            // without a sign of it fails.
            EXPECT_TRUE(l.connected.text.endsWith(zeit) || l.connected.text.endsWith(u'\u2026'));
            for (const TextArea* a : {&l.key, &l.connected, &l.lineEnds, &l.names})
                EXPECT_LE(a->cell.right(), row.right() - 2) << a->text.toStdString();
        }
    }
    const LogFonts fonts = logFonts();
    // The 300-character fields are far wider than the row: first as a name, then as an address
    // alone in the bold field, then as an address in brackets beside a short name.
    for (const std::string& zeile : {"10.231.50.1:51034|Devezu-Vuvu-Ravoroz|DTN|ZLV:4210  4711420100"s,
                                     "a:1|" + std::string(300, 'W') + "||T"s, std::string(300, '9') + "|||T"s,
                                     std::string(300, '9') + "|N||T"s}) {
        SCOPED_TRACE(zeile);
        const LogLineLayout l = layoutLogLine(QRect(0, 16, ProtoBreite, ProtoZeilenHoehe), fonts, zeile);
        ASSERT_TRUE(l.telegramLine);
        EXPECT_TRUE(apart(l.left, l.address));
        EXPECT_TRUE(apart(l.left, l.count));
        EXPECT_GE(l.left.cell.left(), 2);
        // The brackets are missing when there are no names; otherwise an address too long for its
        // room must still not start left of the margin.
        EXPECT_TRUE(l.address.text.isEmpty() || l.address.cell.left() >= 2);
        // right() + 1 is the column after the cell, which makes it comparable to the end at 290.
        // The count and the telegram keep their places however long the other fields are.
        EXPECT_EQ(l.count.cell.right() + 1, SpalteAnzahlEnde);
        EXPECT_EQ(l.telegram.cell.left(), SpalteTelegramm);
        if (!l.address.text.isEmpty()) {
            EXPECT_EQ(l.address.cell.right() + 1, SpalteAdresseEnde);
        }
    }
}

}  // namespace
}  // namespace velmaro::fenster
