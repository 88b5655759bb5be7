// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/BoardService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// One row of the table. An optional without a value is a parameter missing from the request, which
// is allowed; an empty text is a parameter given without a value, which is refused. The expected
// values are compared only in rows with ok set, so the 0 limits of the others mean nothing.
struct QueryCase {
    const char* name;
    std::optional<std::string_view> from, to, limit;
    bool ok;
    std::optional<std::int64_t> fromMs, toMs;
    std::size_t limitValue;
};

// GoogleTest finds this through the type's namespace and prints a failing case by its name instead
// of its bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// A missing limit becomes 100. The ISO rows build on each other: 14:03 is 1798984980000, seven
// seconds more end in 87000, and the fraction .250 adds 250 ms. HugeNumber has 20 digits, more
// than 64 bits with a sign can hold.
const std::vector<QueryCase> QueryCases = {
    {"Nothing", {}, {}, {}, true, {}, {}, 100},
    {"Milliseconds", "1000", "2000", "5", true, 1000, 2000, 5},
    {"IsoMinutes", "2027-01-03T14:03Z", {}, {}, true, 1798984980000, {}, 100},
    {"IsoSeconds", {}, "2027-01-03T14:03:07Z", {}, true, {}, 1798984987000, 100},
    {"IsoMilliseconds", "2027-01-03T14:03:07.250Z", {}, {}, true, 1798984987250, {}, 100},
    {"LimitAtMost", {}, {}, "10000", true, {}, {}, 10000},
    {"LimitTooLarge", {}, {}, "10001", false, {}, {}, 0},
    {"LimitZero", {}, {}, "0", false, {}, {}, 0},
    {"LimitNegative", {}, {}, "-1", false, {}, {}, 0},
    {"LimitEmpty", {}, {}, "", false, {}, {}, 0},
    {"LimitTrailing", {}, {}, "5x", false, {}, {}, 0},
    {"FromGarbage", "yesterday", {}, {}, false, {}, {}, 0},
    {"FromEmpty", "", {}, {}, false, {}, {}, 0},
    {"NoZone", "2027-01-03T14:03:00", {}, {}, false, {}, {}, 0},
    {"OtherZone", "2027-01-03T14:03:00+01:00", {}, {}, false, {}, {}, 0},
    {"NoSuchDay", "2027-02-31T14:03:00Z", {}, {}, false, {}, {}, 0},
    {"FromAfterTo", "2000", "1000", {}, false, {}, {}, 0},
    {"HugeNumber", "99999999999999999999", {}, {}, false, {}, {}, 0},
};

class HistoryQueryTest : public testing::TestWithParam<QueryCase> {};

TEST_P(HistoryQueryTest, ParsesOrSaysWhy)
{
    const QueryCase& c = GetParam();
    HistoryQuery q;
    const auto error = parseHistoryQuery(c.from, c.to, c.limit, q);
    // The parser returns the reason for a refusal, or nothing when the query is good, hence the
    // negation.
    ASSERT_EQ(!error, c.ok) << (error ? *error : "");
    if (!c.ok) {
        EXPECT_FALSE(error->empty());
        // What a refused query leaves in q is not checked.
        return;
    }
    EXPECT_EQ(q.fromMs, c.fromMs);
    EXPECT_EQ(q.toMs, c.toMs);
    EXPECT_EQ(q.limit, c.limitValue);
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, which
// binds the names in the table.
INSTANTIATE_TEST_SUITE_P(Table, HistoryQueryTest, testing::ValuesIn(QueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardServiceTest, NumbersAndAddressesOfAQueryPath)
{
    // The checks return a reason when they refuse, so EXPECT_FALSE means accepted. A train number
    // may have up to six characters and must not be blank; a capital F passes, a small a does not.
    EXPECT_FALSE(checkTrainNumber("4711"));
    EXPECT_FALSE(checkTrainNumber("0F0F0F"));
    EXPECT_TRUE(checkTrainNumber(""));
    EXPECT_TRUE(checkTrainNumber("      "));
    EXPECT_TRUE(checkTrainNumber("1234567"));
    EXPECT_TRUE(checkTrainNumber("12a"));
    EXPECT_TRUE(checkTrainNumber("<b>"));
    EXPECT_FALSE(checkAddress("420100"));
    EXPECT_TRUE(checkAddress("4201000"));
    EXPECT_TRUE(checkAddress("42;01"));
}

// The body is the text without the "ZLV:" in front, or nothing for telegrams of another kind. An
// old-format telegram has no such prefix, so its raw text and body are the same.
LoggedTelegram logged(std::int64_t ms, std::string_view raw, std::optional<std::string_view> body,
                      bool newFormat = true)
{
    LoggedTelegram t;
    t.timeMs = ms;
    t.key = "10.0.0.7:50123";
    t.peerAddr = "10.0.0.7";
    t.peerPort = 50123;
    t.shortName = "DTN";
    t.longName = "Devezu-Vuvu-Ravoroz";
    t.newFormat = newFormat;
    t.raw = raw;
    t.zlvBody = body;
    return t;
}

TEST(BoardServiceTest, WithoutArchiveTheHistoryComesFromMemory)
{
    BoardService s;
    s.telegram(logged(1, "ZLV:4210  4711420100", "4210  4711420100"));
    s.telegram(logged(2, "4210  4711430100    ", "4210  4711430100    ", false));  // old format, same rules
    s.telegram(logged(3, "UHR:12:00:00", std::nullopt));
    s.telegram(logged(4, "PING:", std::nullopt));
    EXPECT_EQ(s.board().size(), 2u);
    // A train stands in one place: when 4711 arrives at 430100, its old position is cleared. The
    // position stays on the board, so the size above is still 2.
    EXPECT_EQ(s.board().find("420100")->data.GleisZugNr, "      ");
    EXPECT_EQ(s.board().find("430100")->data.GleisZugNr, "  4711");

    const auto h = s.trainHistory("4711", {});
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].timeMs, 2);
    EXPECT_FALSE(h[0].newFormat);
    EXPECT_EQ(h[0].address, "430100");
    EXPECT_EQ(h[1].timeMs, 1);
    EXPECT_EQ(s.positionHistory("420100", {}).size(), 1u);
    // fromMs is included in the range, so the telegram at 2 is found and the one at 1 is not.
    EXPECT_EQ(s.trainHistory("4711", {.fromMs = 2}).size(), 1u);
    EXPECT_EQ(s.trainHistory("4711", {.limit = 1}).size(), 1u);

    const auto b = s.snapshot();
    // The emptied 420100 is part of the snapshot and comes first, which puts 430100 at index 1.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].address, "430100");
    EXPECT_EQ(b[1].train, "  4711");
    EXPECT_EQ(b[1].type, 10);
    EXPECT_EQ(b[1].changedMs, 2);
    EXPECT_EQ(b[1].by.shortName, "DTN");
    EXPECT_EQ(b[1].by.port, 50123);
    EXPECT_FALSE(b[1].stale);
    EXPECT_EQ(s.metrics().positions, 2u);
}

TEST(BoardServiceTest, PublishedBoardFollowsChangesOnly)
{
    BoardService s;
    EXPECT_TRUE(s.published()->empty());
    s.telegram(logged(1, "ZLV:4210  4711420100", "4210  4711420100"));
    s.publish();
    const auto first = s.published();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].train, "  4711");
    // Train 9999 is not at 420100, so there is nothing for this telegram to take away.
    s.telegram(logged(2, "ZLV:4206  9999420100", "4206  9999420100"));  // changes nothing
    s.publish();
    // Compares the pointers, not the contents: without a change, publish() keeps the same board
    // instead of making a new one.
    EXPECT_EQ(s.published(), first);
    s.telegram(logged(3, "ZLV:4210  4712420100", "4210  4712420100"));
    s.publish();
    EXPECT_EQ((*s.published())[0].train, "  4712");
    EXPECT_EQ((*first)[0].train, "  4711");  // a reader's copy stays as it was
}

TEST(BoardServiceTest, MemoryHistoryIsBounded)
{
    BoardService s;
    // Ten more than memory keeps, so the oldest are overwritten.
    for (std::size_t i = 0; i < BoardService::MemoryHistory + 10; ++i)
        s.telegram(logged(static_cast<std::int64_t>(i), "ZLV:4251  4711420100", "4251  4711420100"));
    const auto h = s.trainHistory("4711", {.limit = HistoryQuery::MaxLimit});
    // Getting the full MaxLimit shows that memory holds at least as many telegrams as one query
    // may ask for.
    EXPECT_EQ(h.size(), HistoryQuery::MaxLimit);
    EXPECT_EQ(h.front().timeMs, static_cast<std::int64_t>(BoardService::MemoryHistory + 9));
}

// Fills a service with an archive behind it, closes it, and starts a second one on the same file.
// The flush before the end of the scope makes sure the telegrams are written and counted when the
// metrics are read.
TEST(BoardServiceTest, BoardAndHistorySurviveARestart)
{
    const fs::path dir = fs::path(ARCHIVE_TEST_DIR) / ("service-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Archive::Options o;
    o.path = (dir / "archive.sqlite").string();
    o.now = [] { return std::int64_t{1'000'000}; };
    {
        BoardService s(std::make_unique<Archive>(o));
        s.connection(5, "10.0.0.7:50123", true, true);
        s.telegram(logged(10, "ZLV:4210  4711420100", "4210  4711420100"));
        s.telegram(logged(11, "ZLV:4205   815420200", "4205   815420200"));
        s.telegram(logged(12, "ID:DTN,Devezu", std::nullopt));
        ASSERT_TRUE(s.archive()->flush(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        // The three telegrams, with the ID telegram among them though it is no ZLV; the connection
        // does not count.
        EXPECT_EQ(s.metrics().archivedTotal, 3u);
        EXPECT_GT(s.metrics().bytes, 0u);
    }
    BoardService s(std::make_unique<Archive>(o));
    const auto b = s.snapshot();
    ASSERT_EQ(b.size(), 2u);
    for (const BoardEntry& e : b)
        EXPECT_TRUE(e.stale) << e.address;
    EXPECT_EQ(s.board().find("420100")->data.GleisZugNr, "  4711");
    EXPECT_EQ(s.board().find("420200")->data.VorschauZugNr, "   815");
    EXPECT_EQ(s.trainHistory("4711", {}).size(), 1u);
    EXPECT_EQ(s.positionHistory("420200", {}).size(), 1u);

    // A telegram touching one position leaves the other stale.
    s.telegram(logged(20, "ZLV:4206   815420200", "4206   815420200"));
    // A telegram confirms only the position it touches, so staleness goes away position by
    // position.
    EXPECT_FALSE(s.board().find("420200")->stale);
    EXPECT_TRUE(s.board().find("420100")->stale);
}

// The hub's feed hands the archive the telegrams of one read at once; a
// connect or an end in between goes after the telegrams before it.
TEST(BoardServiceTest, BatchedTelegramsGoOverAtTheEndOfTheBatchInOrder)
{
    const fs::path dir = fs::path(ARCHIVE_TEST_DIR) / ("batch-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Archive::Options o;
    o.path = (dir / "archive.sqlite").string();
    o.now = [] { return std::int64_t{1'000'000}; };
    BoardService s(std::make_unique<Archive>(o));
    s.beginBatch();
    s.telegram(logged(10, "ZLV:4210  4711420100", "4210  4711420100"));
    s.telegram(logged(11, "ZLV:4210  4711420200", "4210  4711420200"));
    // Writes out what the archive has been given, and so far that is nothing: the two telegrams
    // are still with the service.
    ASSERT_TRUE(s.archive()->flush(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(s.metrics().archivedTotal, 0u);  // still gathered
    // Hands over the gathered telegrams before the connection itself, without waiting for the end
    // of the batch; that keeps the archive in the order of events.
    s.connection(12, "10.0.0.8:50124", true, false);
    ASSERT_TRUE(s.archive()->flush(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(s.metrics().archivedTotal, 2u);
    s.telegram(logged(13, "ZLV:4210  4711430100", "4210  4711430100"));
    s.endOfBatch();
    s.endOfBatch();  // nothing more
    ASSERT_TRUE(s.archive()->flush(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(s.metrics().archivedTotal, 3u);
    const auto h = s.trainHistory("4711", {});
    // Newest first, across both handovers, and each telegram once.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].address, "430100");
    EXPECT_EQ(h[1].address, "420200");
    EXPECT_EQ(h[2].address, "420100");
}

// Without an archive the history ring keeps the newest telegrams, newest
// first, also once it has gone round.
TEST(BoardServiceTest, MemoryHistoryAfterTheRingWrapsIsNewestFirst)
{
    BoardService s;
    // Seven more than fit, so times 0 to 6 have been overwritten.
    const std::size_t n = BoardService::MemoryHistory + 7;
    for (std::size_t i = 0; i < n; ++i)
        s.telegram(logged(static_cast<std::int64_t>(i), "ZLV:4210  4711420100", "4210  4711420100"));
    HistoryQuery q;
    q.limit = 3;
    const auto h = s.trainHistory("4711", q);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].timeMs, static_cast<std::int64_t>(n - 1));
    EXPECT_EQ(h[2].timeMs, static_cast<std::int64_t>(n - 3));
    q.limit = HistoryQuery::MaxLimit;
    q.toMs = 12;  // the oldest kept is 7
    const auto old = s.trainHistory("4711", q);
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(old.back().timeMs, 7);
    // Times 7 to 12, both included. The ring's seam must not show: these are the oldest entries,
    // yet they come in falling order without a gap.
    EXPECT_EQ(old.size(), 6u);
    EXPECT_EQ(old.front().timeMs, 12);
}

}  // namespace
