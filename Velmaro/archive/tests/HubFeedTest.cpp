// SPDX-License-Identifier: GPL-3.0-or-later
// The hub core feeding the board: old- and new-format ZLV telegrams alike,
// other lines only into the history, the names of the log line.
#include "Velmaro/archive/HubFeed.h"
#include "Velmaro/core/tests/HubFixture.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmaro::test
