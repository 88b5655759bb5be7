// SPDX-License-Identifier: GPL-3.0-or-later
// The operator window under the offscreen platform. The bus link is never
// started here: nothing is broadcast, every telegram is dropped.
#include "Tessora/app/TessoraF.h"

#include <QButtonGroup>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using tessora::TClientForm;
using tessora::TQJDaten;

namespace {

// Holds the five arguments of one Verteile call, so a test compares whole calls and a wrong flag,
// a swapped argument or an extra call all show.
struct Call {
    bool Lokal;
    std::string Vorsatz, Typ, ZugNr, Adresse;
    // Memberwise comparison; it also lets two vectors of calls be compared directly, which covers
    // their number and order.
    bool operator==(const Call&) const = default;
};

// GoogleTest uses this to print a Call when an expectation fails. The brackets keep blanks
// visible: an entry of three blanks prints as [   ], an empty one as [].
std::ostream& operator<<(std::ostream& os, const Call& a)
{
    return os << (a.Lokal ? "local" : "received") << " [" << a.Vorsatz << "][" << a.Typ << "][" << a.ZugNr << "]["
              << a.Adresse << "]";
}

// A window whose buttons only report what they would hand to Verteile.
struct Window {
    // Manual ticks keep the connect timer from running, so nothing outside the test can change the
    // status text while it is being checked.
    TClientForm form{tessora::BusLink::Ticks::Manual};
    std::vector<Call> calls;

    // The callback keeps a pointer to this Window, so a Window must stay where it was built;
    // copying or moving it would leave calls going to the old object.
    Window()
    {
        // The callback records and does not pass anything on, so a button press leaves the
        // position records as the test filled them and no telegram is attempted.
        form.setVerteile([this](bool l, std::string v, std::string t, std::string z, std::string a) {
            calls.push_back({l, v, t, z, a});
        });
    }
};

// The literals hold umlauts and dashes as UTF-8. Reading them as Latin-1 would turn each such
// character into two or three and break the comparisons.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

TEST(ClientFormTest, ControlsStandWhereTheyBelong)
{
    TClientForm form{tessora::BusLink::Ticks::Manual};
    EXPECT_EQ(form.windowTitle(), U("Test-Einwahlstelle für 2 zweigleisige Strecken"));
    EXPECT_EQ(form.size(), QSize(407, 347));

    // Geometry is relative to the parent widget. A null text marks a control that has none to
    // compare, which is the case for the status bar.
    struct Row {
        const char* name;
        QRect geo;
        const char* text;  // UTF-8
    };
    const std::vector<Row> rows = {
        {"LOVL", {90, 9, 79, 20}, "      "},
        {"LOAL", {90, 33, 79, 20}, "      "},
        {"LOL", {90, 57, 79, 20}, "      "},
        {"LUL", {90, 97, 79, 20}, "      "},
        {"LUAL", {90, 121, 79, 20}, "      "},
        {"LUVL", {90, 145, 79, 20}, "      "},
        {"ROVL", {306, 9, 79, 20}, "      "},
        {"ROAL", {306, 33, 79, 20}, "      "},
        {"ROL", {306, 57, 79, 20}, "      "},
        {"RUL", {306, 97, 79, 20}, "      "},
        {"RUAL", {306, 121, 79, 20}, "      "},
        {"RUVL", {306, 145, 79, 20}, "      "},
        {"RB420200", {8, 59, 65, 17}, "420200"},
        {"RB430200", {224, 59, 65, 17}, "430200"},
        {"RB420100", {8, 99, 65, 17}, "420100"},
        {"RB430100", {224, 98, 65, 17}, "430100"},
        {"ZugE", {8, 224, 81, 21}, ""},
        {"EingabeBtn", {104, 220, 81, 29}, "Eingeben"},
        {"LoeschBtn", {104, 294, 81, 19}, "Löschen"},
        {"AnbietenBtn", {206, 220, 81, 29}, "Anbieten"},
        {"AnnehmenBtn", {206, 257, 81, 29}, "Annehmen"},
        {"AblehnenBtn", {206, 294, 81, 19}, "Löschen"},
        {"VorschauBtn", {304, 220, 81, 29}, "Vorschau"},
        {"VLoeschBtn", {304, 294, 81, 19}, "Löschen"},
        {"Status", {0, 328, 407, 19}, nullptr},
    };
    for (const Row& z : rows) {
        SCOPED_TRACE(z.name);
        // Controls are looked up by object name, so renaming one breaks this test even if the
        // member keeps its name. The ASSERT below must stop the test, since the lines after it
        // dereference the pointer.
        auto* w = form.findChild<QWidget*>(QString::fromLatin1(z.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), z.geo);
        if (!z.text)
            continue;
        // QWidget has no common text(), so the kind decides where it is read. QAbstractButton
        // covers both the push buttons and the radio buttons.
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text();
        EXPECT_EQ(text, U(z.text));
    }

    // Caption labels size themselves to their text: only where they start is fixed.
    struct Caption {
        const char* name;
        QPoint topLeft;
        const char* text;  // UTF-8
    };
    const std::vector<Caption> captions = {
        {"Label2", {14, 13}, "V 420200:"},
        {"Label6", {14, 36}, "A 420200:"},
        {"Label4", {14, 124}, "A 420100:"},
        {"Label5", {14, 148}, "V 420100:"},
        {"Label13", {230, 13}, "V 430200:"},
        {"Label14", {230, 36}, "A 430200:"},
        {"Label20", {230, 124}, "A 430100:"},
        {"Label21", {230, 148}, "V 430100:"},
        {"Label1", {56, 176}, "Gleis auswählen, dann Funktion..."},
        {"Label3", {8, 205}, "Neue Zug-Nr.:"},
    };
    // Width and height are compared with the font's own measurements rather than fixed numbers,
    // because they depend on how the font is rendered.
    for (const Caption& u : captions) {
        SCOPED_TRACE(u.name);
        auto* l = form.findChild<QLabel*>(QString::fromLatin1(u.name));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->pos(), u.topLeft);
        EXPECT_EQ(l->text(), U(u.text));
        // Every pixel column and row of the text lies inside the label.
        const QFontMetrics fm(l->font());
        // Glyphs can reach past the advance width, so the larger of the two measures counts.
        // right() is the last pixel column, counted from 0: ink ending in column 59 needs a label
        // 60 pixels wide.
        const QRect ink = fm.boundingRect(l->text());
        EXPECT_GE(l->width(), std::max(fm.horizontalAdvance(l->text()), ink.right() + 1));
        EXPECT_GE(l->height(), fm.height());
    }
}

TEST(ClientFormTest, FontsAndColours)
{
    TClientForm form{tessora::BusLink::Ticks::Manual};
    // Untrusted text never becomes rich text.
    for (QLabel* l : form.findChildren<QLabel*>()) {
        SCOPED_TRACE(l->objectName().toStdString());
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        // QFontInfo tells which font is really used, not which was asked for. On a machine without
        // this family the check fails, although the form requested it.
        EXPECT_EQ(QFontInfo(l->font()).family(), "Liberation Sans");
    }
    for (QLabel* l : {form.LOVL, form.LOAL, form.LOL, form.LUL, form.LUAL, form.LUVL, form.ROVL, form.ROAL, form.ROL,
                      form.RUL, form.RUAL, form.RUVL}) {
        SCOPED_TRACE(l->objectName().toStdString());
        // A plain QLabel does not paint its own background. Without this flag the yellow in the
        // palette would be set but would not be seen.
        EXPECT_TRUE(l->autoFillBackground());
        EXPECT_EQ(l->palette().color(QPalette::Window), QColor(255, 255, 0));
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(0, 0, 0));
        // pixelSize() is -1 for a font set in points, so this also establishes that the size does
        // not vary with the screen's resolution.
        EXPECT_EQ(l->font().pixelSize(), 16);
        EXPECT_TRUE(l->font().bold());
    }
    // Pixel height and weight per control.
    struct Row {
        const char* name;
        int px;
        bool bold;
    };
    // One or two controls stand for each kind: captions, the bold instruction line, the plain
    // entry caption, radio buttons, the entry and push buttons.
    const std::vector<Row> rows = {{"Label2", 11, true},     {"Label21", 11, true},  {"Label1", 16, true},
                                   {"Label3", 11, false},    {"RB420100", 11, true}, {"ZugE", 11, false},
                                   {"EingabeBtn", 11, false}};
    for (const Row& z : rows) {
        SCOPED_TRACE(z.name);
        auto* w = form.findChild<QWidget*>(QString::fromLatin1(z.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->font().pixelSize(), z.px);
        EXPECT_EQ(w->font().bold(), z.bold);
    }
}

TEST(ClientFormTest, StartStateAndTabOrder)
{
    TClientForm form{tessora::BusLink::Ticks::Manual};
    EXPECT_TRUE(form.RB420100->isChecked());
    EXPECT_FALSE(form.RB420200->isChecked());
    EXPECT_FALSE(form.RB430100->isChecked());
    EXPECT_FALSE(form.RB430200->isChecked());
    // focusWidget() names the child that will get the focus once the window becomes active, so
    // this can be asked before the window is shown.
    EXPECT_EQ(form.focusWidget(), form.RB420100);
    EXPECT_EQ(form.ZugE->maxLength(), 6);
    EXPECT_TRUE(form.EingabeBtn->isDefault());

    // Tab goes through the tracks row by row, upper left, upper right, lower left, lower right,
    // and then through the entry and the buttons.
    const std::vector<QWidget*> chain = {form.RB420200,    form.RB430200,    form.RB420100,    form.RB430100,
                                         form.ZugE,        form.EingabeBtn,  form.LoeschBtn,   form.AnbietenBtn,
                                         form.AnnehmenBtn, form.AblehnenBtn, form.VorschauBtn, form.VLoeschBtn};
    // Each control is checked against its successor, so a wrong order is reported at the place
    // where it breaks.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QWidget* n = chain[i - 1]->nextInFocusChain();
        // The focus chain also holds widgets that Tab passes over, such as labels; these are
        // skipped. The chain is a ring, so the walk ends at the starting control at the latest.
        while (n && !(n->focusPolicy() & Qt::TabFocus))
            n = n->nextInFocusChain();
        EXPECT_EQ(n, chain[i]) << "after " << chain[i - 1]->objectName().toStdString();
    }
}

TEST(ClientFormTest, OnlyOneTrackIsPicked)
{
    TClientForm form{tessora::BusLink::Ticks::Manual};
    // RB420100 is checked at the start and comes third here, so the loop moves the choice away
    // from it and later back to it.
    const std::vector<QRadioButton*> all = {form.RB420200, form.RB430200, form.RB420100, form.RB430100};
    for (QRadioButton* picked : all) {
        QTest::mouseClick(picked, Qt::LeftButton);
        for (QRadioButton* r : all)
            EXPECT_EQ(r->isChecked(), r == picked) << r->objectName().toStdString();
    }
}

// Runs seven buttons on four tracks, 28 combinations, each in a fresh window because calls pile up
// in a Window and Eingeben empties the entry.
TEST(ClientFormTest, EveryButtonCallsVerteileWithItsFields)
{
    // Distinct values everywhere, so a handler that reads the wrong field or
    // the wrong position shows.
    auto fill = [](TQJDaten& d, const std::string& k) {
        // Capital letters mark addresses and small ones train numbers; the key names the record.
        // "ALO" is the offer address of DatenLO and "aLO" its offered train. None looks like a
        // real address, so one fixed in a handler would show as well.
        d.GleisAdresse = "G" + k;
        d.AngebotAdresse = "A" + k;
        d.VorschauAdresse = "V" + k;
        d.GleisZugNr = "g" + k;
        d.AngebotZugNr = "a" + k;
        d.VorschauZugNr = "v" + k;
    };
    // Where a handler must take a value from: the entry, or the track, offer or preview part of
    // the picked record.
    enum class Source { Entry, Track, Offer, Preview };
    struct Button {
        // A pointer to member, so the table can be built once and applied to each new form.
        QPushButton* TClientForm::*button;
        const char* Typ;
        Source train;
        Source address;
    };
    // The train and the address can come from different places: Anbieten takes the number from the
    // entry but the address from the offer, while Ablehnen takes both from the offer.
    const std::vector<Button> buttons = {
        {&TClientForm::EingabeBtn, "10", Source::Entry, Source::Track},
        {&TClientForm::LoeschBtn, "21", Source::Track, Source::Track},
        {&TClientForm::AnbietenBtn, "51", Source::Entry, Source::Offer},
        {&TClientForm::AnnehmenBtn, "52", Source::Entry, Source::Offer},
        {&TClientForm::AblehnenBtn, "53", Source::Offer, Source::Offer},
        {&TClientForm::VorschauBtn, "05", Source::Entry, Source::Preview},
        {&TClientForm::VLoeschBtn, "06", Source::Preview, Source::Preview},
    };
    struct Track {
        QRadioButton* TClientForm::*radio;
        const char* key;
    };
    // Ties each radio button to the record its track uses; the keys are the suffixes of the
    // DatenXX members filled below.
    const std::vector<Track> tracks = {{&TClientForm::RB420100, "LU"},
                                       {&TClientForm::RB420200, "LO"},
                                       {&TClientForm::RB430100, "RU"},
                                       {&TClientForm::RB430200, "RO"}};
    for (const Button& k : buttons) {
        for (const Track& g : tracks) {
            Window f;
            SCOPED_TRACE((f.form.*k.button)->objectName().toStdString() + " " + g.key);
            // interlocking() gives access to the form's own records, so what is written here is
            // what the handlers read.
            fill(f.form.interlocking().DatenLU, "LU");
            fill(f.form.interlocking().DatenLO, "LO");
            fill(f.form.interlocking().DatenRU, "RU");
            fill(f.form.interlocking().DatenRO, "RO");
            (f.form.*g.radio)->setChecked(true);
            f.form.ZugE->setText("4711");
            QTest::mouseClick(f.form.*k.button, Qt::LeftButton);

            // The three letters stand for track, offer and preview in that order. For AblehnenBtn
            // on "LO", "gav" gives the train "aLO" and "GAV" the address "ALO", so the expected
            // call is {true, "42", "53", "aLO", "ALO"}.
            auto field = [&](Source q, const char* letters) -> std::string {
                const std::string key = g.key;
                switch (q) {
                case Source::Entry:
                    return "4711";
                case Source::Track:
                    return std::string(1, letters[0]) + key;
                case Source::Offer:
                    return std::string(1, letters[1]) + key;
                case Source::Preview:
                    return std::string(1, letters[2]) + key;
                }
                // Not reached, as the four enumerators return above; it gives the function a value
                // on the path after the switch.
                return {};
            };
            // A list of exactly one call, so a handler that fires twice fails too.
            const std::vector<Call> expected = {{true, "42", k.Typ, field(k.train, "gav"), field(k.address, "GAV")}};
            EXPECT_EQ(f.calls, expected);
            // Of the seven buttons Eingeben alone empties the entry; the others leave the number
            // there for the next operation.
            const bool enter = k.button == &TClientForm::EingabeBtn;
            EXPECT_EQ(f.form.ZugE->text(), enter ? "" : "4711");
        }
    }
}

TEST(ClientFormTest, WithoutAPickedTrackNoButtonCallsAnything)
{
    Window f;
    // An exclusive group refuses to uncheck its checked button, so without this line the
    // setChecked(false) below would do nothing and a track would still be picked.
    f.form.findChild<QButtonGroup*>()->setExclusive(false);
    f.form.RB420100->setChecked(false);
    f.form.ZugE->setText("4711");
    for (QPushButton* b : {f.form.EingabeBtn, f.form.LoeschBtn, f.form.AnbietenBtn, f.form.AnnehmenBtn,
                           f.form.AblehnenBtn, f.form.VorschauBtn, f.form.VLoeschBtn})
        b->click();
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.form.ZugE->text(), "");  // Eingeben empties the entry all the same
}

TEST(ClientFormTest, EnterWithEmptyBlankAndLongEntry)
{
    // Typed text -> what Verteile gets (nothing for an empty entry).
    struct Row {
        const char* typed;
        std::vector<Call> expected;
    };
    // Empty and blank differ: an empty entry makes no call, while three blanks are handed on
    // unpadded, just as typed.
    const std::vector<Row> rows = {
        {"", {}},
        {"   ", {{true, "42", "10", "   ", "420100"}}},
        {"12ab", {{true, "42", "10", "12", "420100"}}},         // the entry refuses what a number cannot hold
        {"1234567", {{true, "42", "10", "123456", "420100"}}},  // the entry holds six
    };
    for (const Row& z : rows) {
        SCOPED_TRACE(z.typed);
        Window f;
        f.form.show();
        // Typing starts once the window is active, because keyboard focus inside a window takes
        // effect only then.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f.form));
        // Real key events are needed here: setText() on the entry would let "12ab" through, as
        // ButtonPressChangesLabelsWithoutBus relies on.
        QTest::keyClicks(f.form.ZugE, QString::fromLatin1(z.typed));
        QTest::mouseClick(f.form.EingabeBtn, Qt::LeftButton);
        EXPECT_EQ(f.calls, z.expected);
        EXPECT_EQ(f.form.ZugE->text(), "");
        // The focus must be in the entry after the click on Eingeben, so that the next number can
        // be typed without reaching for the mouse.
        EXPECT_EQ(f.form.focusWidget(), f.form.ZugE);
    }
}

TEST(ClientFormTest, EntryRefusesWhatANumberCannotHoldAndSaysWhat)
{
    // Typed -> what the entry keeps, and what the status bar says.
    struct Row {
        const char* typed;
        const char* kept;
        const char* status;  // UTF-8
    };
    // The refused characters are listed together in the order typed, even with accepted ones
    // between them: "ab12cdXYZ" keeps "12" and reports "abcdXYZ". Case matters, so in "0f0F0" the
    // small f is refused and the capital F stays.
    const std::vector<Row> rows = {
        {"ab12cdXYZ", "12", "Nicht übernommen: abcdXYZ – nur 0-9, A-F und Leerzeichen"},
        {"0f0F0", "00F0", "Nicht übernommen: f – nur 0-9, A-F und Leerzeichen"},
        {"-1+", "1", "Nicht übernommen: -+ – nur 0-9, A-F und Leerzeichen"},
        {"4711", "4711", ""},
        {" 0F0F0", " 0F0F0", ""},
        {"ABCDEF", "ABCDEF", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        Window f;
        f.form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f.form));
        QTest::keyClicks(f.form.ZugE, QString::fromLatin1(r.typed));
        EXPECT_EQ(f.form.ZugE->text(), QString::fromLatin1(r.kept));
        EXPECT_EQ(f.form.Status->currentMessage(), U(r.status));
        // A refused character is a hint, not an alarm; red is kept for trouble with the
        // connection.
        EXPECT_FALSE(f.form.statusAlarm());
        QTest::mouseClick(f.form.EingabeBtn, Qt::LeftButton);
        // What the entry kept is handed on unchanged, including the leading blank of " 0F0F0".
        EXPECT_EQ(f.calls, (std::vector<Call>{{true, "42", "10", r.kept, "420100"}}));
        EXPECT_EQ(f.form.Status->currentMessage(), "");  // the hint gives way to the status it covered
    }
}

// Follows the list of refused characters through several edits: it grows over separate bursts of
// typing and starts anew after the entry has been emptied.
TEST(ClientFormTest, RefusedCharactersAreCountedUntilTheEntryIsEmptyAgain)
{
    Window f;
    f.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.form));
    QTest::keyClicks(f.form.ZugE, "1x2");
    QTest::keyClick(f.form.ZugE, Qt::Key_Home);
    // The y is refused at position 0 and must not move the cursor; the 3 then goes in at the
    // front, giving "312" with the cursor at 1.
    QTest::keyClicks(f.form.ZugE, "y3");  // at the front: the cursor stays behind the 3
    EXPECT_EQ(f.form.ZugE->text(), "312");
    EXPECT_EQ(f.form.ZugE->cursorPosition(), 1);
    // The x from the first burst is still listed, because the entry has not been empty since.
    EXPECT_EQ(f.form.Status->currentMessage(), U("Nicht übernommen: xy – nur 0-9, A-F und Leerzeichen"));
    // Eingeben empties the entry and with it the list, so the next message names z and no longer x
    // or y.
    QTest::mouseClick(f.form.EingabeBtn, Qt::LeftButton);
    QTest::keyClicks(f.form.ZugE, "z");
    EXPECT_EQ(f.form.Status->currentMessage(), U("Nicht übernommen: z – nur 0-9, A-F und Leerzeichen"));
}

TEST(ClientFormTest, ATelegramThatCannotBeSentIsReportedOnRed)
{
    // Never connected: every telegram is dropped.
    TClientForm form{tessora::BusLink::Ticks::Manual};
    // No recording callback here: the press runs through the form's real state machine and on to
    // the unconnected link.
    form.ZugE->setText("4711");
    form.AnnehmenBtn->click();  // no offer of its own, so this one would send
    EXPECT_EQ(form.Status->currentMessage(), U("Nicht gesendet – keine Verbindung zum Server"));
    EXPECT_TRUE(form.statusAlarm());
    // statusAlarm() alone does not show that red is painted, so the bar is rendered to an image
    // and a pixel near its corner is read. grab() works without showing the window.
    EXPECT_EQ(form.Status->grab().toImage().pixelColor(3, 3), QColor(255, 0, 0));
    EXPECT_EQ(form.LUAL->text(), "  4711");  // the position changed all the same
}

TEST(ClientFormTest, AnOperationThatSendsNothingReportsNothing)
{
    TClientForm form{tessora::BusLink::Ticks::Manual};
    form.EingabeBtn->click();  // empty entry: nothing entered, nothing to send
    // Sets up an offer made by this station by writing the record directly, without going through
    // an earlier telegram.
    form.interlocking().DatenLU.AngebotZugNr = "  4711";
    form.interlocking().DatenLU.AngebotLokal = true;
    form.ZugE->setText("999");
    form.AnnehmenBtn->click();  // its own offer, another number: refused, nothing sent
    // The link is down here as well, so a form that warned on each button press, rather than on a
    // dropped telegram, would show its message here.
    EXPECT_EQ(form.Status->currentMessage(), "");
    EXPECT_FALSE(form.statusAlarm());
    EXPECT_NE(form.Status->grab().toImage().pixelColor(3, 3), QColor(255, 0, 0));
}

TEST(ClientFormTest, StationIdShowsInTheCaption)
{
    TClientForm form{tessora::BusLink::Ticks::Manual};
    // The id is held in Windows-1252 bytes, where 0xFC is ü. The escape ends before the n because
    // n is no hex digit; a letter from a to f there would be read as part of it.
    form.setStationId({"S1", "M\xFCnchen Nord"});
    // The caption shows the name first and the short id in brackets, although the id comes first
    // in the braces above.
    EXPECT_EQ(form.windowTitle(), U("Test-Einwahlstelle für 2 zweigleisige Strecken – München Nord (S1)"));
}

TEST(ClientFormTest, EnterKeyEnters)
{
    // Enter in the entry and on a radio button acts as the default button;
    // on another focused button it presses that one.
    struct Row {
        const char* where;
        Qt::Key key;
        std::vector<Call> expected;
    };
    // Return and the keypad's Enter are separate key codes, so both are tried. The last row
    // expects "51" instead of "10", which shows that the focused button won over the default one.
    const std::vector<Row> rows = {
        {"ZugE", Qt::Key_Return, {{true, "42", "10", "4711", "430100"}}},
        {"ZugE", Qt::Key_Enter, {{true, "42", "10", "4711", "430100"}}},
        {"RB430100", Qt::Key_Return, {{true, "42", "10", "4711", "430100"}}},
        {"RB430100", Qt::Key_Enter, {{true, "42", "10", "4711", "430100"}}},
        {"AnbietenBtn", Qt::Key_Return, {{true, "42", "51", "4711", "430100"}}},
    };
    for (const Row& z : rows) {
        // The key's number is part of the trace, since the same control appears with both keys.
        SCOPED_TRACE(std::string(z.where) + " " + std::to_string(z.key));
        Window f;
        f.form.RB430100->setChecked(true);
        f.form.ZugE->setText("4711");
        auto* w = f.form.findChild<QWidget*>(QString::fromLatin1(z.where));
        ASSERT_NE(w, nullptr);
        // The event goes straight to the named widget, so the window need not be shown or active.
        QTest::keyClick(w, z.key);
        EXPECT_EQ(f.calls, z.expected);
    }
}

TEST(ClientFormTest, LabelsFollowTheTelegrams)
{
    TClientForm form{tessora::BusLink::Ticks::Manual};
    // Received telegrams, in this order -> every label afterwards.
    struct Step {
        std::vector<std::string> telegram;    // Vorsatz, Typ, ZugNr, Adresse
        std::vector<QString> lu, lo, ru, ro;  // track, offer, preview
    };
    const QString b6 = "      ";
    // The steps build on each other: each row lists what all twelve labels show after its telegram
    // and those before it, so rows cannot be reordered or removed alone.
    const std::vector<Step> steps = {
        // After the first telegram the records show through: 420200 and
        // 430200 start empty, 420100 and 430100 with six blanks.
        {{"42", "10", "  4711", "420100"}, {"  4711", b6, b6}, {"", "", ""}, {b6, b6, b6}, {"", "", ""}},
        {{"42", "51", " 12345", "430200"}, {"  4711", b6, b6}, {"", "", ""}, {b6, b6, b6}, {"", " 12345", ""}},
        {{"42", "05", "   815", "430100"}, {"  4711", b6, b6}, {"", "", ""}, {b6, b6, "   815"}, {"", " 12345", ""}},
        // The train moves from 420100 to 420200.
        {{"42", "10", "  4711", "420200"}, {b6, b6, b6}, {"  4711", "", ""}, {b6, b6, "   815"}, {"", " 12345", ""}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.telegram[1] + s.telegram[2] + s.telegram[3]);
        // Enters the state machine directly with false for "not local", as a received telegram
        // would, without needing a hub.
        form.interlocking().Verteile(false, s.telegram[0], s.telegram[1], s.telegram[2], s.telegram[3]);
        // Labels and texts are matched by index in the order track, offer, preview, so both lists
        // must have the same length.
        auto check = [](const std::vector<QLabel*>& labels, const std::vector<QString>& texts) {
            for (std::size_t i = 0; i < labels.size(); ++i)
                EXPECT_EQ(labels[i]->text(), texts[i]) << labels[i]->objectName().toStdString();
        };
        // The records a telegram does not address are checked too, so one that writes to the wrong
        // position is caught. "" and six blanks count as different: the first was never filled,
        // the second was blanked.
        check({form.LUL, form.LUAL, form.LUVL}, s.lu);
        check({form.LOL, form.LOAL, form.LOVL}, s.lo);
        check({form.RUL, form.RUAL, form.RUVL}, s.ru);
        check({form.ROL, form.ROAL, form.ROVL}, s.ro);
    }
}

TEST(ClientFormTest, ButtonPressChangesLabelsWithoutBus)
{
    // Without a recording callback the buttons act on the real records, so the labels show the
    // cleaned and padded values.
    TClientForm form{tessora::BusLink::Ticks::Manual};
    form.RB420200->setChecked(true);
    form.ZugE->setText("12ab");  // lower case reaches the positions as blanks
    form.EingabeBtn->click();
    // The four characters are set to the right in a field of six, "  12ab", and the two small
    // letters become blanks: "  12  ".
    EXPECT_EQ(form.LOL->text(), "  12  ");
    form.ZugE->setText("77");
    form.VorschauBtn->click();
    EXPECT_EQ(form.LOVL->text(), "    77");
    EXPECT_EQ(form.ZugE->text(), "77");
    // The number to delete comes from the preview record, not from the entry, and the position is
    // left with six blanks rather than an empty text.
    form.VLoeschBtn->click();
    EXPECT_EQ(form.LOVL->text(), "      ");
}
