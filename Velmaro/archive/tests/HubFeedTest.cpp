// SPDX-License-Identifier: GPL-3.0-or-later
// The hub core feeding the board: old- and new-format ZLV telegrams alike,
// other lines only into the history, the names of the log line.
#include "Velmaro/archive/HubFeed.h"
#include "Velmaro/core/tests/HubFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace velmaro::test {
namespace {

class HubFeedTest : public HubFixture {
protected:
    HubFeedTest() { hub.setTelegramObserver(&feed); }
    BoardService service;
    std::vector<std::size_t> changes;
    HubFeed feed{service, clock,
                 [this](const BoardService&, const std::vector<std::uint32_t>& c) { changes.push_back(c.size()); }};
};

TEST_F(HubFeedTest, BothFormatsChangeTheBoardAlike)
{
    const ClientId n = newClient("10.0.0.1", 1000);
    const ClientId o = oldClient("10.0.0.2", 2000);
    hub.dataAvailable(n, "ID:DTN,Devezu\r\nZLV:4210  4711420100\r\n");
    clock.now += 5;
    hub.dataAvailable(o, "4210  4711430100    ");  // old format: the train moves on
    hub.dataAvailable(o, "999112:00:00        ");  // clock telegram
    hub.dataAvailable(n, "PING:\r\nUHR:12:00:00\r\nZLV:4251   815430200\r\n");
    feed.sync();

    const positions::Board& b = service.board();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b.find("420100")->data.GleisZugNr, "      ");
    EXPECT_EQ(b.find("430100")->data.GleisZugNr, "  4711");
    EXPECT_EQ(b.find("430100")->by, (positions::Origin{"10.0.0.2", 2000, "", ""}));
    EXPECT_EQ(b.find("430100")->changedMs, clock.now);
    EXPECT_EQ(b.find("420100")->by->address, "10.0.0.2");  // cleared by the old-format move
    EXPECT_EQ(b.find("430200")->data.AngebotZugNr, "   815");
    EXPECT_EQ(b.find("430200")->by, (positions::Origin{"10.0.0.1", 1000, "DTN", "Devezu"}));
    EXPECT_EQ(changes, (std::vector<std::size_t>{1, 2, 1}));

    const auto h = service.trainHistory("4711", {});
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].raw, "4210  4711430100    ");
    EXPECT_FALSE(h[0].newFormat);
    EXPECT_EQ(h[1].raw, "ZLV:4210  4711420100");
    EXPECT_EQ(h[1].shortName, "DTN");
    EXPECT_EQ(h[1].sender, "10.0.0.1:1000");
    // Telegrams are still delivered as before.
    EXPECT_EQ(drain(o), "4210  4711420100    \r\n999112:00:00        \r\n4251   815430200    \r\n");
}

TEST_F(HubFeedTest, IdentificationLineKeepsTheNamesOfItsLogLine)
{
    const ClientId n = newClient("10.0.0.1", 1000);
    hub.dataAvailable(n, "ID:AAA,First\r\nID:BBB,Second\r\n");
    feed.sync();
    EXPECT_EQ(service.board().size(), 0u);
    EXPECT_EQ(log.lines.back(), "10.0.0.1:1000|First|AAA|ID:BBB,Second");
}

// `count` telegrams of one station moving trains over 3,000 positions, in
// reads of `perRead`, into `hub` from `id`; the same bodies into `reference`.
void moveTrains(Hub& hub, ClientId id, int count, positions::Board& reference, std::int64_t nowMs, int perRead = 1000)
{
    const positions::OriginRef by(positions::Origin{"10.0.0.1", 1000, "", ""});
    std::string read;
    for (int i = 0; i < count; ++i) {
        char body[17];
        std::snprintf(body, sizeof body, "4210%6d%06d", i % 5000 + 1, 420100 + i % 3000);
        read += "ZLV:";
        read += body;
        read += "\r\n";
        reference.apply(body, by, nowMs);
        if ((i + 1) % perRead == 0 || i + 1 == count) {
            hub.dataAvailable(id, read);
            read.clear();
        }
    }
}

void expectSameBoard(const positions::Board& got, const positions::Board& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::uint32_t i = 0; i < want.size(); ++i) {
        const positions::PositionData& g = got.at(i).data;
        const positions::PositionData& w = want.at(i).data;
        ASSERT_EQ(g.GleisAdresse, w.GleisAdresse) << i;
        ASSERT_EQ(g.GleisZugNr, w.GleisZugNr) << i;
        ASSERT_EQ(g.AngebotZugNr, w.AngebotZugNr) << i;
        ASSERT_EQ(g.VorschauZugNr, w.VorschauZugNr) << i;
    }
}

// The board's thread slowed down far below the bus: the bus waits for it
// at the bound instead of queueing without end, also when every read is a
// batch of one telegram, and not one telegram is lost or taken out of order.
TEST_F(HubFeedTest, ASlowBoardMakesTheBusWaitAndLosesNothing)
{
    BoardService slowService;
    int changed = 0;                         // the board's thread alone
    constexpr std::size_t Bound = 64 << 10;  // a few reads
    HubFeed slow(
        slowService, clock,
        [&changed](const BoardService&, const std::vector<std::uint32_t>&) {
            if (++changed % 1000 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        Bound);
    hub.setTelegramObserver(&slow);
    const ClientId n = newClient("10.0.0.1", 1000);
    positions::Board reference;
    moveTrains(hub, n, 150'000, reference, clock.now);
    slow.sync();
    EXPECT_GT(slow.waits(), 10u);
    EXPECT_LE(slow.mostQueuedBytes(), Bound);
    const std::uint64_t waited = slow.waits();
    moveTrains(hub, n, 5'000, reference, clock.now, 1);
    slow.sync();
    hub.setTelegramObserver(&feed);

    EXPECT_GT(slow.waits(), waited);
    EXPECT_LE(slow.mostQueuedBytes(), Bound);
    EXPECT_EQ(slow.failures(), 0u);
    expectSameBoard(slowService.board(), reference);
    EXPECT_EQ(slowService.published()->size(), reference.size());  // sync() publishes
    // Train 1 came every 5,000th telegram of each run; the newest 100,000 are kept.
    EXPECT_EQ(slowService.trainHistory("1", {}).size(), 20u);
    EXPECT_EQ(slowService.trainHistory("1", {})[0].address, "420100");  // the second run's first
    EXPECT_EQ(slowService.trainHistory("1", {})[1].address, "421100");  // the first's 145,000th
}

TEST_F(HubFeedTest, EverythingHandedOverIsDoneBeforeTheFeedGoes)
{
    BoardService s;
    positions::Board reference;
    {
        HubFeed f(s, clock);
        hub.setTelegramObserver(&f);
        moveTrains(hub, newClient("10.0.0.1", 1000), 20'500, reference, clock.now);
        hub.setTelegramObserver(&feed);
    }
    expectSameBoard(s.board(), reference);
    EXPECT_EQ(s.published()->size(), reference.size());
    EXPECT_EQ(s.trainHistory("1", {}).size(), 5u);
}

}  // namespace
}  // namespace velmaro::test
