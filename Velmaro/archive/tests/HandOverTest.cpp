// SPDX-License-Identifier: GPL-3.0-or-later
// What the hub's thread does for the archive: once its buffers have grown,
// a telegram handed over allocates nothing, past the queue's bound nothing
// is built, and positions changed by telegrams that were dropped still reach
// the archive's board. A binary of its own: it counts the allocations of
// the test's thread by replacing operator new.
#include "Velmaro/archive/BoardService.h"
#include "Velmaro/archive/HubFeed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>

namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local bool failing = false;  // every allocation fails, as when memory runs out
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Every form of operator new and delete, so that each pair meets the same
// allocator.
void* operator new(std::size_t n)
{
    if (counting)
        ++allocations;
    if (failing)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    if (counting)
        ++allocations;
    if (failing)
        return nullptr;
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a)
{
    if (counting)
        ++allocations;
    if (failing)
        throw std::bad_alloc();
    const auto align = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    if (counting)
        ++allocations;
    if (failing)
        return nullptr;
    const auto align = static_cast<std::size_t>(a);
    return std::aligned_alloc(align, (n + align - 1) / align * align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

Archive::Options options(const std::string& name, std::size_t bound)
{
    const fs::path dir = fs::path(ARCHIVE_TEST_DIR) / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Archive::Options o;
    o.path = (dir / "archive.sqlite").string();
    o.now = [] { return std::int64_t{1'000'000}; };
    o.queueBound = bound;
    o.report = [](const std::string&) {};
    return o;
}

// Telegrams of a small line: trains moving over 50 positions, in reads of 40.
struct Line {
    std::vector<std::string> lines;
    positions::Origin by{"10.0.0.7", 50123, "DTN", "Devezu-Vuvu-Ravoroz"};
    positions::OriginRef sender{by};  // made once per sender, as the hub's feed does
    Line()
    {
        for (int i = 0; i < 400; ++i)
            lines.push_back("ZLV:4210 " + std::to_string(10'000 + i % 37) + std::to_string(420'100 + i % 50));
    }
    void read(BoardService& s, int from)
    {
        for (int i = 0; i < 40; ++i) {
            const std::string& l = lines[static_cast<std::size_t>(from + i) % lines.size()];
            LoggedTelegram t;
            t.timeMs = 1'000 + from + i;
            t.key = "10.0.0.7:50123";
            t.peerAddr = by.address;
            t.peerPort = by.port;
            t.shortName = by.shortName;
            t.longName = by.longName;
            t.newFormat = true;
            t.raw = l;
            t.zlvBody = std::string_view(l).substr(4);
            s.telegram(t, sender);
        }
        s.endOfBatch();
    }
};

struct Case {
    const char* name;
    std::size_t bound;  // 0: every telegram past it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HandOverTest : public testing::TestWithParam<Case> {};

TEST_P(HandOverTest, AllocatesNothingOnceGrown)
{
    counting = true;
    auto probe = std::make_unique<int>(1);  // the count counts
    counting = false;
    ASSERT_EQ(allocations, 1u);
    allocations = 0;

    BoardService s(std::make_unique<Archive>(options(GetParam().name, GetParam().bound)));
    s.beginBatch();
    Line line;
    int at = 0;
    // The buffers grow to a read's size, the board to its positions.
    for (; at < 4'000; at += 40) {
        line.read(s, at);
        ASSERT_TRUE(s.archive()->flush(Clock::now() + std::chrono::seconds(20)));
    }
    std::size_t counted = 0;
    for (; at < 8'000; at += 40) {
        counting = true;
        line.read(s, at);
        counting = false;
        counted += allocations;
        allocations = 0;
        ASSERT_TRUE(s.archive()->flush(Clock::now() + std::chrono::seconds(20)));
    }
    EXPECT_EQ(counted, 0u);
    const auto m = s.metrics();
    EXPECT_EQ(m.archivedTotal + m.droppedTotal, 8'000u);
    EXPECT_EQ(m.droppedTotal, GetParam().bound == 0 ? 8'000u : 0u);
}

class FixedClock : public velmaro::Clock {
public:
    std::int64_t nowMs() const override { return 1'000; }
};

// One station's client and the routing of each of its lines, made once:
// what the hub hands the feed for every telegram.
struct Station {
    TInternerClient c;
    Line line;
    std::vector<Routing> routings;
    Station()
        : routings(line.lines.size())
    {
        c.id = 7;
        c.IstNeu = true;
        c.peerAddr = "10.0.0.7";
        c.peerPort = 50123;
        c.key = "10.0.0.7:50123";
        c.Kuerzel = "DTN";
        c.LangName = "Devezu-Vuvu-Ravoroz";
        for (std::size_t i = 0; i < line.lines.size(); ++i) {
            routings[i].Weiterleiten = true;
            routings[i].TextNeu = line.lines[i] + "\r\n";
        }
    }
    // Telegrams from..from+n-1 of the line, as one read without its end.
    void telegrams(HubFeed& feed, int from, int n)
    {
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(from + i) % line.lines.size();
            feed.telegram(c, line.lines[k], routings[k]);
        }
    }
};

// The bus thread's side of the board's feed: once the batches have grown
// and come back from the board's thread, a telegram handed over allocates
// nothing.
TEST(HandOverFeedTest, BusSideAllocatesNothingOnceGrown)
{
    BoardService s;
    FixedClock clock;
    HubFeed feed(s, clock);
    Station station;
    auto read = [&](int from) {
        station.telegrams(feed, from, 40);
        feed.endOfRead();
        feed.sync();  // the batch is back for the next read
    };
    int at = 0;
    for (; at < 4'000; at += 40)
        read(at);
    allocations = 0;
    counting = true;
    for (; at < 8'000; at += 40)
        read(at);
    counting = false;
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(feed.failures(), 0u);
    HistoryQuery all;
    all.limit = HistoryQuery::MaxLimit;
    EXPECT_EQ(s.trainHistory("10001", all).size(), 20u * 11);  // lines 1, 38, ... 371 of each 400
}

// A hand-over that finds no memory for the next batch keeps what it
// gathered; the next one takes it along, nothing lost or out of order.
TEST(HandOverFeedTest, AHandOverWithoutMemoryKeepsItsTelegrams)
{
    BoardService s;
    FixedClock clock;
    HubFeed feed(s, clock);
    Station station;
    station.telegrams(feed, 0, 45);  // the line being written is part full
    failing = true;
    feed.endOfRead();  // no batch to go on with: nothing handed over
    failing = false;
    EXPECT_EQ(feed.failures(), 1u);
    station.telegrams(feed, 45, 45);
    feed.endOfRead();
    feed.sync();
    EXPECT_EQ(feed.failures(), 1u);
    HistoryQuery all;
    all.limit = HistoryQuery::MaxLimit;
    const auto h = s.trainHistory("10001", all);  // lines 1, 38 and 75 of the 90, newest first
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].raw, station.line.lines[75]);
    EXPECT_EQ(h[1].raw, station.line.lines[38]);
    EXPECT_EQ(h[2].raw, station.line.lines[1]);
    EXPECT_EQ(s.board().size(), 50u);  // every position of the line, so every telegram came
}

INSTANTIATE_TEST_SUITE_P(Queue, HandOverTest, testing::Values(Case{"Room", 100'000}, Case{"Full", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HandOverBoardTest, PositionsChangedByDroppedTelegramsAreKept)
{
    const Archive::Options o = options("dropped", 1);
    {
        BoardService s(std::make_unique<Archive>(o));
        s.beginBatch();
        Line line;
        LoggedTelegram t;
        t.key = "10.0.0.7:50123";
        t.peerAddr = "10.0.0.7";
        t.peerPort = 50123;
        t.newFormat = true;
        t.timeMs = 10;
        t.raw = "ZLV:4210  4711420100";
        t.zlvBody = "4210  4711420100";
        s.telegram(t);
        t.timeMs = 11;
        t.raw = "ZLV:4210   815430100";  // past the bound of one: dropped
        t.zlvBody = "4210   815430100";
        s.telegram(t);
        s.endOfBatch();
        ASSERT_TRUE(s.archive()->flush(Clock::now() + std::chrono::seconds(20)));
        EXPECT_EQ(s.metrics().archivedTotal, 1u);
        EXPECT_EQ(s.metrics().droppedTotal, 1u);
    }
    BoardService s(std::make_unique<Archive>(o));
    ASSERT_NE(s.board().find("430100"), nullptr);
    EXPECT_EQ(s.board().find("430100")->data.GleisZugNr, "   815");
    EXPECT_EQ(s.board().find("420100")->data.GleisZugNr, "  4711");
    EXPECT_EQ(s.trainHistory("815", {}).size(), 0u);  // its telegram was not archived
    EXPECT_EQ(s.trainHistory("4711", {}).size(), 1u);
}

}  // namespace
