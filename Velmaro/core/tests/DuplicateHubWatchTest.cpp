// SPDX-License-Identifier: GPL-3.0-or-later
// The duplicate-hub watch: what each cycle collects and shows.
#include "Velmaro/core/DuplicateHubWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace velmaro;
using namespace std::string_literals;

namespace {

// A script of arrivals and cycles; each cycle names what it must show.
struct Arrival {
    // May hold NUL bytes, hence the s literals in the cases: a plain literal would end at the
    // first NUL.
    std::string payload;
    std::string sender;
    std::size_t size = 0;  // 0: the payload's own size
};
struct Cycle {
    // Senders that answeredLastCycle() must list after this cycle, in order of arrival, with a
    // repeated sender listed again.
    std::vector<std::string> list2;
    // Seen needs two replies in the same cycle. They may come from one address, and one reply in
    // each of two cycles is not enough.
    OtherHubs otherHubs;
};
using Step = std::variant<Arrival, Cycle>;

TEST(DuplicateHubWatchTest, Cycle)
{
    using F = OtherHubs;
    const std::string R = "QJSERVERPORT:50100";
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"no reply", {Cycle{{}, F::NoneSeen}}},
        {"lone hub", {Cycle{{}, F::NoneSeen}, Arrival{R, "127.0.0.1"}, Cycle{{"127.0.0.1"}, F::NoneSeen}}},
        {"two hubs", {Arrival{R, "127.0.0.1"}, Arrival{R, "127.0.0.2"}, Cycle{{"127.0.0.1", "127.0.0.2"}, F::Seen}}},
        {"order of arrival",
         {Arrival{R, "127.0.0.9"}, Arrival{R, "127.0.0.1"}, Arrival{R, "127.0.0.5"},
          Cycle{{"127.0.0.9", "127.0.0.1", "127.0.0.5"}, F::Seen}}},
        {"two replies from one address",
         {Arrival{R, "127.0.0.1"}, Arrival{R, "127.0.0.1"}, Cycle{{"127.0.0.1", "127.0.0.1"}, F::Seen}}},
        {"anything behind the prefix counts",
         {Arrival{"QJSERVERPORT:", "127.0.0.1"}, Arrival{"QJSERVERPORT:x\0y"s, "127.0.0.2"},
          Cycle{{"127.0.0.1", "127.0.0.2"}, F::Seen}}},
        {"other datagrams do not count",
         {Arrival{"QJSERVER?", "127.0.0.2"}, Arrival{"qjserverport:50100", "127.0.0.3"}, Arrival{"", "127.0.0.4"},
          Arrival{"\0QJSERVERPORT:"s, "127.0.0.5"}, Arrival{R, "127.0.0.1"}, Cycle{{"127.0.0.1"}, F::NoneSeen}}},
        {"2048 bytes do not count",
         {Arrival{R + std::string(2048 - R.size(), ' '), "127.0.0.2"}, Arrival{R, "127.0.0.3", 4000},
          Arrival{R + std::string(2047 - R.size(), ' '), "127.0.0.1"}, Cycle{{"127.0.0.1"}, F::NoneSeen}}},
        {"a late reply counts in the next cycle",
         {Arrival{R, "127.0.0.1"}, Arrival{R, "127.0.0.2"}, Cycle{{"127.0.0.1", "127.0.0.2"}, F::Seen},
          Arrival{R, "127.0.0.1"}, Cycle{{"127.0.0.1"}, F::NoneSeen}, Arrival{R, "127.0.0.2"},
          Cycle{{"127.0.0.2"}, F::NoneSeen}, Cycle{{}, F::NoneSeen}}},
    };
    for (const auto& f : cases) {
        // A new watch for each case, so that no replies or results carry over from the case
        // before.
        DuplicateHubWatch w;
        // Before the first cycle the answer is "not watched yet", which is kept apart from
        // NoneSeen, the result of a cycle with no reply or one.
        EXPECT_EQ(w.otherHubs(), F::NotWatchedYet) << f.what;
        int cycles = 0;
        for (const Step& s : f.steps) {
            if (const auto* a = std::get_if<Arrival>(&s)) {
                // The size goes in separately from the bytes. The arrival with size 4000 has a
                // payload of only 18 bytes, so it must be refused by the reported size alone; of
                // the padded replies, 2047 bytes count and 2048 do not.
                w.datagram(a->payload, a->size ? a->size : a->payload.size(), a->sender);
                continue;
            }
            const auto& z = std::get<Cycle>(s);
            w.cycle();
            ++cycles;
            EXPECT_EQ(w.answeredLastCycle(), z.list2) << f.what << ", cycle " << cycles;
            EXPECT_EQ(w.otherHubs(), z.otherHubs) << f.what << ", cycle " << cycles;
            EXPECT_TRUE(w.answeringNow().empty()) << f.what << ", cycle " << cycles;
        }
    }
}

// A flood of forged replies: every one counts, the first 64 are listed, so
// memory stays bounded whatever arrives.
TEST(DuplicateHubWatchTest, ListsAtMost64RepliesAndCountsThemAll)
{
    const struct {
        std::size_t replies;
        // The smaller of `replies` and 64; 63, 64 and 65 test both sides of the limit.
        std::size_t listed;
    } cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 64}, {65, 64}, {100'000, 64}};
    for (const auto& f : cases) {
        SCOPED_TRACE(f.replies);
        DuplicateHubWatch w;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < f.replies; ++i) {
            const std::string a = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
            // 18 is the length of the reply text, well below the size limit, so every one of these
            // replies counts.
            w.datagram("QJSERVERPORT:50100", 18, a);
            if (i < f.listed)
                expected.push_back(a);
        }
        EXPECT_EQ(w.repliesNow(), f.replies);
        EXPECT_EQ(w.answeringNow().size(), f.listed);
        w.cycle();
        // The list keeps the first 64 in order of arrival; later replies do not push out earlier
        // ones.
        EXPECT_EQ(w.answeredLastCycle(), expected);
        EXPECT_EQ(w.repliesLastCycle(), f.replies);
        // With 100000 replies, 99936 are counted but not listed.
        EXPECT_EQ(w.unlistedLastCycle(), f.replies - f.listed);
        EXPECT_EQ(w.otherHubs(), f.replies < 2 ? OtherHubs::NoneSeen : OtherHubs::Seen);
        EXPECT_EQ(w.repliesNow(), 0u);
        // A second cycle with nothing in between must bring the figures back to 0, as they
        // describe one cycle and are not running totals.
        w.cycle();
        EXPECT_EQ(w.repliesLastCycle(), 0u);
        EXPECT_EQ(w.unlistedLastCycle(), 0u);
    }
}

}  // namespace
