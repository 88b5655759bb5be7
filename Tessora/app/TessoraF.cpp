// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tessora/app/TessoraF.h"

#include "Tessora/app/BusLink.h"
#include "Tessora/core/Fields.h"
#include "common/Fonts.h"
#include "common/Guard.h"
#include "common/Windows1252.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include <utility>

namespace tessora {

namespace {

// Window texts in Windows-1252.
constexpr std::string_view WindowCaption = "Test-Einwahlstelle f\xFCr 2 zweigleisige Strecken";
constexpr std::string_view NoConnection = "Keine Verbindung \x96 suche Server ...";
constexpr std::string_view NotSent = "Nicht gesendet \x96 keine Verbindung zum Server";
// The literal is split because a hex escape takes in all hex digits that follow it: unsplit, the b
// would become part of the escape.
constexpr std::string_view RefusedBefore = "Nicht \xFC"
                                           "bernommen: ";
constexpr std::string_view RefusedAfter = " \x96 nur 0-9, A-F und Leerzeichen";

// What a train number field holds; everything else would be sent as a blank.
bool fieldCharacter(QChar c)
{
    // There is no case folding: 'A' passes and 'a' is refused.
    const char16_t u = c.unicode();
    return u == ' ' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F');
}

constexpr int WindowWidth = 407;
constexpr int WindowHeight = 347;
constexpr int StatusHeight = 19;

QLabel* makeLabel(QWidget* p, const char* name, int x, int y, int w, int h, std::string_view text, const QFont& font)
{
    auto* l = new QLabel(p);
    l->setObjectName(QString::fromLatin1(name));
    // Plain text keeps Qt from guessing that a text with tags in it is rich text.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFont(font);
    l->setText(common::fromWindows1252(text));
    l->setGeometry(x, y, w, h);
    return l;
}

// WindowCaption labels size themselves to their text, so no font cuts them off.
QLabel* captionLabel(QWidget* p, const char* name, int x, int y, std::string_view text, const QFont& font)
{
    QLabel* l = makeLabel(p, name, x, y, 0, 0, text, font);
    l->adjustSize();
    return l;
}

QLabel* displayLabel(QWidget* p, const char* name, int x, int y)
{
    QLabel* l = makeLabel(p, name, x, y, 79, 20, "      ", common::windowFont(common::Face::MsSansSerif, -16, true));
    // A label leaves its background unpainted by default; without this the yellow set below would
    // not show.
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 0));  // clYellow
    pal.setColor(QPalette::WindowText, QColor(0, 0, 0));
    l->setPalette(pal);
    return l;
}

QRadioButton* trackButton(QWidget* p, const char* name, int x, int y, const char* text)
{
    auto* r = new QRadioButton(QString::fromLatin1(text), p);
    r->setObjectName(QString::fromLatin1(name));
    r->setFont(common::windowFont(common::Face::MsSansSerif, -11, true));
    r->setGeometry(x, y, 65, 17);
    return r;
}

QPushButton* button(QWidget* p, const char* name, int x, int y, int h, std::string_view text)
{
    auto* b = new QPushButton(common::fromWindows1252(text), p);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, y, 81, h);
    // Enter on a focused button presses that button, as operators expect.
    b->setAutoDefault(true);
    return b;
}

}  // namespace

// Members are initialised in the order link_, interlocking_, verteile_, and the callbacks reach
// each other's targets through this. A button press runs verteile_, then by default interlocking_,
// whose outgoing telegrams go to link_ and whose changed records come back to showPosition.
TClientForm::TClientForm(BusLink::Ticks ticks, QWidget* parent)
    : QWidget(parent),
      link_(new BusLink(ticks, this)),
      interlocking_(
          [this](std::string_view Typ, std::string_view ZugNr, std::string_view Adresse) {
              if (!link_->SendeZLV(Typ, ZugNr, Adresse))
                  ++unsent_;
          },
          [this](const TQJDaten& rec) { showPosition(rec); }),
      verteile_([this](bool Lokal, std::string Vorsatz, std::string Typ, std::string ZugNr, std::string Adresse) {
          interlocking_.Verteile(Lokal, std::move(Vorsatz), std::move(Typ), std::move(ZugNr), std::move(Adresse));
      })
{
    setObjectName(QStringLiteral("ClientForm"));
    setWindowTitle(common::fromWindows1252(WindowCaption));
    setFont(common::windowFont(common::Face::MsSansSerif, -11, false));
    move(51, 29);
    // The window is still hidden, so Qt holds the resize event back until it is shown. That
    // matters because resizeEvent uses Status, which is only created further down.
    resize(WindowWidth, WindowHeight);

    createDisplayLabels();
    createCaptions();
    createTrackButtons();
    createEntryAndButtons();
    createStatusBar();
    setTabOrders();
    connectButtons();
    connectLink();

    RB420100->setFocus();
    // Comes last, so that widgets and connections are in place before the search begins.
    link_->start();
}

void TClientForm::createDisplayLabels()
{
    LOVL = displayLabel(this, "LOVL", 90, 9);
    LOAL = displayLabel(this, "LOAL", 90, 33);
    LOL = displayLabel(this, "LOL", 90, 57);
    LUL = displayLabel(this, "LUL", 90, 97);
    LUAL = displayLabel(this, "LUAL", 90, 121);
    LUVL = displayLabel(this, "LUVL", 90, 145);
    ROVL = displayLabel(this, "ROVL", 306, 9);
    ROAL = displayLabel(this, "ROAL", 306, 33);
    ROL = displayLabel(this, "ROL", 306, 57);
    RUL = displayLabel(this, "RUL", 306, 97);
    RUAL = displayLabel(this, "RUAL", 306, 121);
    RUVL = displayLabel(this, "RUVL", 306, 145);
}

void TClientForm::createCaptions()
{
    const QFont small = common::windowFont(common::Face::MsSansSerif, -11, true);
    captionLabel(this, "Label2", 14, 13, "V 420200:", small);
    captionLabel(this, "Label6", 14, 36, "A 420200:", small);
    captionLabel(this, "Label4", 14, 124, "A 420100:", small);
    captionLabel(this, "Label5", 14, 148, "V 420100:", small);
    captionLabel(this, "Label13", 230, 13, "V 430200:", small);
    captionLabel(this, "Label14", 230, 36, "A 430200:", small);
    captionLabel(this, "Label20", 230, 124, "A 430100:", small);
    captionLabel(this, "Label21", 230, 148, "V 430100:", small);
    captionLabel(this, "Label1", 56, 176,
                 "Gleis ausw\xE4"
                 "hlen, dann Funktion...",
                 common::windowFont(common::Face::MsSansSerif, -16, true));
    captionLabel(this, "Label3", 8, 205, "Neue Zug-Nr.:", font());
}

void TClientForm::createTrackButtons()
{
    RB420200 = trackButton(this, "RB420200", 8, 59, "420200");
    RB430200 = trackButton(this, "RB430200", 224, 59, "430200");
    RB420100 = trackButton(this, "RB420100", 8, 99, "420100");
    RB430100 = trackButton(this, "RB430100", 224, 98, "430100");
    tracks_ = new QButtonGroup(this);
    for (QRadioButton* r : {RB420200, RB430200, RB420100, RB430100}) {
        tracks_->addButton(r);
        // Lets eventFilter see Enter on a track button, which a radio button does not act on
        // itself.
        r->installEventFilter(this);
    }
    // With one track checked from the start, selected() finds a record at the very first button
    // press.
    RB420100->setChecked(true);
}

void TClientForm::createEntryAndButtons()
{
    ZugE = new QLineEdit(this);
    ZugE->setObjectName(QStringLiteral("ZugE"));
    // The field cuts input to six characters before cleanEntry sees it: pasting "12-34-56" into an
    // empty field gives "12-34-", which is then cleaned to "1234".
    ZugE->setMaxLength(6);
    ZugE->setGeometry(8, 224, 81, 21);

    EingabeBtn = button(this, "EingabeBtn", 104, 220, 29, "Eingeben");
    EingabeBtn->setDefault(true);
    LoeschBtn = button(this, "LoeschBtn", 104, 294, 19, "L\xF6schen");
    AnbietenBtn = button(this, "AnbietenBtn", 206, 220, 29, "Anbieten");
    AnnehmenBtn = button(this, "AnnehmenBtn", 206, 257, 29, "Annehmen");
    AblehnenBtn = button(this, "AblehnenBtn", 206, 294, 19, "L\xF6schen");
    VorschauBtn = button(this, "VorschauBtn", 304, 220, 29, "Vorschau");
    VLoeschBtn = button(this, "VLoeschBtn", 304, 294, 19, "L\xF6schen");
}

void TClientForm::createStatusBar()
{
    Status = new QStatusBar(this);
    Status->setObjectName(QStringLiteral("Status"));
    // There is no layout, so the place is computed: y = 347 - 19 = 328. resizeEvent repeats this
    // for later sizes.
    Status->setGeometry(0, WindowHeight - StatusHeight, WindowWidth, StatusHeight);
    // Needed for the alarm: setAlarm only changes the palette, and the bar has to fill its
    // background for the red to appear.
    Status->setAutoFillBackground(true);
}

void TClientForm::setTabOrders()
{
    QWidget* chain[] = {RB420200,  RB430200,    RB420100,    RB430100,    ZugE,        EingabeBtn,
                        LoeschBtn, AnbietenBtn, AnnehmenBtn, AblehnenBtn, VorschauBtn, VLoeschBtn};
    // Qt links two widgets per call, so the chain is built pair by pair from front to back; a new
    // control belongs in the array at its tab position.
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void TClientForm::connectButtons()
{
    // The default button is not a dialog's here; Enter in the entry has to be wired.
    connect(ZugE, &QLineEdit::returnPressed, EingabeBtn, &QPushButton::click);
    // Typed and pasted text alike; text set by the program is not an edit.
    connect(ZugE, &QLineEdit::textEdited, this, [this](const QString& typed) { cleanEntry(typed); });
    const std::pair<QPushButton*, void (TClientForm::*)()> handlers[] = {
        {EingabeBtn, &TClientForm::EingabeBtnClick},   {LoeschBtn, &TClientForm::LoeschBtnClick},
        {AnbietenBtn, &TClientForm::AnbietenBtnClick}, {AnnehmenBtn, &TClientForm::AnnehmenBtnClick},
        {AblehnenBtn, &TClientForm::AblehnenBtnClick}, {VorschauBtn, &TClientForm::VorschauBtnClick},
        {VLoeschBtn, &TClientForm::VLoeschBtnClick},
    };
    // A plain loop variable: clang 14 cannot capture a structured binding.
    for (const auto& entry : handlers) {
        // Copied into the lambda, since the handlers array is gone once this method returns. The
        // guard around it keeps an exception from a click handler out of Qt's event loop.
        const auto handler = entry.second;
        connect(entry.first, &QPushButton::clicked, this,
                common::guarded(common::DropFailure, [this, handler] { (this->*handler)(); }));
    }
}

void TClientForm::connectLink()
{
    // Lines from the hub go straight to interlocking_ with Lokal false. They bypass verteile_, so
    // a function set by setVerteile sees only what the buttons send.
    link_->setReceiver(
        [this](const telegram::ZlvFields& f) { interlocking_.Verteile(false, f.Vorsatz, f.Typ, f.ZugNr, f.Adresse); });
    connect(link_, &BusLink::statusChanged, Status, [this](const QString& text) { showStatus(text); });
    // The operator has to see at once that nothing reaches the other stations.
    connect(link_, &BusLink::connectionLost, Status, [this] {
        setAlarm(true);
        showStatus(common::fromWindows1252(NoConnection));
    });
    // Only the colour is reset. The text stays, normally the "Server: ..." line that the link
    // reported before connecting.
    connect(link_, &BusLink::connectedToHub, Status, [this] { setAlarm(false); });
}

TClientForm::~TClientForm()
{
    // The link goes first: nothing it still reports may reach the records.
    delete link_;
    // Deleting a child also removes it from its parent's list, so QWidget's destructor does not
    // delete the link a second time.
    link_ = nullptr;
}

// The function must not be empty: callVerteile calls it without a test, and an empty std::function
// throws.
void TClientForm::setVerteile(VerteileFn verteile) { verteile_ = std::move(verteile); }

bool TClientForm::eventFilter(QObject* watched, QEvent* event)
{
    // The event type is tested first because the cast to QKeyEvent below is valid only for key
    // events.
    if (event->type() == QEvent::KeyPress && qobject_cast<QRadioButton*>(watched)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // With an empty entry this enters nothing and just moves the focus to ZugE, so Enter
            // leads from choosing a track to typing a number.
            EingabeBtn->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TClientForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The status bar stays at the bottom edge, across the whole width.
    Status->setGeometry(0, height() - StatusHeight, width(), StatusHeight);
}

// The result points into interlocking_, so changes made by Verteile show through it. The button
// handlers do nothing when it is null.
TQJDaten* TClientForm::selected()
{
    if (RB420100->isChecked())
        return &interlocking_.DatenLU;
    if (RB420200->isChecked())
        return &interlocking_.DatenLO;
    if (RB430100->isChecked())
        return &interlocking_.DatenRU;
    if (RB430200->isChecked())
        return &interlocking_.DatenRO;
    return nullptr;
}

// Shared path of the button handlers. ZugNr is taken by value and verteile_ takes its strings by
// value too, so the call works on copies even when the arguments come from the record it is about
// to change.
void TClientForm::callVerteile(const std::string& Typ, std::string ZugNr, const std::string& Adresse)
{
    endHint();
    // The send callback set in the constructor raises this count during the call below, whenever
    // SendeZLV returns false. Resetting it here keeps earlier drops from being blamed on this
    // press.
    unsent_ = 0;
    verteile_(true, std::string(telegram::StationPrefix), Typ, std::move(ZugNr), Adresse);
    // The positions have changed all the same; the operator must know the
    // other stations did not hear of it.
    if (unsent_ > 0) {
        setAlarm(true);
        showStatus(common::fromWindows1252(NotSent));
    }
}

// Runs after each edit by the user and rebuilds the text from its permitted characters. For "12x4"
// with the cursor behind the x, at 3, kept becomes "124", refused_ gains "x" and the cursor moves
// to 2, still in front of the 4.
void TClientForm::cleanEntry(const QString& typed)
{
    QString kept;
    int cursor = ZugE->cursorPosition();
    for (qsizetype i = 0; i < typed.size(); ++i) {
        if (fieldCharacter(typed[i])) {
            kept.append(typed[i]);
        } else {
            refused_.append(typed[i]);
            // Only characters removed in front of the cursor shift it. The field still holds the
            // typed text here, so its cursor position is the old one throughout the loop.
            if (i < ZugE->cursorPosition())
                --cursor;
        }
    }
    if (kept.size() != typed.size()) {
        // setText does not emit textEdited, so this method is not entered again. It does move the
        // cursor to the end, hence the next line.
        ZugE->setText(kept);
        ZugE->setCursorPosition(cursor);
        showHint(common::fromWindows1252(RefusedBefore) + refused_ + common::fromWindows1252(RefusedAfter));
    }
    // The test is on typed, not on kept: a refused first character leaves the field empty but
    // stays listed, so x and then y shows "xy".
    if (typed.isEmpty())
        refused_.clear();
}

// Remembers the text so that endHint can bring it back, and replaces a hint that is showing.
void TClientForm::showStatus(const QString& text)
{
    statusText_ = text;
    hintShown_ = false;
    Status->showMessage(text);
}

// Leaves statusText_ alone, as that is what endHint restores.
void TClientForm::showHint(const QString& text)
{
    hintShown_ = true;
    Status->showMessage(text);
}

void TClientForm::endHint()
{
    // Without this test, a press with no hint showing would still write the status text again.
    if (hintShown_)
        showStatus(statusText_);
}

void TClientForm::setAlarm(bool on)
{
    alarm_ = on;
    QPalette pal = Status->palette();
    if (on) {
        pal.setColor(QPalette::Window, QColor(255, 0, 0));  // clRed
        pal.setColor(QPalette::WindowText, QColor(255, 255, 255));
    } else {
        // Goes back to the form's palette, which also undoes the white text.
        pal = palette();
    }
    Status->setPalette(pal);
}

void TClientForm::setStationId(const StationId& id)
{
    // The link writes the names right after connecting, so a connection that is already up keeps
    // the ones it announced.
    link_->setStationId(id);
    // The names are held in Windows-1252 and converted for display. The caption ends in the form
    // "long name (short name)".
    setWindowTitle(common::fromWindows1252(WindowCaption) + common::fromWindows1252(" \x96 ")
                   + common::fromWindows1252(id.longName) + QStringLiteral(" (") + common::fromWindows1252(id.shortName)
                   + QStringLiteral(")"));
}

// Records and telegrams hold Windows-1252 bytes, so the entry is converted before it is passed on.
std::string TClientForm::entryText() const { return common::toWindows1252(ZugE->text()); }

// The only handler that empties the entry. If callVerteile throws, the lines after it are skipped
// and the typed number stays in the field.
void TClientForm::EingabeBtnClick()
{
    const std::string text = entryText();
    // A blank entry still counts; only an empty one enters nothing.
    if (!text.empty())
        if (TQJDaten* rec = selected())
            callVerteile("10", text, rec->GleisAdresse);
    ZugE->clear();
    // Clearing by program does not run cleanEntry, so the list of refused characters has to be
    // emptied here.
    refused_.clear();
    // callVerteile has already ended the hint if it ran; this covers an empty entry or no checked
    // track.
    endHint();
    ZugE->setFocus();
}

// Sends the number stored in the record, not the one in the entry.
void TClientForm::LoeschBtnClick()
{
    if (TQJDaten* rec = selected())
        callVerteile("21", rec->GleisZugNr, rec->GleisAdresse);
}

// Unlike EingabeBtnClick this passes on an empty entry too, and it leaves the text in the field
// for a further press.
void TClientForm::AnbietenBtnClick()
{
    if (TQJDaten* rec = selected())
        callVerteile("51", entryText(), rec->AngebotAdresse);
}

void TClientForm::AnnehmenBtnClick()
{
    if (TQJDaten* rec = selected())
        callVerteile("52", entryText(), rec->AngebotAdresse);
}

// Takes the number from the offer part of the record, so whatever stands in the entry is ignored.
void TClientForm::AblehnenBtnClick()
{
    if (TQJDaten* rec = selected())
        callVerteile("53", rec->AngebotZugNr, rec->AngebotAdresse);
}

void TClientForm::VorschauBtnClick()
{
    if (TQJDaten* rec = selected())
        callVerteile("05", entryText(), rec->VorschauAdresse);
}

// Number and address both come from the preview part of the record; the entry is neither read nor
// cleared.
void TClientForm::VLoeschBtnClick()
{
    if (TQJDaten* rec = selected())
        callVerteile("06", rec->VorschauZugNr, rec->VorschauAdresse);
}

// Finds the labels by the record's address, not its content, so rec must be one of the four
// records inside interlocking_. A copy would match none of them and nothing would be redrawn.
void TClientForm::showPosition(const TQJDaten& rec)
{
    QLabel* track = nullptr;
    QLabel* offer = nullptr;
    QLabel* preview = nullptr;
    if (&rec == &interlocking_.DatenLU) {
        track = LUL, offer = LUAL, preview = LUVL;
    } else if (&rec == &interlocking_.DatenLO) {
        track = LOL, offer = LOAL, preview = LOVL;
    } else if (&rec == &interlocking_.DatenRU) {
        track = RUL, offer = RUAL, preview = RUVL;
    } else if (&rec == &interlocking_.DatenRO) {
        track = ROL, offer = ROAL, preview = ROVL;
    } else {
        return;
    }
    // All three captions are rewritten on each call, so the caller need not say which part of the
    // record changed.
    track->setText(common::fromWindows1252(rec.trackCaption));
    offer->setText(common::fromWindows1252(rec.offerCaption));
    preview->setText(common::fromWindows1252(rec.previewCaption));
}

}  // namespace tessora
