#include "Velmaro/app/window/TMainForm.h"

#include "Velmaro/app/HubService.h"
#include "Velmaro/app/TextLog.h"
#include "Velmaro/app/window/Delegaten.h"
#include "common/Fonts.h"
#include "common/Guard.h"
#include "telegram/Telegramm.h"

#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QShowEvent>

#include <exception>

namespace velmaro {

using namespace fenster;

namespace {

class HubDienstFenster : public FensterDienst {
public:
    explicit HubDienstFenster(LogSink& log) : dienst_(new HubService(log, this))
    {
        connect(dienst_, &HubService::watchCycleDone, this, &FensterDienst::watchZyklus);
    }
    Hub& hub() override { return dienst_->hub(); }
    const telegram::discovery::Watch& watch() const override { return dienst_->watch(); }
    bool StarteServer(QString* fehler) override { return dienst_->StarteServer(fehler); }

private:
    HubService* dienst_;
};

constexpr int Breite = 715;
constexpr int Hoehe = 302;
constexpr int LinkeSpalte = 185;
constexpr int ServerHoehe = 73;
constexpr int ClientsBalken = 25;
constexpr int ServerListeHoehe = 48;

QListWidget* ServerListe(QWidget* parent, const char* name)
{
    auto* l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(common::windowFont(common::Face::Arial, 16));
    l->setUniformItemSizes(true);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    l->setFocusPolicy(Qt::StrongFocus);
    return l;
}

QLabel* Beschriftung(QWidget* parent, const char* name, const QString& text, QRect r)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(common::windowFont(common::Face::MsSansSerif, -11, true));
    l->setGeometry(r);
    return l;
}

QListView* EigeneListe(QWidget* parent, const char* name, QAbstractItemModel* modell, QAbstractItemDelegate* delegat)
{
    auto* v = new QListView(parent);
    v->setObjectName(QLatin1String(name));
    v->setModel(modell);
    v->setItemDelegate(delegat);
    v->setUniformItemSizes(true);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    v->setTextElideMode(Qt::ElideNone);
    return v;
}

QTableView* LogListe(QWidget* parent, QAbstractItemModel* modell, QAbstractItemDelegate* delegat)
{
    auto* v = new QTableView(parent);
    v->setObjectName(QStringLiteral("ProtoBox"));
    v->setModel(modell);
    v->setItemDelegate(delegat);
    v->setShowGrid(false);
    v->setWordWrap(false);
    v->setCornerButtonEnabled(false);
    v->horizontalHeader()->hide();
    v->horizontalHeader()->setStretchLastSection(true);
    v->verticalHeader()->hide();
    v->verticalHeader()->setMinimumSectionSize(1);
    v->verticalHeader()->setDefaultSectionSize(ProtoZeilenHoehe);
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    v->setTextElideMode(Qt::ElideNone);
    return v;
}

}  // namespace

std::unique_ptr<FensterDienst> EchterDienst(LogSink& log)
{
    return std::make_unique<HubDienstFenster>(log);
}

TPosPanel::TPosPanel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    setLineWidth(0);
}

TMainForm::TMainForm(QWidget* parent) : TMainForm(EchterDienst, parent) {}

TMainForm::TMainForm(DienstFabrik fabrik, QWidget* parent, std::uint64_t protoGrenze, LogSink* alsoTo)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(FensterTitel);
    setWindowIcon(FensterSymbol());
    setFont(common::windowFont(common::Face::MsSansSerif, -11));

    // The log exists before the service: everything the service does is logged.
    protoModell_ = new ProtoLogModell(protoGrenze, this);
    clientModell_ = new ClientListenModell(this);

    ProtoBox = LogListe(this, protoModell_, new ProtoDelegat(this));
    ProtoBox->setFont(common::windowFont(common::Face::MsSansSerif, 16));

    PosPanel1 = new TPosPanel(this);
    PosPanel1->setObjectName(QStringLiteral("PosPanel1"));

    ServerPanel = new TPosPanel(PosPanel1);
    ServerPanel->setObjectName(QStringLiteral("ServerPanel"));
    ServerPanel->setAutoFillBackground(true);
    Label1 = Beschriftung(ServerPanel, "Label1", QStringLiteral("QJ-Server:"), QRect(8, 6, 63, 13));
    ServerListe2 = ServerListe(ServerPanel, "ServerListe2");
    ServerListe1 = ServerListe(ServerPanel, "ServerListe1");
    ServerListe1->setGeometry(24, 1, 25, 24);
    ServerListe1->setVisible(false);

    PosPanel2 = new TPosPanel(PosPanel1);
    PosPanel2->setObjectName(QStringLiteral("PosPanel2"));
    Label2 = Beschriftung(PosPanel2, "Label2", QStringLiteral("QJ-Clients:"), QRect(8, 6, 64, 13));

    ClientListe = EigeneListe(PosPanel1, "ClientListe", clientModell_, new ClientDelegat(this));
    ClientListe->setFont(common::windowFont(common::Face::Arial, 16));

    connect(protoModell_, &ProtoLogModell::angehaengt, this, &TMainForm::NeuesteZeile);

    FormCreate();

    if (alsoTo)
        tee_ = std::make_unique<TeeLog>(*protoModell_, *alsoTo);
    dienst_ = fabrik(tee_ ? *tee_ : static_cast<LogSink&>(*protoModell_));
    clientModell_->setHub(&dienst_->hub());
    connect(dienst_.get(), &FensterDienst::watchZyklus, this, &TMainForm::UDPSucheZyklus);

    setzeServerFarbe(palette().color(QPalette::Window));  // clBtnFace until the first cycle
    resize(Breite, Hoehe);
    anordnen();
}

TMainForm::~TMainForm()
{
    // The hub refers to the models; it goes first.
    clientModell_->setHub(nullptr);
    dienst_.reset();
}

void TMainForm::FormCreate()
{
    move(0, 0);
    Gestartet = false;
    PortAlt = QString::fromLatin1(telegram::PortAlt.data(), static_cast<qsizetype>(telegram::PortAlt.size()));
    PortNeu = QString::fromLatin1(telegram::PortNeu.data(), static_cast<qsizetype>(telegram::PortNeu.size()));
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TMainForm::FormShow()
{
    if (Gestartet)
        return;
    Gestartet = true;
    // The sockets start from a message of their own, once the loop runs.
    QMetaObject::invokeMethod(this, &TMainForm::StarteServer, Qt::QueuedConnection);
}

void TMainForm::StarteServer()
{
    QString fehler;
    bool ok = false;
    // A failure is shown like a failed step.
    const auto alsFehler = [&](const std::exception* e) {
        fehler = e ? QString::fromLocal8Bit(e->what()) : QStringLiteral("Unknown failure while starting the sockets");
    };
    common::guard(alsFehler, [&] { ok = dienst_->StarteServer(&fehler); });
    if (ok)
        return;
    // Nothing left to tell the user with; the hub runs on with what started.
    common::guard(common::DropFailure, [&] { QMessageBox::critical(this, AnwendungsTitel, fehler); });
}

void TMainForm::UDPSucheZyklus()
{
    // The next cycle shows the watch again.
    common::guard(common::DropFailure, [this] { zeigeWatch(); });
}

void TMainForm::zeigeWatch()
{
    const auto& w = dienst_->watch();
    auto fuellen = [](QListWidget* liste, const std::vector<std::string>& zeilen, std::size_t more) {
        liste->clear();
        const auto add = [liste](const QString& text) {
            auto* item = new QListWidgetItem(text);
            item->setSizeHint(QSize(0, 16));
            liste->addItem(item);
        };
        for (const auto& z : zeilen)
            add(QString::fromLatin1(z.data(), static_cast<qsizetype>(z.size())));
        // Replies beyond the bound are counted, not listed.
        if (more > 0)
            add(QStringLiteral("(%1 more)").arg(more));
    };
    fuellen(ServerListe2, w.ServerListe2(), w.unlisted2());
    fuellen(ServerListe1, w.ServerListe1(), w.replies1() - w.ServerListe1().size());
    switch (w.farbe()) {
    case telegram::discovery::Watch::Farbe::Lime:
        setzeServerFarbe(QColor(0, 255, 0));
        break;
    case telegram::discovery::Watch::Farbe::Rot:
        setzeServerFarbe(QColor(255, 0, 0));
        break;
    case telegram::discovery::Watch::Farbe::Keine:
        break;
    }
}

void TMainForm::setzeServerFarbe(const QColor& farbe)
{
    // Label and lists take their background from the panel.
    QPalette pal = ServerPanel->palette();
    pal.setColor(QPalette::Window, farbe);
    pal.setColor(QPalette::Base, farbe);
    ServerPanel->setPalette(pal);
}

void TMainForm::NeuesteZeile(int zeile)
{
    // The newest line is selected and scrolled into view, whatever the user
    // picked. Selection is cosmetic; on a failure the next line selects again.
    common::guard(common::DropFailure, [&] {
        const QModelIndex i = protoModell_->index(zeile);
        ProtoBox->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        ProtoBox->scrollTo(i);
    });
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    anordnen();
}

void TMainForm::anordnen()
{
    const int w = width();
    const int h = height();
    PosPanel1->setGeometry(0, 0, LinkeSpalte, h);
    ProtoBox->setGeometry(LinkeSpalte, 0, std::max(0, w - LinkeSpalte), h);
    ServerPanel->setGeometry(0, 0, LinkeSpalte, ServerHoehe);
    ServerListe2->setGeometry(0, ServerHoehe - ServerListeHoehe, LinkeSpalte, ServerListeHoehe);
    PosPanel2->setGeometry(0, ServerHoehe, LinkeSpalte, ClientsBalken);
    const int oben = ServerHoehe + ClientsBalken;
    ClientListe->setGeometry(0, oben, LinkeSpalte, std::max(0, h - oben));
}

QIcon FensterSymbol()
{
    // A hub with four stations on its spokes.
    QIcon icon;
    for (const int s : {16, 24, 32, 48, 64}) {
        QPixmap bild(s, s);
        bild.fill(Qt::transparent);
        QPainter p(&bild);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(s / 32.0, s / 32.0);
        p.setPen(QPen(QColor(40, 40, 40), 2.5));
        p.drawLine(QPointF(6, 6), QPointF(26, 26));
        p.drawLine(QPointF(26, 6), QPointF(6, 26));
        p.setPen(QPen(QColor(20, 20, 20), 1));
        p.setBrush(QColor(0, 200, 0));
        for (const QPointF& ecke : {QPointF(5, 5), QPointF(27, 5), QPointF(5, 27), QPointF(27, 27)})
            p.drawRect(QRectF(ecke.x() - 4, ecke.y() - 4, 8, 8));
        p.setBrush(QColor(0, 70, 160));
        p.drawEllipse(QPointF(16, 16), 8.5, 8.5);
        p.setPen(Qt::white);
        QFont f = common::windowFont(common::Face::Arial, -9, true);
        p.setFont(f);
        p.drawText(QRectF(7, 7, 18, 18), Qt::AlignCenter, QStringLiteral("QJ"));
        p.end();
        icon.addPixmap(bild);
    }
    return icon;
}

}  // namespace velmaro
