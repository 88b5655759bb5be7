// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a service without sockets: layout, start-up, watch colour,
// the newest log line, client rows.
#include "Velmaro/app/window/tests/TestService.h"
#include "common/Fonts.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

namespace velmaro::window::test {
namespace {

using telegram::Format;

// Handles what is pending, n times over, because a handled event may post another one. It does not
// wait for something due later, such as a timer; the tests use qWaitFor for that.
void turns(int n = 5)
{
    for (int i = 0; i < n; ++i)
        QCoreApplication::processEvents();
}

TEST(TMainForm, ComponentsStandWhereTheDesignPutsThem)
{
    TestWindow t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));

    EXPECT_EQ(f.size(), QSize(715, 302));
    EXPECT_EQ(f.frameGeometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(f.windowTitle(), u"QJ-Server   Version 1.01"_qs);
    EXPECT_FALSE(f.windowIcon().isNull());

    struct Case {
        QWidget* w;
        QWidget* parent;
        QRect r;
    };
    // Rectangles are relative to the listed parent. The parts fill the window without gaps: 185 +
    // 530 = 715 across, 73 + 25 + 204 = 302 down, and in the server box 25 + 48 = 73.
    const Case cases[] = {
        {f.ProtoBox, &f, {185, 0, 530, 302}},
        {f.PosPanel1, &f, {0, 0, 185, 302}},
        {f.ServerPanel, f.PosPanel1, {0, 0, 185, 73}},
        {f.PosPanel2, f.PosPanel1, {0, 73, 185, 25}},
        {f.ClientListe, f.PosPanel1, {0, 98, 185, 204}},
        {f.Label1, f.ServerPanel, {8, 6, 63, 13}},
        {f.Label2, f.PosPanel2, {8, 6, 64, 13}},
        {f.ServerListe2, f.ServerPanel, {0, 25, 185, 48}},
        {f.ServerListe1, f.ServerPanel, {24, 1, 25, 24}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.w->objectName().toStdString());
        EXPECT_EQ(tc.w->parentWidget(), tc.parent);
        EXPECT_EQ(tc.w->geometry(), tc.r);
    }
    EXPECT_TRUE(f.ServerListe2->isVisible());
    EXPECT_FALSE(f.ServerListe1->isVisible());
    EXPECT_EQ(f.Label1->text(), u"QJ-Server:"_qs);
    EXPECT_EQ(f.Label2->text(), u"QJ-Clients:"_qs);
    EXPECT_EQ(f.PortAlt, u"50099"_qs);
    EXPECT_EQ(f.PortNeu, u"50100"_qs);

    // Resizing: the log grows both ways, the client list in height, the rest stays.
    f.resize(1000, 600);
    turns();
    // The fixed parts keep 185 in width and 98 in height, which leaves 1000 - 185 = 815 for the
    // log and 600 - 98 = 502 for the client list.
    EXPECT_EQ(f.ProtoBox->geometry(), QRect(185, 0, 815, 600));
    EXPECT_EQ(f.PosPanel1->geometry(), QRect(0, 0, 185, 600));
    EXPECT_EQ(f.ClientListe->geometry(), QRect(0, 98, 185, 502));
    EXPECT_EQ(f.ServerPanel->geometry(), QRect(0, 0, 185, 73));
    EXPECT_EQ(f.ServerListe2->geometry(), QRect(0, 25, 185, 48));
    EXPECT_EQ(f.PosPanel2->geometry(), QRect(0, 73, 185, 25));
}

TEST(TMainForm, StartsTheSocketsOnceAfterTheFirstShowing)
{
    TestWindow t;
    turns();
    EXPECT_EQ(t.service->starts, 0) << "nothing starts before the window shows";
    EXPECT_FALSE(t.form.Gestartet);
    t.form.show();
    // Showing sets the flag at once but leaves the start to the event loop, so the count is still
    // 0 here and reaches 1 during the wait.
    EXPECT_TRUE(t.form.Gestartet);
    EXPECT_EQ(t.service->starts, 0) << "the start is a message of its own";
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.service->starts == 1; }, 5000));
    // A second showing must not start the service again; the turns give a wrongly queued start the
    // chance to run before the count is checked.
    t.form.hide();
    t.form.show();
    turns();
    EXPECT_EQ(t.service->starts, 1);
}

TEST(TMainForm, AFailedStartShowsOneErrorBoxAndGoesOn)
{
    TestWindow t;
    t.service->startFailure = u"Listen 0.0.0.0:50099: Address already in use"_qs;

    // The box is modal: look for it from a timer, note what it says, close it.
    int boxes = 0;
    QString title, text;
    QMessageBox::Icon symbol = QMessageBox::NoIcon;
    QTimer search;
    QObject::connect(&search, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            title = box->windowTitle();
            text = box->text();
            symbol = box->icon();
            box->done(QMessageBox::Ok);
        }
    });
    // Runs before the window shows, since the modal box holds up the code that opened it and this
    // timer is what closes it.
    search.start(10);
    t.form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes > 0; }, 5000));
    // The timer keeps running through these turns, so a second box could still be counted and
    // closed.
    turns(20);
    search.stop();

    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(t.service->starts, 1);
    EXPECT_EQ(title, u"QJ-Server-KT"_qs);
    EXPECT_EQ(text, t.service->startFailure);
    EXPECT_EQ(symbol, QMessageBox::Critical);
    EXPECT_TRUE(t.form.isVisible());
    EXPECT_EQ(t.form.protocolLog().rowCount(), 0) << "the failure is not logged";

    // The hub goes on with what it has.
    t.service->hub().accept(Format::New, "127.0.0.1", 1234);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.form.protocolLog().rowCount() == 1; }, 5000));
}

// Grabs the widget together with its children, so a point over a label or list gives that child's
// colour. The point indexes image pixels directly, which matches widget coordinates at a device
// pixel ratio of 1.
QColor Pixel(QWidget* w, QPoint p) { return w->grab().toImage().pixelColor(p); }

TEST(TMainForm, ServerBoxTakesTheWatchColour)
{
    TestWindow t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    const QColor buttonFace = f.palette().color(QPalette::Window);

    // Panel, the label's free corner and the list's empty area.
    auto colours = [&] {
        // The label covers (8, 6) to (70, 18), so the second point is its last pixel. The third
        // lies in the list, which spans y 25 to 72, near its lower right corner.
        return std::vector<QColor>{Pixel(f.ServerPanel, {2, 2}), Pixel(f.ServerPanel, {8 + 62, 6 + 12}),
                                   Pixel(f.ServerPanel, {180, 68})};
    };
    EXPECT_EQ(colours(), std::vector<QColor>(3, buttonFace));

    struct Case {
        std::vector<std::string> replies;
        QColor colour;
    };
    // The cases run on one window in this order. The colour follows the number of replies in a
    // cycle, not of distinct senders: two from one address are red too, one or none is green. The
    // empty last case also shows that a cycle does not keep the replies of the one before.
    const Case cases[] = {
        {{"10.231.0.1", "10.231.0.2"}, QColor(255, 0, 0)},
        {{"10.231.0.1"}, QColor(0, 255, 0)},
        {{"10.231.0.1", "10.231.0.1"}, QColor(255, 0, 0)},
        {{}, QColor(0, 255, 0)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.replies.size());
        for (const auto& a : tc.replies)
            t.service->reply(a);
        t.service->cycle();
        EXPECT_EQ(colours(), std::vector<QColor>(3, tc.colour));
        ASSERT_EQ(f.ServerListe2->count(), static_cast<int>(tc.replies.size()));
        for (int i = 0; i < f.ServerListe2->count(); ++i)
            EXPECT_EQ(f.ServerListe2->item(i)->text().toStdString(), tc.replies[static_cast<std::size_t>(i)]);
        EXPECT_EQ(f.ServerListe1->count(), 0);
    }
}

// A standby shows its role beside the caption and follows each change at the
// next cycle; a plain hub shows no role at all.
TEST(TMainForm, StandbyShowsItsRoleInTheServerBox)
{
    {
        TestWindow plain;
        EXPECT_EQ(plain.form.RoleLabel, nullptr);
        EXPECT_EQ(plain.form.ServerPanel->findChildren<QLabel*>().size(), 1);
    }
    TestWindow t(ProtoLogModel::DefaultLimit, true);
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    ASSERT_NE(f.RoleLabel, nullptr);
    EXPECT_EQ(f.RoleLabel->parentWidget(), f.ServerPanel);
    EXPECT_EQ(f.RoleLabel->geometry(), QRect(80, 6, 100, 13));
    EXPECT_FALSE(f.RoleLabel->geometry().intersects(f.Label1->geometry()));
    EXPECT_TRUE(f.RoleLabel->isVisible());
    EXPECT_EQ(f.RoleLabel->text(), u"Rolle: Reserve"_qs);
    // Starting from Reserve, the role goes to active, back, and to active again, so both
    // directions are seen. One reply per cycle keeps the box green throughout: the role does not
    // touch the colour.
    for (const bool active : {true, false, true}) {
        t.service->active = active;
        t.service->reply("10.231.0.1");
        t.service->cycle();
        EXPECT_EQ(f.RoleLabel->text(), active ? u"Rolle: aktiv"_qs : u"Rolle: Reserve"_qs);
        EXPECT_EQ(Pixel(f.ServerPanel, {2, 2}), QColor(0, 255, 0));  // the colour keeps its meaning
    }
}

// Forged replies by the hundred: the list shows the first 64 and how many more came.
TEST(TMainForm, ServerListShowsTheBoundAndTheRest)
{
    TestWindow t;
    TMainForm& f = t.form;
    // 64 replies fit without an extra row. Past that, a last row gives the rest: 65 - 64 = 1 and
    // 1000 - 64 = 936, so the list stays at 65 rows.
    const struct {
        int replies;
        int rows;
        std::string last;
    } cases[] = {{64, 64, "10.0.0.63"}, {65, 65, "(1 more)"}, {1000, 65, "(936 more)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replies);
        // Quotient and remainder keep the last two parts within 0 to 255 and make the addresses
        // distinct; 999 gives 3 and 231.
        for (int i = 0; i < c.replies; ++i)
            t.service->reply("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        t.service->cycle();
        ASSERT_EQ(f.ServerListe2->count(), c.rows);
        EXPECT_EQ(f.ServerListe2->item(0)->text().toStdString(), "10.0.0.0");
        EXPECT_EQ(f.ServerListe2->item(c.rows - 1)->text().toStdString(), c.last);
        EXPECT_EQ(f.ServerListe1->count(), 0);
    }
}

TEST(TMainForm, NewestLogLineIsSelectedAndInView)
{
    TestWindow t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    auto& log = f.protocolLog();
    auto selected = [&] {
        std::vector<int> z;
        for (const QModelIndex& i : f.ProtoBox->selectionModel()->selectedIndexes())
            z.push_back(i.row());
        return z;
    };

    for (const char* z : {"eins", "zwei", "drei"})
        log.Protokoll(z);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.rowCount() == 3; }, 5000));
    EXPECT_EQ(selected(), std::vector<int>{2});
    EXPECT_EQ(f.ProtoBox->currentIndex().row(), 2);

    // The user picks an older line; the next line takes the selection back.
    f.ProtoBox->setCurrentIndex(log.index(0));
    EXPECT_EQ(selected(), std::vector<int>{0});
    log.Protokoll("vier");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.rowCount() == 4; }, 5000));
    EXPECT_EQ(selected(), std::vector<int>{3});

    // Far more lines than fit: the newest is scrolled into view, also after scrolling up.
    for (int i = 0; i < 200; ++i)
        log.Protokoll("Zeile " + std::to_string(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.rowCount() == 204; }, 5000));
    // Scrolling to the top takes the newest row out of view, so the next line has to bring the
    // list back down by itself.
    f.ProtoBox->verticalScrollBar()->setValue(0);
    log.Protokoll("letzte");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.rowCount() == 205; }, 5000));
    turns();
    EXPECT_EQ(selected(), std::vector<int>{204});
    const QRect visible = f.ProtoBox->viewport()->rect();
    EXPECT_TRUE(visible.contains(f.ProtoBox->visualRect(log.index(204))));
    EXPECT_EQ(f.ProtoBox->visualRect(log.index(204)).height(), 16);
}

TEST(TMainForm, ClientRowsFollowTheHub)
{
    TestWindow t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    Hub& hub = t.service->hub();
    const ClientId isNew = hub.accept(Format::New, "127.0.0.1", 1234);
    hub.accept(Format::Old, "127.0.0.1", 1235);
    // Holds straight after accept, without a turn of the event loop: the rows follow the hub
    // directly, while log lines wait for the end of the turn.
    ASSERT_EQ(f.ClientListe->model()->rowCount(), 2);
    turns();

    const QImage image = f.ClientListe->viewport()->grab().toImage();
    EXPECT_EQ(f.ClientListe->visualRect(f.ClientListe->model()->index(1, 0)).top(), 48);
    EXPECT_EQ(image.pixelColor(150, 8), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(150, 48 + 8), QColor(192, 192, 192));
    EXPECT_EQ(image.pixelColor(150, 47), QColor(0, 0, 0));
    EXPECT_EQ(image.pixelColor(150, 48), QColor(0, 0, 0));

    // The hub's log lines land in the window's log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.protocolLog().rowCount() == 2; }, 5000));
    EXPECT_EQ(f.protocolLog().line(0), "Verbinde mit Client 127.0.0.1:1234");

    hub.ended(isNew);
    hub.release(isNew);
    EXPECT_EQ(f.ClientListe->model()->rowCount(), 1);
}

// With more clients than fit, the vertical scroll bar takes width from the
// list: the rows are laid out on what is left, so the connect time still ends
// before "CR LF " and the names end inside the row.
TEST(TMainForm, ClientRowsFitBesideTheScrollBar)
{
    TestWindow t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    Hub& hub = t.service->hub();
    // Six rows of 48 need 288, more than the list's height of 204, which brings up the scroll bar.
    for (std::uint16_t port = 51030; port < 51036; ++port) {
        const ClientId id = hub.accept(Format::New, "10.231.50.1", port);
        // The second line shows the first one's line ends.
        hub.dataAvailable(id, "ID:DTN,Devezu-Vuvu-Ravoroz\r\nID:DTN,Devezu-Vuvu-Ravoroz\r\n");
    }
    turns();
    ASSERT_TRUE(f.ClientListe->verticalScrollBar()->isVisible());

    const QRect visible = f.ClientListe->viewport()->rect();
    const QImage image = f.ClientListe->viewport()->grab().toImage();
    const QFont textColour = common::windowFont(common::Face::Arial, 16);
    // Column where the right-aligned line ends begin, 2 pixels in from the edge. It is right only
    // when measured with the font the rows are drawn in.
    const int lineEndStart = visible.width() - 2 - QFontMetrics(textColour).horizontalAdvance(u"CR LF "_qs);
    const QColor white(255, 255, 255);
    // Rightmost column in `r` with ink (not white), -1 when none.
    auto inkUntil = [&](QRect r) {
        // Searches from the right, so the first column with ink is the answer. Taking non-white as
        // ink works because the clients here are new-format ones, whose rows are white.
        for (int x = r.right(); x >= r.left(); --x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (image.pixelColor(x, y) != white)
                    return x;
        return -1;
    };
    // Four rows, 192 pixels, fit whole in 204; the fifth is cut off and not measured.
    for (int line = 0; line < 4; ++line) {
        SCOPED_TRACE(line);
        const QRect r = f.ClientListe->visualRect(f.ClientListe->model()->index(line, 0));
        ASSERT_EQ(r.top(), line * 48);
        EXPECT_LE(r.right(), visible.right()) << "the row reaches under the scroll bar";
        EXPECT_GE(inkUntil(QRect(lineEndStart, r.top() + 17, visible.width() - 1 - lineEndStart, 15)), lineEndStart)
            << "the line ends are shown";
        // At least two blank columns, lineEndStart - 2 and lineEndStart - 1, must separate the
        // time from the line ends.
        EXPECT_LE(inkUntil(QRect(1, r.top() + 17, lineEndStart - 1, 15)), lineEndStart - 3)
            << "the connect time runs into the line ends";
        EXPECT_LE(inkUntil(QRect(1, r.top() + 33, visible.width() - 2, 14)), visible.width() - 4)
            << "the names are cut at the edge";
    }
}

// The server box says what its colours mean, wherever the pointer rests on it.
TEST(TMainForm, ServerBoxExplainsItsColour)
{
    TestWindow t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    t.service->reply("10.231.0.1");
    t.service->reply("10.231.0.2");
    t.service->cycle();
    const QString text = f.ServerPanel->toolTip();
    EXPECT_TRUE(text.contains(u"Rot: ein zweiter QJ-Server antwortet im Netz"_qs)) << text.toStdString();
    // The points hit the bare panel, the label, and the list twice, so the children are covered as
    // well as the panel.
    for (const QPoint p : {QPoint(150, 10), QPoint(20, 10), QPoint(60, 35), QPoint(150, 68)}) {
        SCOPED_TRACE(std::to_string(p.x()) + "," + std::to_string(p.y()));
        QWidget* w = f.ServerPanel->childAt(p);
        if (!w)
            w = f.ServerPanel;
        // Sent directly instead of waiting for the hover delay. The event needs the point both in
        // the receiver's own coordinates and on the screen. If a child does not accept it,
        // QApplication passes it up to the parent.
        QHelpEvent e(QEvent::ToolTip, w->mapFrom(f.ServerPanel, p), f.ServerPanel->mapToGlobal(p));
        QApplication::sendEvent(w, &e);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), text);
        QToolTip::hideText();
    }
}

}  // namespace
}  // namespace velmaro::window::test
