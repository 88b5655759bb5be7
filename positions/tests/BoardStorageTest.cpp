// SPDX-License-Identifier: GPL-3.0-or-later
// How the board keeps its positions: one copy of each sender, and indexes
// that find every standing train after long streams of moves.
#include "positions/Board.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace positions;

TEST(BoardStorageTest, PositionsOfOneSenderShareOneCopy)
{
    Board board;
    const Origin a{"10.0.0.1", 1, "A", "Alpha"};
    const Origin b{"10.0.0.2", 2, "B", "Beta"};
    board.apply("4210  4711420100", a, 1);
    board.apply("4210  4712420200", a, 2);
    board.apply("4210  4713430100", b, 3);
    ASSERT_EQ(board.size(), 3u);
    EXPECT_TRUE(board.at(0).by.sameAs(board.at(1).by));
    EXPECT_FALSE(board.at(0).by.sameAs(board.at(2).by));
    EXPECT_EQ(board.at(2).by, b);

    // A sender's copy outlives the reference it came with.
    {
        const OriginRef c(Origin{"10.0.0.3", 3, "C", "Gamma"});
        board.apply("4210  4714430200", c, 4);
    }
    EXPECT_EQ(board.find("430200")->by->longName, "Gamma");

    const OriginRef empty;
    EXPECT_EQ(empty, Origin{});
}

// Moves, clearings, previews and renumberings over a few hundred positions:
// every position is found once by its standing number, blank ones included,
// while the lists of blank positions are compacted on the way.
TEST(BoardStorageTest, EveryPositionFoundByItsNumberAfterLongStreams)
{
    Board board;
    const Origin by{"10.0.0.1", 1, "", ""};
    std::mt19937 rng(11);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const char* types[] = {"10", "10", "10", "21", "05", "06", "30", "51", "53", "20"};
    for (int n = 0; n < 50'000; ++n) {
        const std::string type = types[pick(10)];
        const std::string train = pick(8) == 0 ? "      " : " " + std::to_string(10000 + pick(300));
        std::string address = std::to_string(400000 + pick(400));
        if (type == "21")
            address = "      ";
        else if (type == "30")
            address = pick(4) == 0 ? "      " : " " + std::to_string(10000 + pick(300));
        board.apply("42" + type + train + address, by, n);
        if (n % 5'000 != 0)
            continue;
        for (std::uint32_t i = 0; i < board.size(); ++i) {
            int found = 0;
            for (std::uint32_t j : board.showing(board.at(i).data.GleisZugNr))
                found += j == i;
            ASSERT_EQ(found, 1) << "position " << i << " after " << n;
        }
    }
}
