// SPDX-License-Identifier: GPL-3.0-or-later
// The watch line on standard error: the count of every reply, the addresses
// listed, and how many more there were.
#include "Velmaro/app/Headless.h"
#include "Velmaro/core/DuplicateHubWatch.h"

#include <gtest/gtest.h>

namespace velmaro {
namespace {

TEST(WatchLineTest, Table)
{
    std::vector<std::string> many(64, "10.0.0.1");
    std::string manyText;
    for (const auto& a : many)
        manyText += ' ' + a;
    const struct {
        std::vector<std::string> listed;
        std::size_t replies;
        std::string line;
    } cases[] = {
        {{}, 0, "watch: 0\n"},
        {{"127.0.0.1"}, 1, "watch: 1 127.0.0.1\n"},
        {{"127.0.0.1", "127.0.0.2"}, 2, "watch: 2 127.0.0.1 127.0.0.2\n"},
        {many, 64, "watch: 64" + manyText + "\n"},
        {many, 592'000, "watch: 592000" + manyText + " (591936 more)\n"},
    };
    for (const auto& f : cases)
        EXPECT_EQ(watchLine(f.listed, f.replies), f.line);
}

// A flood of forged replies makes a line of bounded length.
TEST(WatchLineTest, FloodBounded)
{
    DuplicateHubWatch w;
    for (int i = 0; i < 592'000; ++i)
        w.datagram("QJSERVERPORT:", 13, "255.255.255.255");
    w.cycle();
    EXPECT_LT(watchLine(w.answeredLastCycle(), w.repliesLastCycle()).size(), 64u * 16 + 40);
}

}  // namespace
}  // namespace velmaro
