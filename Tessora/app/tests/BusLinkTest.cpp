// SPDX-License-Identifier: GPL-3.0-or-later
// The bus link against a stand-in hub, inside a private network namespace.
// The search is ticked by hand: no test waits for ConnectTimer.
#include "Tessora/app/tests/FakeHub.h"

#include "Tessora/app/BusLink.h"
#include "Tessora/app/TessoraF.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace testhub;
using telegram::ZlvFields;
using tessora::BusLink;

namespace {

const QByteArray IdLine = "ID:DTN,Devezu-Vuvu-Ravoroz\r\n";
// Bound for one exchange over the namespace's loopback.
constexpr int NetworkWait = 5000;

QByteArray reply(const QByteArray& rest) { return "QJSERVERPORT:" + rest; }
QByteArray reply(quint16 port) { return reply(QByteArray::number(port)); }

QString server(const Query& q, long port) { return QStringLiteral("Server: %1:%2").arg(q.from.toString()).arg(port); }

// A link with everything it reports written down.
struct Station {
    BusLink link{BusLink::Ticks::Manual};
    std::vector<ZlvFields> received;
    std::vector<QString> status;
    int lost = 0;

    Station()
    {
        link.setReceiver([this](const ZlvFields& f) { received.push_back(f); });
        QObject::connect(&link, &BusLink::statusChanged, &link, [this](const QString& s) { status.push_back(s); });
        QObject::connect(&link, &BusLink::connectionLost, &link, [this] { ++lost; });
    }
};

bool identified(const FakeListener& l, std::size_t i = 0)
{
    return l.connections().size() > i && l.connections()[i].received == IdLine;
}

}  // namespace

TEST(BusLinkTest, ConnectTimerRunsEveryThreeSecondsOnlyWithTimerTicks)
{
    BusLink timed;
    EXPECT_EQ(timed.connectTimer().interval(), 3000);
    EXPECT_FALSE(timed.connectTimer().isSingleShot());
    // Not at once: the first query goes out one interval after start.
    EXPECT_FALSE(timed.connectTimer().isActive());
    timed.start();
    EXPECT_TRUE(timed.connectTimer().isActive());
    EXPECT_EQ(timed.state(), BusLink::State::Searching);

    BusLink manual{BusLink::Ticks::Manual};
    manual.start();
    EXPECT_FALSE(manual.connectTimer().isActive());
}

TEST(BusLinkTest, EachTickBroadcastsOneQueryFromTheSameSocket)
{
    FakeDiscovery hub;
    ASSERT_TRUE(hub.bound());
    Station st;

    st.link.tick();
    ASSERT_TRUE(waitFor([&] { return hub.queries().size() == 1; }, NetworkWait));
    st.link.tick();
    ASSERT_TRUE(waitFor([&] { return hub.queries().size() == 2; }, NetworkWait));
    const Query& a = hub.queries()[0];
    const Query& b = hub.queries()[1];
    EXPECT_EQ(a.data, QByteArray("QJSERVER?"));
    EXPECT_EQ(b.data, QByteArray("QJSERVER?"));
    if (!a.to.isNull()) {
        EXPECT_EQ(a.to, QHostAddress(QHostAddress::Broadcast));
    }
    // The socket stays open between queries, so replies to every query reach it.
    EXPECT_EQ(a.fromPort, b.fromPort);
    EXPECT_EQ(st.link.state(), BusLink::State::Searching);
    EXPECT_TRUE(st.status.empty());
}

TEST(BusLinkTest, ConnectsToThePortInTheReply)
{
    // Port text behind the prefix -> what the station makes of it.
    const std::vector<QByteArray> texts = {"050100", "50100abc", "  50100"};
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        FakeDiscovery hub;
        FakeListener listener(50100);
        ASSERT_TRUE(listener.listening());
        hub.setOnQuery([&](const Query& q) { hub.answer(q, reply(text)); });
        Station st;
        st.link.tick();

        ASSERT_TRUE(waitFor([&] { return identified(listener); }, NetworkWait));
        EXPECT_EQ(st.link.state(), BusLink::State::Connected);
        ASSERT_EQ(st.status.size(), 1u);
        EXPECT_EQ(st.status[0], server(hub.queries()[0], 50100));
        // To the address the reply came from.
        EXPECT_EQ(listener.connections()[0].socket->peerAddress(), hub.queries()[0].from);
    }
}

TEST(BusLinkTest, ConnectedSendsAndReceivesLines)
{
    FakeDiscovery hub;
    FakeListener listener;
    hub.setOnQuery([&](const Query& q) { hub.answer(q, reply(listener.port())); });
    Station st;
    EXPECT_FALSE(st.link.SendeZLV("10", "4711", "420100"));  // not connected: dropped, not kept
    st.link.tick();
    ASSERT_TRUE(waitFor([&] { return identified(listener); }, NetworkWait));
    Connection& c = listener.connections()[0];

    EXPECT_TRUE(st.link.SendeZLV("10", "4711", "420100"));
    ASSERT_TRUE(waitFor([&] { return c.received.size() >= IdLine.size() + 22; }, NetworkWait));
    EXPECT_EQ(c.received, IdLine + "ZLV:4210  4711420100\r\n");

    // Other keys in between, LF and CR alone, an old-format body of 20.
    c.socket->write("UHR:12:00:00\r\nZLV:4210  0815420200\nPONG:\r\nZLV:4253 12345430100    \r");
    ASSERT_TRUE(waitFor([&] { return st.received.size() >= 2; }, NetworkWait));
    const std::vector<ZlvFields> expected = {{"42", "10", "  0815", "420200"}, {"42", "53", " 12345", "430100"}};
    EXPECT_EQ(st.received, expected);

    // No queries while connected; replies are ignored.
    st.link.tick();
    hub.answer(hub.queries().back(), reply(freePort()));
    st.link.SendeZLV("06", "", "420100");
    ASSERT_TRUE(
        waitFor([&] { return c.received.endsWith("\r\n") && c.received.size() >= IdLine.size() + 44; }, NetworkWait));
    EXPECT_EQ(st.status.size(), 1u);
    EXPECT_EQ(listener.connections().size(), 1u);
    EXPECT_EQ(hub.queries().size(), 1u);
    EXPECT_EQ(st.link.state(), BusLink::State::Connected);
}

TEST(BusLinkTest, SearchesAgainAfterTheEndAndForgetsTheUnfinishedLine)
{
    FakeDiscovery hub;
    FakeListener listener;
    hub.setOnQuery([&](const Query& q) { hub.answer(q, reply(listener.port())); });
    Station st;
    st.link.tick();
    ASSERT_TRUE(waitFor([&] { return identified(listener); }, NetworkWait));
    const QString statusBefore = st.link.status();

    // The hub goes away in the middle of a line.
    listener.connections()[0].socket->write("ZLV:4210  47");
    listener.connections()[0].socket->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return st.link.state() == BusLink::State::Searching; }, NetworkWait));
    EXPECT_EQ(st.lost, 1);
    EXPECT_FALSE(st.link.SendeZLV("10", "4711", "420100"));

    // The next tick queries again.
    st.link.tick();
    ASSERT_TRUE(waitFor([&] { return hub.queries().size() == 2; }, NetworkWait));
    ASSERT_TRUE(waitFor([&] { return identified(listener, 1); }, NetworkWait));
    EXPECT_EQ(listener.connections().size(), 2u);
    EXPECT_EQ(st.link.state(), BusLink::State::Connected);
    EXPECT_EQ(st.link.status(), statusBefore);  // the close itself writes no status text

    // Glued to the old tail these would make "ZLV:4210  4711420100".
    listener.connections()[1].socket->write("11420100\r\nZLV:4210  0815420200\r\n");
    ASSERT_TRUE(waitFor([&] { return !st.received.empty(); }, NetworkWait));
    const std::vector<ZlvFields> expected = {{"42", "10", "  0815", "420200"}};
    EXPECT_EQ(st.received, expected);
}

TEST(BusLinkTest, RefusedAttemptShowsTheErrorAndKeepsSearching)
{
    FakeDiscovery hub;
    const quint16 closedPort = freePort();
    hub.setOnQuery([&](const Query& q) { hub.answer(q, reply(closedPort)); });
    Station st;
    st.link.tick();

    ASSERT_TRUE(waitFor([&] { return st.link.status() == "Can't connect, error #10061"; }, NetworkWait));
    ASSERT_EQ(st.status.size(), 2u);
    EXPECT_EQ(st.status[0], server(hub.queries()[0], closedPort));
    EXPECT_EQ(st.link.state(), BusLink::State::Searching);
    EXPECT_EQ(st.lost, 0);  // a failed attempt is no lost connection
    // And it keeps trying.
    st.link.tick();
    ASSERT_TRUE(waitFor([&] { return st.status.size() >= 4; }, NetworkWait));
    EXPECT_EQ(st.status[2], server(hub.queries()[1], closedPort));
    EXPECT_EQ(st.status[3], "Can't connect, error #10061");
}

TEST(BusLinkTest, AttemptRefusedAtOnceLetsTheNextReplyIn)
{
    FakeDiscovery hub;
    FakeListener listener;
    // No digits gives port 0; numbers beyond 65535 are shown as read (very
    // long ones saturate). None of them can even be tried, so the last reply
    // of the same burst must connect.
    hub.setOnQuery([&](const Query& q) {
        hub.answer(q, reply(QByteArray()));
        hub.answer(q, reply("70000"));
        hub.answer(q, reply("99999999999999"));
        hub.answer(q, reply(listener.port()));
    });
    Station st;
    st.link.tick();

    ASSERT_TRUE(waitFor([&] { return identified(listener); }, NetworkWait));
    const Query& q = hub.queries()[0];
    const std::vector<QString> expected = {server(q, 0), server(q, 70000), server(q, 999999999),
                                           server(q, listener.port())};
    EXPECT_EQ(st.status, expected);
}

TEST(BusLinkTest, SecondReplyDuringTheAttemptOnlyChangesTheStatus)
{
    // Hub A's listener has a backlog of one, filled by another client: the
    // station's SYNs are dropped and its attempt hangs until A accepts.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const quint16 portA = ntohs(addr.sin_port);
    FakeListener a(FakeListener::TakeOver{fd});
    ASSERT_TRUE(a.listening());
    a.server().pauseAccepting();
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target = addr;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);

    FakeListener b;
    FakeDiscovery hub;
    bool firstReply = true;
    hub.setOnQuery([&](const Query& q) {
        if (firstReply)
            hub.answer(q, reply(portA));
        firstReply = false;
    });
    Station st;
    st.link.tick();
    ASSERT_TRUE(waitFor([&] { return st.link.state() == BusLink::State::Connecting; }, NetworkWait));

    hub.answer(hub.queries().back(), reply(b.port()));
    ASSERT_TRUE(waitFor([&] { return st.link.status() == server(hub.queries().back(), b.port()); }, NetworkWait));
    EXPECT_FALSE(st.link.SendeZLV("10", "4711", "420100"));  // dropped during the attempt
    // Queries go on while the attempt hangs.
    st.link.tick();
    ASSERT_TRUE(waitFor([&] { return hub.queries().size() == 2; }, NetworkWait));
    EXPECT_EQ(st.link.state(), BusLink::State::Connecting);

    a.server().resumeAccepting();
    // The first attempt goes on and reaches A once the station's SYN is sent
    // again; B never hears from the station.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Connection& c : a.connections())
                if (c.received == IdLine)
                    return true;
            return false;
        },
        20000));
    EXPECT_EQ(st.link.state(), BusLink::State::Connected);
    EXPECT_TRUE(b.connections().empty());
    EXPECT_EQ(st.link.status(), server(hub.queries().back(), b.port()));
    ::close(filler);
}

TEST(BusLinkTest, WindowShowsReceivedTelegramsAndSendsButtonPresses)
{
    FakeDiscovery hub;
    FakeListener listener;
    hub.setOnQuery([&](const Query& q) { hub.answer(q, reply(listener.port())); });
    tessora::TClientForm form{BusLink::Ticks::Manual};
    form.busLink().tick();
    ASSERT_TRUE(waitFor([&] { return identified(listener); }, NetworkWait));
    Connection& c = listener.connections()[0];
    EXPECT_EQ(form.Status->currentMessage(), server(hub.queries()[0], listener.port()));

    c.socket->write("ZLV:4210  4711420100\r\n");
    ASSERT_TRUE(waitFor([&] { return form.LUL->text() == "  4711"; }, NetworkWait));
    EXPECT_TRUE(c.received == IdLine);  // a received telegram is not sent back

    form.RB430100->setChecked(true);
    form.ZugE->setText("0815");
    form.EingabeBtn->click();
    ASSERT_TRUE(waitFor([&] { return c.received.size() >= IdLine.size() + 22; }, NetworkWait));
    EXPECT_EQ(c.received, IdLine + "ZLV:4210  0815430100\r\n");
    EXPECT_EQ(form.RUL->text(), "  0815");
}

TEST(BusLinkTest, WindowShowsALostHubAtOnceUntilTheNextConnection)
{
    FakeDiscovery hub;
    FakeListener listener;
    hub.setOnQuery([&](const Query& q) { hub.answer(q, reply(listener.port())); });
    tessora::TClientForm form{BusLink::Ticks::Manual};
    form.setStationId({"S1", "Stellwerk Nord"});
    form.busLink().tick();
    ASSERT_TRUE(
        waitFor([&] { return !listener.connections().empty() && listener.connections()[0].received.endsWith("\r\n"); },
                NetworkWait));
    EXPECT_EQ(listener.connections()[0].received, "ID:S1,Stellwerk Nord\r\n");
    const QString found = server(hub.queries()[0], listener.port());
    EXPECT_EQ(form.Status->currentMessage(), found);
    EXPECT_FALSE(form.statusAlarm());

    listener.connections()[0].socket->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return form.busLink().state() == BusLink::State::Searching; }, NetworkWait));
    EXPECT_EQ(form.Status->currentMessage(), QString::fromUtf8("Keine Verbindung – suche Server ..."));
    EXPECT_TRUE(form.statusAlarm());
    EXPECT_EQ(form.Status->grab().toImage().pixelColor(3, 3), QColor(255, 0, 0));

    // An entry meanwhile changes the position but tells that it went nowhere.
    form.ZugE->setText("999");
    form.EingabeBtn->click();
    EXPECT_EQ(form.LUL->text(), "   999");
    EXPECT_EQ(form.Status->currentMessage(), QString::fromUtf8("Nicht gesendet – keine Verbindung zum Server"));

    // The reply's text shows as before; red until the connection is up.
    form.busLink().tick();
    ASSERT_TRUE(waitFor([&] { return listener.connections().size() == 2; }, NetworkWait));
    ASSERT_TRUE(waitFor([&] { return form.busLink().state() == BusLink::State::Connected; }, NetworkWait));
    EXPECT_EQ(form.Status->currentMessage(), server(hub.queries()[1], listener.port()));
    EXPECT_FALSE(form.statusAlarm());
    EXPECT_NE(form.Status->grab().toImage().pixelColor(3, 3), QColor(255, 0, 0));
}
