#include "Tessora/app/TessoraF.h"

#include "Tessora/app/BusLink.h"
#include "Tessora/app/Sicher.h"
#include "Tessora/app/Zeichensatz.h"
#include "Tessora/core/Felder.h"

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

// "MS Sans Serif" is not installed here; Liberation Sans comes closest in
// width at these sizes (DejaVu Sans, fontconfig's pick, is too wide for the
// fixed label boxes). Heights are character heights in pixels: 11 = 8 point,
// 16 = 12 point at 96 dpi.
QFont MsSansSerif(int px, bool fett)
{
    static const bool ersetzt = [] {
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
        return true;
    }();
    (void)ersetzt;
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(px);
    f.setBold(fett);
    return f;
}

constexpr int FensterBreite = 407;
constexpr int FensterHoehe = 347;
constexpr int StatusHoehe = 19;

QLabel* Beschriftung(QWidget* p, const char* name, int x, int y, int w, int h, std::string_view text,
                     const QFont& font)
{
    auto* l = new QLabel(p);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFont(font);
    l->setText(AnsiText(text));
    l->setGeometry(x, y, w, h);
    return l;
}

// Caption labels size themselves to their text, so no font cuts them off.
QLabel* Ueberschrift(QWidget* p, const char* name, int x, int y, std::string_view text, const QFont& font)
{
    QLabel* l = Beschriftung(p, name, x, y, 0, 0, text, font);
    l->adjustSize();
    return l;
}

QLabel* Anzeige(QWidget* p, const char* name, int x, int y)
{
    QLabel* l = Beschriftung(p, name, x, y, 79, 20, "      ", MsSansSerif(16, true));
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 0));  // clYellow
    pal.setColor(QPalette::WindowText, QColor(0, 0, 0));
    l->setPalette(pal);
    return l;
}

QRadioButton* Gleis(QWidget* p, const char* name, int x, int y, const char* text)
{
    auto* r = new QRadioButton(QString::fromLatin1(text), p);
    r->setObjectName(QString::fromLatin1(name));
    r->setFont(MsSansSerif(11, true));
    r->setGeometry(x, y, 65, 17);
    return r;
}

QPushButton* Knopf(QWidget* p, const char* name, int x, int y, int h, std::string_view text)
{
    auto* b = new QPushButton(AnsiText(text), p);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, y, 81, h);
    // Enter on a focused button presses that button, as operators expect.
    b->setAutoDefault(true);
    return b;
}

}  // namespace

TClientForm::TClientForm(Bus bus, QWidget* parent)
    : QWidget(parent),
      link_(new BusLink(this)),
      stellwerk_([this](std::string_view Typ, std::string_view ZugNr,
                        std::string_view Adresse) { link_->SendeZLV(Typ, ZugNr, Adresse); },
                 [this](const TQJDaten& rec) { zeige(rec); }),
      verteile_([this](bool Lokal, std::string Vorsatz, std::string Typ, std::string ZugNr, std::string Adresse) {
          stellwerk_.Verteile(Lokal, std::move(Vorsatz), std::move(Typ), std::move(ZugNr), std::move(Adresse));
      })
{
    setObjectName(QStringLiteral("ClientForm"));
    setWindowTitle(AnsiText("Test-Einwahlstelle f\xFC"
                            "r 2 zweigleisige Strecken"));
    setFont(MsSansSerif(11, false));
    move(51, 29);
    resize(FensterBreite, FensterHoehe);

    LOVL = Anzeige(this, "LOVL", 90, 9);
    LOAL = Anzeige(this, "LOAL", 90, 33);
    LOL = Anzeige(this, "LOL", 90, 57);
    LUL = Anzeige(this, "LUL", 90, 97);
    LUAL = Anzeige(this, "LUAL", 90, 121);
    LUVL = Anzeige(this, "LUVL", 90, 145);
    ROVL = Anzeige(this, "ROVL", 306, 9);
    ROAL = Anzeige(this, "ROAL", 306, 33);
    ROL = Anzeige(this, "ROL", 306, 57);
    RUL = Anzeige(this, "RUL", 306, 97);
    RUAL = Anzeige(this, "RUAL", 306, 121);
    RUVL = Anzeige(this, "RUVL", 306, 145);

    const QFont klein = MsSansSerif(11, true);
    Ueberschrift(this, "Label2", 14, 13, "V 420200:", klein);
    Ueberschrift(this, "Label6", 14, 36, "A 420200:", klein);
    Ueberschrift(this, "Label4", 14, 124, "A 420100:", klein);
    Ueberschrift(this, "Label5", 14, 148, "V 420100:", klein);
    Ueberschrift(this, "Label13", 230, 13, "V 430200:", klein);
    Ueberschrift(this, "Label14", 230, 36, "A 430200:", klein);
    Ueberschrift(this, "Label20", 230, 124, "A 430100:", klein);
    Ueberschrift(this, "Label21", 230, 148, "V 430100:", klein);
    Ueberschrift(this, "Label1", 56, 176,
                 "Gleis ausw\xE4"
                 "hlen, dann Funktion...",
                 MsSansSerif(16, true));
    Ueberschrift(this, "Label3", 8, 205, "Neue Zug-Nr.:", font());

    RB420200 = Gleis(this, "RB420200", 8, 59, "420200");
    RB430200 = Gleis(this, "RB430200", 224, 59, "430200");
    RB420100 = Gleis(this, "RB420100", 8, 99, "420100");
    RB430100 = Gleis(this, "RB430100", 224, 98, "430100");
    gleise_ = new QButtonGroup(this);
    for (QRadioButton* r : {RB420200, RB430200, RB420100, RB430100}) {
        gleise_->addButton(r);
        r->installEventFilter(this);
    }
    RB420100->setChecked(true);

    ZugE = new QLineEdit(this);
    ZugE->setObjectName(QStringLiteral("ZugE"));
    ZugE->setMaxLength(6);
    ZugE->setGeometry(8, 224, 81, 21);

    EingabeBtn = Knopf(this, "EingabeBtn", 104, 220, 29, "Eingeben");
    EingabeBtn->setDefault(true);
    LoeschBtn = Knopf(this, "LoeschBtn", 104, 294, 19, "L\xF6schen");
    AnbietenBtn = Knopf(this, "AnbietenBtn", 206, 220, 29, "Anbieten");
    AnnehmenBtn = Knopf(this, "AnnehmenBtn", 206, 257, 29, "Annehmen");
    AblehnenBtn = Knopf(this, "AblehnenBtn", 206, 294, 19, "L\xF6schen");
    VorschauBtn = Knopf(this, "VorschauBtn", 304, 220, 29, "Vorschau");
    VLoeschBtn = Knopf(this, "VLoeschBtn", 304, 294, 19, "L\xF6schen");

    Status = new QStatusBar(this);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setGeometry(0, FensterHoehe - StatusHoehe, FensterBreite, StatusHoehe);

    QWidget* reihe[] = {RB420200, RB430200,    RB420100,    RB430100,    ZugE,        EingabeBtn,
                        LoeschBtn, AnbietenBtn, AnnehmenBtn, AblehnenBtn, VorschauBtn, VLoeschBtn};
    for (std::size_t i = 1; i < std::size(reihe); ++i)
        setTabOrder(reihe[i - 1], reihe[i]);

    // The default button is not a dialog's here; Enter in the entry has to be wired.
    connect(ZugE, &QLineEdit::returnPressed, EingabeBtn, &QPushButton::click);
    connect(EingabeBtn, &QPushButton::clicked, this, [this] { Sicher([this] { EingabeBtnClick(); }); });
    connect(LoeschBtn, &QPushButton::clicked, this, [this] { Sicher([this] { LoeschBtnClick(); }); });
    connect(AnbietenBtn, &QPushButton::clicked, this, [this] { Sicher([this] { AnbietenBtnClick(); }); });
    connect(AnnehmenBtn, &QPushButton::clicked, this, [this] { Sicher([this] { AnnehmenBtnClick(); }); });
    connect(AblehnenBtn, &QPushButton::clicked, this, [this] { Sicher([this] { AblehnenBtnClick(); }); });
    connect(VorschauBtn, &QPushButton::clicked, this, [this] { Sicher([this] { VorschauBtnClick(); }); });
    connect(VLoeschBtn, &QPushButton::clicked, this, [this] { Sicher([this] { VLoeschBtnClick(); }); });

    link_->setEmpfang([this](const ZLVFelder& f) { stellwerk_.Verteile(false, f.Vorsatz, f.Typ, f.ZugNr, f.Adresse); });
    connect(link_, &BusLink::statusGeaendert, Status, [this](const QString& text) { Status->showMessage(text); });

    RB420100->setFocus();
    if (bus == Bus::Starten)
        link_->start();
}

TClientForm::~TClientForm()
{
    // The link goes first: nothing it still reports may reach the records.
    delete link_;
    link_ = nullptr;
}

void TClientForm::setVerteile(VerteileFn verteile) { verteile_ = std::move(verteile); }

bool TClientForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<QRadioButton*>(watched)) {
        const int taste = static_cast<QKeyEvent*>(event)->key();
        if (taste == Qt::Key_Return || taste == Qt::Key_Enter) {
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
    Status->setGeometry(0, height() - StatusHoehe, width(), StatusHoehe);
}

TQJDaten* TClientForm::gewaehlt()
{
    if (RB420100->isChecked())
        return &stellwerk_.DatenLU;
    if (RB420200->isChecked())
        return &stellwerk_.DatenLO;
    if (RB430100->isChecked())
        return &stellwerk_.DatenRU;
    if (RB430200->isChecked())
        return &stellwerk_.DatenRO;
    return nullptr;
}

void TClientForm::rufe(const std::string& Typ, std::string ZugNr, const std::string& Adresse)
{
    verteile_(true, std::string(StationVorsatz), Typ, std::move(ZugNr), Adresse);
}

std::string TClientForm::eingabe() const { return AnsiBytes(ZugE->text()); }

void TClientForm::EingabeBtnClick()
{
    const std::string text = eingabe();
    // A blank entry still counts; only an empty one enters nothing.
    if (!text.empty())
        if (TQJDaten* rec = gewaehlt())
            rufe("10", text, rec->GleisAdresse);
    ZugE->clear();
    ZugE->setFocus();
}

void TClientForm::LoeschBtnClick()
{
    if (TQJDaten* rec = gewaehlt())
        rufe("21", rec->GleisZugNr, rec->GleisAdresse);
}

void TClientForm::AnbietenBtnClick()
{
    if (TQJDaten* rec = gewaehlt())
        rufe("51", eingabe(), rec->AngebotAdresse);
}

void TClientForm::AnnehmenBtnClick()
{
    if (TQJDaten* rec = gewaehlt())
        rufe("52", eingabe(), rec->AngebotAdresse);
}

void TClientForm::AblehnenBtnClick()
{
    if (TQJDaten* rec = gewaehlt())
        rufe("53", rec->AngebotZugNr, rec->AngebotAdresse);
}

void TClientForm::VorschauBtnClick()
{
    if (TQJDaten* rec = gewaehlt())
        rufe("05", eingabe(), rec->VorschauAdresse);
}

void TClientForm::VLoeschBtnClick()
{
    if (TQJDaten* rec = gewaehlt())
        rufe("06", rec->VorschauZugNr, rec->VorschauAdresse);
}

void TClientForm::zeige(const TQJDaten& rec)
{
    QLabel* gleis = nullptr;
    QLabel* angebot = nullptr;
    QLabel* vorschau = nullptr;
    if (&rec == &stellwerk_.DatenLU) {
        gleis = LUL, angebot = LUAL, vorschau = LUVL;
    } else if (&rec == &stellwerk_.DatenLO) {
        gleis = LOL, angebot = LOAL, vorschau = LOVL;
    } else if (&rec == &stellwerk_.DatenRU) {
        gleis = RUL, angebot = RUAL, vorschau = RUVL;
    } else if (&rec == &stellwerk_.DatenRO) {
        gleis = ROL, angebot = ROAL, vorschau = ROVL;
    } else {
        return;
    }
    gleis->setText(AnsiText(rec.GleisText));
    angebot->setText(AnsiText(rec.AngebotText));
    vorschau->setText(AnsiText(rec.VorschauText));
}

}  // namespace tessora
