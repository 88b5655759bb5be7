// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/window/TMainForm.h"

#include "Velmaro/app/HubService.h"
#include "Velmaro/app/TextLog.h"
#include "Velmaro/app/window/RowDelegates.h"
#include "common/Fonts.h"
#include "common/Guard.h"
#include "telegram/Telegram.h"

#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableView>

#include <exception>

namespace velmaro {

using namespace window;

namespace {

// Builds the hub's main window and keeps it in step with the running service. The constructor
// makes the models and widgets first, then lets a factory create the service that logs into them;
// this adapter puts a HubService behind the WindowService interface the form works with. The first
// show queues StarteServer, which opens the sockets and reports a failure in a message box. From
// then on two signals drive the display: watchCycle refreshes the server box and the role, and the
// log's `appended` moves the selection to the newest line. The destructor ends the service while
// the models still exist.
class HubWindowService : public WindowService {
public:
    explicit HubWindowService(std::unique_ptr<HubService> service)
        : service_(std::move(service))
    {
        // Signal to signal: a finished cycle of the service goes out again as watchCycle, to which
        // the form connects.
        connect(service_.get(), &HubService::watchCycleDone, this, &WindowService::watchCycle);
    }
    Hub& hub() override { return service_->hub(); }
    const DuplicateHubWatch& watch() const override { return service_->watch(); }
    bool StarteServer(QString* failure) override { return service_->StarteServer(failure); }
    bool standbyMode() const override { return service_->standbyMode(); }
    bool answering() const override { return service_->answers(); }

private:
    // Owned here, so the references from hub() and watch() are good only as long as this object
    // lives.
    std::unique_ptr<HubService> service_;
};

// Pixels. At the starting size the log gets 715 - 185 = 530 in width, and the client list starts
// at 73 + 25 = 98, leaving it 302 - 98 = 204 in height.
constexpr int Width = 715;
constexpr int Height = 302;
constexpr int LeftColumn = 185;
constexpr int ServerHeight = 73;
constexpr int ClientsBar = 25;
constexpr int ServerListHeight = 48;

QListWidget* serverList(QWidget* parent, const char* name)
{
    auto* l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(common::windowFont(common::Face::Arial, 16));
    // Holds because showWatch gives each item the same height; items of differing heights would be
    // placed wrongly.
    l->setUniformItemSizes(true);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    l->setFocusPolicy(Qt::StrongFocus);
    return l;
}

QLabel* caption(QWidget* parent, const char* name, const QString& text, QRect r)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    // QLabel otherwise guesses the format, and a text that looks like markup would be drawn as
    // rich text.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(common::windowFont(common::Face::MsSansSerif, -11, true));
    l->setGeometry(r);
    return l;
}

QListView* ownerDrawnList(QWidget* parent, const char* name, QAbstractItemModel* model, QAbstractItemDelegate* delegate)
{
    auto* v = new QListView(parent);
    v->setObjectName(QLatin1String(name));
    // The view takes ownership of neither model nor delegate; both need a parent of their own,
    // here the form.
    v->setModel(model);
    v->setItemDelegate(delegate);
    // Lets the view take one row's height for all, which is right only while the delegate's
    // sizeHint is the same for every row.
    v->setUniformItemSizes(true);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    v->setTextElideMode(Qt::ElideNone);
    return v;
}

QTableView* logList(QWidget* parent, QAbstractItemModel* model, QAbstractItemDelegate* delegate)
{
    auto* v = new QTableView(parent);
    v->setObjectName(QStringLiteral("ProtoBox"));
    v->setModel(model);
    v->setItemDelegate(delegate);
    v->setShowGrid(false);
    v->setWordWrap(false);
    v->setCornerButtonEnabled(false);
    v->horizontalHeader()->hide();
    // The list model has a single column, so the stretched last section gives each line the full
    // width of the view.
    v->horizontalHeader()->setStretchLastSection(true);
    v->verticalHeader()->hide();
    // Must come before the default size: the header keeps sections at or above its minimum, and
    // the style's own minimum may be more than 16.
    v->verticalHeader()->setMinimumSectionSize(1);
    v->verticalHeader()->setDefaultSectionSize(ProtoRowHeight);
    // Row heights come from the header and follow neither contents nor user, so they stay at the
    // height the delegate lays its texts out for.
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

std::unique_ptr<WindowService> windowService(std::unique_ptr<HubService> service)
{
    return std::make_unique<HubWindowService>(std::move(service));
}

// The service writes to `log` during its life, so the sink has to outlive it.
std::unique_ptr<WindowService> realService(LogSink& log) { return windowService(std::make_unique<HubService>(log)); }

TPosPanel::TPosPanel(QWidget* parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    setLineWidth(0);
}

TMainForm::TMainForm(QWidget* parent)
    : TMainForm(realService, parent)
{
}

TMainForm::TMainForm(ServiceFactory factory, QWidget* parent, std::uint64_t logLimit, LogSink* alsoTo)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(WindowTitle);
    setWindowIcon(hubIcon());
    setFont(common::windowFont(common::Face::MsSansSerif, -11));

    // The log exists before the service: everything the service does is logged.
    protoModel_ = new ProtoLogModel(logLimit, this);
    clientModel_ = new ClientListModel(this);

    ProtoBox = logList(this, protoModel_, new ProtoDelegate(this));
    ProtoBox->setFont(common::windowFont(common::Face::MsSansSerif, 16));

    PosPanel1 = new TPosPanel(this);
    PosPanel1->setObjectName(QStringLiteral("PosPanel1"));

    ServerPanel = new TPosPanel(PosPanel1);
    ServerPanel->setObjectName(QStringLiteral("ServerPanel"));
    // A child widget normally lets its parent's background show through; without this the colour
    // from setServerColour would not appear behind the caption.
    ServerPanel->setAutoFillBackground(true);
    Label1 = caption(ServerPanel, "Label1", QStringLiteral("QJ-Server:"), QRect(8, 6, 63, 13));
    ServerListe2 = serverList(ServerPanel, "ServerListe2");
    // The colour alone does not say what it means.
    for (QWidget* w :
         {static_cast<QWidget*>(ServerPanel), static_cast<QWidget*>(Label1), static_cast<QWidget*>(ServerListe2)})
        w->setToolTip(ServerBoxTip);
    ServerListe1 = serverList(ServerPanel, "ServerListe1");
    ServerListe1->setGeometry(24, 1, 25, 24);
    // Starts out hidden, yet showWatch fills it in each cycle like the visible list.
    ServerListe1->setVisible(false);

    PosPanel2 = new TPosPanel(PosPanel1);
    PosPanel2->setObjectName(QStringLiteral("PosPanel2"));
    Label2 = caption(PosPanel2, "Label2", QStringLiteral("QJ-Clients:"), QRect(8, 6, 64, 13));

    ClientListe = ownerDrawnList(PosPanel1, "ClientListe", clientModel_, new ClientDelegate(this));
    ClientListe->setFont(common::windowFont(common::Face::Arial, 16));

    // Connected ahead of the service, so the lines it writes while being made reach newestLine
    // too.
    connect(protoModel_, &ProtoLogModel::appended, this, &TMainForm::newestLine);

    FormCreate();

    if (alsoTo)
        tee_ = std::make_unique<TeeLog>(*protoModel_, *alsoTo);
    // The tee has to exist by now, since the service is given its sink only here. The cast brings
    // both branches to LogSink&, so the service gets the object itself and no copy.
    service_ = factory(tee_ ? *tee_ : static_cast<LogSink&>(*protoModel_));
    // The model now refers to a hub the service owns; the destructor takes this back before the
    // service goes.
    clientModel_->setHub(&service_->hub());
    connect(service_.get(), &WindowService::watchCycle, this, &TMainForm::onWatchCycle);
    // Beside the caption, only for a standby: a plain hub's window stays as it was.
    if (service_->standbyMode()) {
        RoleLabel = caption(ServerPanel, "RoleLabel", QString(), QRect(80, 6, 100, 13));
        RoleLabel->setToolTip(RoleTip);
        // The label was made with an empty text and would stay blank until the first cycle.
        showRole();
    }

    setServerColour(palette().color(QPalette::Window));  // clBtnFace until the first cycle
    resize(Width, Height);
    // A widget not yet shown gets its resize event only when it is shown, so the first placement
    // is done by hand.
    arrange();
}

TMainForm::~TMainForm()
{
    // The hub refers to the models; it goes first.
    clientModel_->setHub(nullptr);
    // Done here, not left to member destruction, so that tee_ is still alive whatever the order of
    // the members. The models are children of the form and go only in QWidget's destructor, so
    // lines written while the service ends still have a place to go.
    service_.reset();
}

void TMainForm::FormCreate()
{
    move(0, 0);
    // Must be false before the first show, as FormShow queues the start only then.
    Gestartet = false;
    // The length is passed along, so the conversion does not depend on a closing zero byte.
    PortAlt = QString::fromLatin1(telegram::PortAlt.data(), static_cast<qsizetype>(telegram::PortAlt.size()));
    PortNeu = QString::fromLatin1(telegram::PortNeu.data(), static_cast<qsizetype>(telegram::PortNeu.size()));
}

void TMainForm::showEvent(QShowEvent* event)
{
    // Arrives at every show, also after the window was hidden; the flag in FormShow lets only the
    // first one count.
    QWidget::showEvent(event);
    FormShow();
}

void TMainForm::FormShow()
{
    if (Gestartet)
        return;
    // Set before the call is queued, so a second show that comes before the queued call runs does
    // not start the sockets twice.
    Gestartet = true;
    // The sockets start from a message of their own, once the loop runs.
    QMetaObject::invokeMethod(this, &TMainForm::StarteServer, Qt::QueuedConnection);
}

// There are two ways to fail: the service returns false with its reason in `failure`, or it throws
// and asFailure writes the reason. `ok` is still false in both cases, so one message box serves
// both.
void TMainForm::StarteServer()
{
    QString failure;
    bool ok = false;
    // A failure is shown like a failed step.
    const auto asFailure = [&](const std::exception* e) {
        // `e` may be null, when there is no std::exception to take a text from.
        failure = e ? QString::fromLocal8Bit(e->what()) : QStringLiteral("Unknown failure while starting the sockets");
    };
    common::guard(asFailure, [&] { ok = service_->StarteServer(&failure); });
    if (ok)
        return;
    // Nothing left to tell the user with; the hub runs on with what started.
    common::guard(common::DropFailure, [&] { QMessageBox::critical(this, ApplicationTitle, failure); });
}

void TMainForm::onWatchCycle()
{
    // The next cycle shows the watch again.
    common::guard(common::DropFailure, [this] {
        // Both steps share one guard: if the watch fails to show, the role is skipped as well
        // until the next cycle.
        showWatch();
        showRole();
    });
}

void TMainForm::showRole()
{
    // Null for a hub that is not a standby, though onWatchCycle calls this for either kind.
    if (RoleLabel)
        RoleLabel->setText(service_->answering() ? RoleActiveText : RoleStandbyText);
}

void TMainForm::showWatch()
{
    const auto& w = service_->watch();
    auto fill = [](QListWidget* list, const std::vector<std::string>& lines, std::size_t more) {
        // Rebuilt from nothing each cycle, so a selection in the list does not last beyond it.
        list->clear();
        const auto add = [list](const QString& text) {
            auto* item = new QListWidgetItem(text);
            item->setSizeHint(QSize(0, 16));
            list->addItem(item);
        };
        for (const auto& z : lines)
            add(QString::fromLatin1(z.data(), static_cast<qsizetype>(z.size())));
        // Replies beyond the bound are counted, not listed.
        if (more > 0)
            add(QStringLiteral("(%1 more)").arg(more));
    };
    fill(ServerListe2, w.answeredLastCycle(), w.unlistedLastCycle());
    // repliesNow() has to include the listed replies: 7 replies with 5 listed show "(2 more)". The
    // subtraction is unsigned and would wrap if the total were smaller.
    fill(ServerListe1, w.answeringNow(), w.repliesNow() - w.answeringNow().size());
    // Lime: this hub alone answers; red: another one answers as well.
    switch (w.otherHubs()) {
    case OtherHubs::NoneSeen:
        setServerColour(QColor(0, 255, 0));
        break;
    case OtherHubs::Seen:
        setServerColour(QColor(255, 0, 0));
        break;
    // Nothing to tell yet, so the colour stays as it is, at first the window colour set by the
    // constructor.
    case OtherHubs::NotWatchedYet:
        break;
    }
}

void TMainForm::setServerColour(const QColor& colour)
{
    // Label and lists take their background from the panel.
    QPalette pal = ServerPanel->palette();
    // Window is the background of panel and label, Base that of the lists' item area; with only
    // one of them set the box would show two colours.
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::Base, colour);
    ServerPanel->setPalette(pal);
}

void TMainForm::newestLine(int line)
{
    // The newest line is selected and scrolled into view, whatever the user
    // picked. Selection is cosmetic; on a failure the next line selects again.
    common::guard(common::DropFailure, [&] {
        // `appended` comes after the row insertion, so the row already exists in the model and the
        // index is valid.
        const QModelIndex i = protoModel_->index(line);
        ProtoBox->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        ProtoBox->scrollTo(i);
    });
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Places the widgets by hand, without a layout, and uses their pointers unchecked. It may run only
// after the constructor has made them all.
void TMainForm::arrange()
{
    const int w = width();
    const int h = height();
    PosPanel1->setGeometry(0, 0, LeftColumn, h);
    // In a window narrower than the left column the log shrinks to width 0 instead of getting a
    // negative one.
    ProtoBox->setGeometry(LeftColumn, 0, std::max(0, w - LeftColumn), h);
    ServerPanel->setGeometry(0, 0, LeftColumn, ServerHeight);
    // Sits on the panel's lower edge, from 73 - 48 = 25 to 73, clear of the caption, which ends at
    // 6 + 13 = 19.
    ServerListe2->setGeometry(0, ServerHeight - ServerListHeight, LeftColumn, ServerListHeight);
    PosPanel2->setGeometry(0, ServerHeight, LeftColumn, ClientsBar);
    const int top = ServerHeight + ClientsBar;
    ClientListe->setGeometry(0, top, LeftColumn, std::max(0, h - top));
}

QIcon hubIcon()
{
    // A hub with four stations on its spokes.
    QIcon icon;
    for (const int s : {16, 24, 32, 48, 64}) {
        QPixmap image(s, s);
        // A new pixmap's contents are undefined, so it has to be cleared before anything is drawn.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // All coordinates below are on a 32 by 32 grid; the scale is 0.5 for the 16 pixel image
        // and 2 for the 64 pixel one, and it applies to pen widths and the font as well.
        p.scale(s / 32.0, s / 32.0);
        p.setPen(QPen(QColor(40, 40, 40), 2.5));
        p.drawLine(QPointF(6, 6), QPointF(26, 26));
        p.drawLine(QPointF(26, 6), QPointF(6, 26));
        p.setPen(QPen(QColor(20, 20, 20), 1));
        p.setBrush(QColor(0, 200, 0));
        // Drawn after the spokes to cover their ends: the corner (5, 5) gives a square from 1 to
        // 9, over the line's start at 6. The disc in the middle then covers the crossing.
        for (const QPointF& corner : {QPointF(5, 5), QPointF(27, 5), QPointF(5, 27), QPointF(27, 27)})
            p.drawRect(QRectF(corner.x() - 4, corner.y() - 4, 8, 8));
        p.setBrush(QColor(0, 70, 160));
        p.drawEllipse(QPointF(16, 16), 8.5, 8.5);
        p.setPen(Qt::white);
        QFont f = common::windowFont(common::Face::Arial, -9, true);
        p.setFont(f);
        p.drawText(QRectF(7, 7, 18, 18), Qt::AlignCenter, QStringLiteral("QJ"));
        // The painter must let go of the pixmap before the icon takes it over.
        p.end();
        icon.addPixmap(image);
    }
    return icon;
}

}  // namespace velmaro
