// The watch line on standard error: the count of every reply, the addresses
// listed, and how many more there were.
#include "Velmaro/app/Headless.h"
#include "telegram/Discovery.h"

#include <gtest/gtest.h>

namespace velmaro {
namespace {

TEST(WatchLineTest, Table)
{
    std::vector<std::string> viele(64, "10.0.0.1");
    std::string vieleText;
    for (const auto& a : viele)
        vieleText += ' ' + a;
    const struct {
        std::vector<std::string> liste;
        std::size_t antworten;
        std::string zeile;
    } faelle[] = {
        {{}, 0, "watch: 0\n"},
        {{"127.0.0.1"}, 1, "watch: 1 127.0.0.1\n"},
        {{"127.0.0.1", "127.0.0.2"}, 2, "watch: 2 127.0.0.1 127.0.0.2\n"},
        {viele, 64, "watch: 64" + vieleText + "\n"},
        {viele, 592'000, "watch: 592000" + vieleText + " (591936 more)\n"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(watchLine(f.liste, f.antworten), f.zeile);
}

// A flood of forged replies makes a line of bounded length.
TEST(WatchLineTest, FloodBounded)
{
    telegram::discovery::Watch w;
    for (int i = 0; i < 592'000; ++i)
        w.datagramm("QJSERVERPORT:", 13, "255.255.255.255");
    w.zyklus();
    EXPECT_LT(watchLine(w.ServerListe2(), w.replies2()).size(), 64u * 16 + 40);
}

}  // namespace
}  // namespace velmaro
