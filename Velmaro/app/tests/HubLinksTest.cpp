// SPDX-License-Identifier: GPL-3.0-or-later
// A spare's links on loopback, against small servers that play the other hub.
#include "Velmaro/app/HubLinks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmaro {
namespace {

QCoreApplication& app()
{
    // Static because QCoreApplication keeps a reference to argc and uses argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "velmaro_links_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Runs the loop until `done` or `ms` pass; returns the time taken.
qint64 runUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the time, so one that already holds runs no events. A
    // condition that stays false simply lets the time pass with the loop running.
    while (!done() && t.elapsed() < ms)
        app().processEvents(QEventLoop::AllEvents, 20);
    return t.elapsed();
}

// What the other hub does with the link's lines.
enum class Peer { Pong, SparePong, Silent, Closes, Floods };

// The server takes a free port, so runs side by side don't clash. Its handlers read peer_ when an
// event comes, so a test sets it before it opens the link.
class HubLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections_;
                if (peer_ == Peer::Closes) {
                    s->close();
                    continue;
                }
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // Silent matches no branch below: its data is read and recorded but gets no
                    // reply. The others answer once per read, not per PING found in it.
                    received_ += s->readAll().toStdString();
                    if (peer_ == Peer::Pong || peer_ == Peer::Floods) {
                        // Telegrams passed on to every client come first; a flood has no line end.
                        s->write(peer_ == Peer::Floods ? QByteArray(1 << 20, 'x') + "\r\nPONG:\r\n"
                                                       : QByteArray("ZLV:4210  4711420100\r\nPONG:\r\n"));
                    } else if (peer_ == Peer::SparePong) {
                        s->write("PONG:Reserve aktiv\r\n");
                    }
                });
            }
        });
    }
    HubReply reply() const { return {"127.0.0.1", server_.serverPort()}; }

    QTcpServer server_;
    Peer peer_ = Peer::Pong;
    std::string received_;
    int connections_ = 0;
    std::vector<PeerKind> answers_;
    std::vector<std::string> lost_;
    std::vector<bool> unanswered_;
    // Declared after the vectors its callbacks write to, so it is destroyed before them.
    HubLinks links_{[this](const std::string&, PeerKind k) { answers_.push_back(k); },
                    [this](const std::string& a, bool unanswered) {
                        lost_.push_back(a);
                        unanswered_.push_back(unanswered);
                    }};
};

TEST_F(HubLinksTest, AnnouncesItselfAndReadsTheKindFromThePong)
{
    for (const Peer p : {Peer::Pong, Peer::SparePong}) {
        peer_ = p;
        answers_.clear();
        received_.clear();
        links_.open(reply());
        runUntil([this] { return !answers_.empty(); }, 3000);
        ASSERT_FALSE(answers_.empty());
        EXPECT_EQ(answers_.front(), p == Peer::Pong ? PeerKind::Plain : PeerKind::SpareAnswering);
        // The link must send its ID line first and the PING directly after it, with nothing in
        // front.
        EXPECT_EQ(received_.substr(0, spare::IdLine.size() + spare::PingLine.size()),
                  std::string(spare::IdLine) + std::string(spare::PingLine));
        // Frees the address for the next round. Closing a link oneself is not a loss, so lost_
        // must still be empty after both rounds.
        links_.close("127.0.0.1");
    }
    EXPECT_TRUE(lost_.empty());
}

TEST_F(HubLinksTest, PingsEverySecondWhileTheHubAnswers)
{
    links_.open(reply());
    runUntil([] { return false; }, 2600);
    // PINGs at about 0, 1 and 2 seconds give three answers in 2600 ms; the upper limit leaves room
    // for one more.
    EXPECT_GE(answers_.size(), 3u);
    EXPECT_LE(answers_.size(), 4u);
    EXPECT_TRUE(lost_.empty());
    EXPECT_EQ(links_.size(), 1u);
    EXPECT_EQ(connections_, 1);  // one connection all along
}

// The end of a link is told within the bound, once, whatever the other side does.
TEST_F(HubLinksTest, TellsTheEndWithinTheBound)
{
    const struct {
        const char* name;
        Peer peer;
        bool refused;
    } cases[] = {
        {"closes", Peer::Closes, false},
        {"never answers (stalled)", Peer::Silent, false},
        {"nothing listens", Peer::Pong, true},
    };
    for (const auto& c : cases) {
        peer_ = c.peer;
        lost_.clear();
        unanswered_.clear();
        HubReply r = reply();
        if (c.refused) {
            // The probe finds a free port and gives it up at the end of this block, so the link is
            // refused there.
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            r.port = probe.serverPort();
        }
        links_.open(r);
        const qint64 took = runUntil([this] { return !lost_.empty(); }, 4000);
        EXPECT_EQ(lost_, std::vector<std::string>{"127.0.0.1"}) << c.name;
        // The flag tells a hub that took the connection but stayed silent from one that closed or
        // refused it.
        EXPECT_EQ(unanswered_, std::vector<bool>{c.peer == Peer::Silent}) << c.name;
        EXPECT_LE(took, HubLinks::AnswerDueMs + HubLinks::PingIntervalMs / 2) << c.name;
        // Runs on after the first report, so a second one for the same link would be seen.
        runUntil([] { return false; }, 300);
        EXPECT_EQ(lost_.size(), 1u) << c.name;
        EXPECT_EQ(links_.size(), 0u) << c.name;
    }
}

// A line without end is dropped as it comes, not kept: the PONG behind it still counts.
TEST_F(HubLinksTest, LongLinesAreDroppedUnkept)
{
    // The peer sends 1048576 characters before the first line end, then the PONG, which must still
    // be read as that of a plain hub.
    peer_ = Peer::Floods;
    links_.open(reply());
    runUntil([this] { return !answers_.empty(); }, 5000);
    ASSERT_FALSE(answers_.empty());
    EXPECT_EQ(answers_.front(), PeerKind::Plain);
}

}  // namespace
}  // namespace velmaro
