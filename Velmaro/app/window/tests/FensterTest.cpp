// The window on a service without sockets: layout, start-up, watch colour,
// the newest log line, client rows.
#include "Velmaro/app/window/tests/TestDienst.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTableView>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace velmaro::fenster::test {
namespace {

using telegram::Format;

// Handles what is pending and returns without waiting. Several turns are needed because handling
// one event may post the next. For results that take time the tests use qWaitFor instead.
void Runden(int n = 5)
{
    for (int i = 0; i < n; ++i)
        QCoreApplication::processEvents();
}

TEST(TMainForm, ComponentsStandWhereTheDesignPutsThem)
{
    TestFenster t;
    TMainForm& f = t.form;
    f.show();
    // Geometry is read after the window is exposed, when the platform has placed it and the layout
    // is done.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));

    EXPECT_EQ(f.size(), QSize(715, 302));
    EXPECT_EQ(f.frameGeometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(f.windowTitle(), u"QJ-Server   Version 1.01"_qs);
    EXPECT_FALSE(f.windowIcon().isNull());

    struct Fall {
        QWidget* w;
        QWidget* parent;
        QRect r;
    };
    // The rectangles are relative to the parent and fit together without gaps: 185 + 530 gives the
    // width of 715, and 73 + 25 + 204 gives the height of 302.
    const Fall faelle[] = {
        {f.ProtoBox, &f, {185, 0, 530, 302}},      {f.PosPanel1, &f, {0, 0, 185, 302}},
        {f.ServerPanel, f.PosPanel1, {0, 0, 185, 73}}, {f.PosPanel2, f.PosPanel1, {0, 73, 185, 25}},
        {f.ClientListe, f.PosPanel1, {0, 98, 185, 204}}, {f.Label1, f.ServerPanel, {8, 6, 63, 13}},
        {f.Label2, f.PosPanel2, {8, 6, 64, 13}},    {f.ServerListe2, f.ServerPanel, {0, 25, 185, 48}},
        {f.ServerListe1, f.ServerPanel, {24, 1, 25, 24}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.w->objectName().toStdString());
        EXPECT_EQ(fall.w->parentWidget(), fall.parent);
        EXPECT_EQ(fall.w->geometry(), fall.r);
    }
    EXPECT_TRUE(f.ServerListe2->isVisible());
    EXPECT_FALSE(f.ServerListe1->isVisible());
    EXPECT_EQ(f.Label1->text(), u"QJ-Server:"_qs);
    EXPECT_EQ(f.Label2->text(), u"QJ-Clients:"_qs);
    EXPECT_EQ(f.PortAlt, u"50099"_qs);
    EXPECT_EQ(f.PortNeu, u"50100"_qs);

    // Resizing: the log grows both ways, the client list in height, the rest stays.
    f.resize(1000, 600);
    // Lets the resize reach the nested widgets before their geometry is read.
    Runden();
    // The growth goes to two places: the log gets 1000 - 185 = 815 columns, and the client list
    // 600 - 98 = 502 rows.
    EXPECT_EQ(f.ProtoBox->geometry(), QRect(185, 0, 815, 600));
    EXPECT_EQ(f.PosPanel1->geometry(), QRect(0, 0, 185, 600));
    EXPECT_EQ(f.ClientListe->geometry(), QRect(0, 98, 185, 502));
    EXPECT_EQ(f.ServerPanel->geometry(), QRect(0, 0, 185, 73));
    EXPECT_EQ(f.ServerListe2->geometry(), QRect(0, 25, 185, 48));
    EXPECT_EQ(f.PosPanel2->geometry(), QRect(0, 73, 185, 25));
}

TEST(TMainForm, StartsTheSocketsOnceAfterTheFirstShowing)
{
    TestFenster t;
    // Gives a start that was posted too early the chance to arrive, so that the count of 0 means
    // something.
    Runden();
    EXPECT_EQ(t.dienst->starts, 0) << "nothing starts before the window shows";
    EXPECT_FALSE(t.form.Gestartet);
    t.form.show();
    // The flag is set while the window is being shown, but the service is started later from the
    // event loop. Both checks must stand before the next wait.
    EXPECT_TRUE(t.form.Gestartet);
    EXPECT_EQ(t.dienst->starts, 0) << "the start is a message of its own";
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.dienst->starts == 1; }, 5000));
    // A second showing must not start the sockets again. The turns after it would deliver a second
    // start message if there were one.
    t.form.hide();
    t.form.show();
    Runden();
    EXPECT_EQ(t.dienst->starts, 1);
}

TEST(TMainForm, AFailedStartShowsOneErrorBoxAndGoesOn)
{
    TestFenster t;
    t.dienst->startFehler = u"Listen 0.0.0.0:50099: Address already in use"_qs;

    // The box is modal: look for it from a timer, note what it says, close it.
    int boxen = 0;
    QString titel, text;
    QMessageBox::Icon symbol = QMessageBox::NoIcon;
    QTimer suche;
    QObject::connect(&suche, &QTimer::timeout, [&] {
        // While the box is open its own event loop runs inside the wait below, and the timer keeps
        // firing there. Closing the box is what lets that wait come back.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxen;
            titel = box->windowTitle();
            text = box->text();
            symbol = box->icon();
            box->done(QMessageBox::Ok);
        }
    });
    suche.start(10);
    t.form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxen > 0; }, 5000));
    // The timer still runs during these turns, so a second box would be found, counted and closed
    // instead of blocking the test.
    Runden(20);
    suche.stop();

    EXPECT_EQ(boxen, 1);
    EXPECT_EQ(t.dienst->starts, 1);
    EXPECT_EQ(titel, u"QJ-Server-KT"_qs);
    EXPECT_EQ(text, t.dienst->startFehler);
    EXPECT_EQ(symbol, QMessageBox::Critical);
    EXPECT_TRUE(t.form.isVisible());
    EXPECT_EQ(t.form.protokoll().rowCount(), 0) << "the failure is not logged";

    // The hub goes on with what it has.
    t.dienst->hub().accept(Format::Neu, "127.0.0.1", 1234);
    // The log takes its lines over at the end of a turn, so the row has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.form.protokoll().rowCount() == 1; }, 5000));
}

// Renders the widget with its children into an image and reads one pixel in the widget's own
// coordinates, so a pixel of the panel can belong to its label or list.
QColor Pixel(QWidget* w, QPoint p)
{
    return w->grab().toImage().pixelColor(p);
}

TEST(TMainForm, ServerBoxTakesTheWatchColour)
{
    TestFenster t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    const QColor knopfFlaeche = f.palette().color(QPalette::Window);

    // Panel, the label's free corner and the list's empty area.
    auto farben = [&] {
        // The label covers (8, 6) with 63 by 13 pixels, so (70, 18) is its last pixel. The point
        // (180, 68) lies in the list, which begins at row 25 of the panel.
        return std::vector<QColor>{Pixel(f.ServerPanel, {2, 2}), Pixel(f.ServerPanel, {8 + 62, 6 + 12}),
                                   Pixel(f.ServerPanel, {180, 68})};
    };
    EXPECT_EQ(farben(), std::vector<QColor>(3, knopfFlaeche));

    struct Fall {
        std::vector<std::string> antworten;
        QColor farbe;
    };
    // The number of replies decides, not the number of different addresses: the same address twice
    // gives red, like two different ones. One reply or none gives green.
    const Fall faelle[] = {
        {{"10.231.0.1", "10.231.0.2"}, QColor(255, 0, 0)},
        {{"10.231.0.1"}, QColor(0, 255, 0)},
        {{"10.231.0.1", "10.231.0.1"}, QColor(255, 0, 0)},
        {{}, QColor(0, 255, 0)},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.antworten.size());
        for (const auto& a : fall.antworten)
            t.dienst->antwort(a);
        // Closes the cycle and shows its replies. The next case starts from nothing, as the counts
        // below match that case's own replies.
        t.dienst->zyklus();
        EXPECT_EQ(farben(), std::vector<QColor>(3, fall.farbe));
        ASSERT_EQ(f.ServerListe2->count(), static_cast<int>(fall.antworten.size()));
        for (int i = 0; i < f.ServerListe2->count(); ++i)
            EXPECT_EQ(f.ServerListe2->item(i)->text().toStdString(), fall.antworten[static_cast<std::size_t>(i)]);
        EXPECT_EQ(f.ServerListe1->count(), 0);
    }
}

// Forged replies by the hundred: the list shows the first 64 and how many more came.
TEST(TMainForm, ServerListShowsTheBoundAndTheRest)
{
    TestFenster t;
    TMainForm& f = t.form;
    // Up to 64 replies have a row each. Beyond that one more row tells the rest, so 65 replies
    // still make 65 rows, and 1000 leave 1000 - 64 = 936 for the last one.
    const struct {
        int replies;
        int rows;
        std::string last;
    } cases[] = {{64, 64, "10.0.0.63"}, {65, 65, "(1 more)"}, {1000, 65, "(936 more)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replies);
        for (int i = 0; i < c.replies; ++i)
            t.dienst->antwort("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        t.dienst->zyklus();
        ASSERT_EQ(f.ServerListe2->count(), c.rows);
        EXPECT_EQ(f.ServerListe2->item(0)->text().toStdString(), "10.0.0.0");
        EXPECT_EQ(f.ServerListe2->item(c.rows - 1)->text().toStdString(), c.last);
        EXPECT_EQ(f.ServerListe1->count(), 0);
    }
}

TEST(TMainForm, NewestLogLineIsSelectedAndInView)
{
    TestFenster t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    auto& log = f.protokoll();
    // Returns all selected rows, so comparing with a list of one also proves that the earlier
    // selection is gone.
    auto gewaehlt = [&] {
        std::vector<int> z;
        for (const QModelIndex& i : f.ProtoBox->selectionModel()->selectedIndexes())
            z.push_back(i.row());
        return z;
    };

    for (const char* z : {"eins", "zwei", "drei"})
        log.Protokoll(z);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.rowCount() == 3; }, 5000));
    EXPECT_EQ(gewaehlt(), std::vector<int>{2});
    EXPECT_EQ(f.ProtoBox->currentIndex().row(), 2);

    // The user picks an older line; the next line takes the selection back.
    f.ProtoBox->setCurrentIndex(log.index(0));
    // Checked before the next line is logged, to show that the user's choice holds until then.
    EXPECT_EQ(gewaehlt(), std::vector<int>{0});
    log.Protokoll("vier");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.rowCount() == 4; }, 5000));
    EXPECT_EQ(gewaehlt(), std::vector<int>{3});

    // Far more lines than fit: the newest is scrolled into view, also after scrolling up.
    for (int i = 0; i < 200; ++i)
        log.Protokoll("Zeile " + std::to_string(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.rowCount() == 204; }, 5000));
    // Scrolls to the top first, so the next line can be in view only if the window scrolls to it.
    f.ProtoBox->verticalScrollBar()->setValue(0);
    log.Protokoll("letzte");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.rowCount() == 205; }, 5000));
    Runden();
    EXPECT_EQ(gewaehlt(), std::vector<int>{204});
    const QRect sichtbar = f.ProtoBox->viewport()->rect();
    EXPECT_TRUE(sichtbar.contains(f.ProtoBox->visualRect(log.index(204))));
    EXPECT_EQ(f.ProtoBox->visualRect(log.index(204)).height(), 16);
}

TEST(TMainForm, ClientRowsFollowTheHub)
{
    TestFenster t;
    TMainForm& f = t.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    Hub& hub = t.dienst->hub();
    const ClientId neu = hub.accept(Format::Neu, "127.0.0.1", 1234);
    hub.accept(Format::Alt, "127.0.0.1", 1235);
    // The rows are there as soon as accept returns, unlike the log lines, which are waited for
    // below.
    ASSERT_EQ(f.ClientListe->model()->rowCount(), 2);
    Runden();

    const QImage bild = f.ClientListe->viewport()->grab().toImage();
    // The second row starts at 48, so the probes below add 48 to reach the same place in it. Rows
    // 47 and 48 are the bottom frame of the first client and the top frame of the second.
    EXPECT_EQ(f.ClientListe->visualRect(f.ClientListe->model()->index(1, 0)).top(), 48);
    EXPECT_EQ(bild.pixelColor(150, 8), QColor(255, 255, 255));
    EXPECT_EQ(bild.pixelColor(150, 48 + 8), QColor(192, 192, 192));
    EXPECT_EQ(bild.pixelColor(150, 47), QColor(0, 0, 0));
    EXPECT_EQ(bild.pixelColor(150, 48), QColor(0, 0, 0));

    // The hub's log lines land in the window's log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.protokoll().rowCount() == 2; }, 5000));
    EXPECT_EQ(f.protokoll().zeile(0), "Verbinde mit Client 127.0.0.1:1234");

    // The row leaves the list once the client has ended and been released, in this order.
    hub.ended(neu);
    hub.release(neu);
    EXPECT_EQ(f.ClientListe->model()->rowCount(), 1);
}

}  // namespace
}  // namespace velmaro::fenster::test
