// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/Archive.h"

#include "positions/Fields.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A folder of its own per test, inside the build tree.
fs::path testDir()
{
    // The process id in the name keeps runs that go on side by side apart. A folder left by an
    // earlier process with the same id is emptied first, so a test starts without a database;
    // remove_all on a folder that does not exist is no error.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path d = fs::path(ARCHIVE_TEST_DIR) / (std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Gathers the lines the archive reports. The sink keeps a pointer to this object, so it has to
// outlive the archive: the tests declare it first, and locals are destroyed in reverse order. The
// mutex lets a line arrive on another thread while the test reads.
struct Reports {
    std::mutex m;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& l) {
            std::lock_guard lock(m);
            lines.push_back(l);
        };
    }
    // Returns a copy, so the caller walks the lines without holding the lock.
    std::vector<std::string> get()
    {
        std::lock_guard lock(m);
        return lines;
    }
    // Counts lines that contain the part, not occurrences: a line with it twice counts once. The
    // lock is taken inside get(); taking it here as well would deadlock, as std::mutex is not
    // recursive.
    std::size_t count(const std::string& part)
    {
        std::size_t n = 0;
        for (const std::string& l : get())
            n += l.find(part) != std::string::npos;
        return n;
    }
};

// A telegram that holds its texts; the archive takes its view.
struct Zlv {
    std::int64_t timeMs = 0;
    std::string sender, shortName, longName;
    bool newFormat = false;
    std::string raw;
    bool zlv = false;
    int type = 0;
    std::string train, address;
    std::vector<ArchiveBoardRow> board;
    operator ArchiveTelegram() const
    {
        // Filled by position, so the order must stay that of ArchiveTelegram's members. The board
        // rows are not part of it; they go to add() as an argument of their own. A temporary
        // passed straight to add() lives until that call has returned, and its texts with it.
        return {timeMs, sender, shortName, longName, newFormat, raw, zlv, type, train, address};
    }
};

// Makes a new-format ZLV telegram whose raw text agrees with its fields. Type "10", train "4711"
// and address "420100" give the raw text "ZLV:4210  4711420100", type 10 and train "  4711": the
// number is padded to six characters, while the address goes in as given.
Zlv zlv(std::int64_t ms, const std::string& type, const std::string& train, const std::string& address,
        const std::string& sender = "10.0.0.7:50123")
{
    Zlv t;
    t.timeMs = ms;
    t.sender = sender;
    t.shortName = "DTN";
    t.longName = "Devezu-Vuvu-Ravoroz";
    t.newFormat = true;
    t.raw = "ZLV:42" + type + positions::NormZugNr(train) + address;
    t.zlv = true;
    t.type = std::stoi(type);
    t.train = positions::NormZugNr(train);
    t.address = address;
    return t;
}

Archive::Options options(const fs::path& dir, Reports& r)
{
    Archive::Options o;
    o.path = (dir / "archive.sqlite").string();
    o.report = r.sink();
    // A fixed clock of 1,000 seconds after the epoch. The tests use times of a few thousand
    // milliseconds, which would be decades old by the real clock and so a matter for the
    // retention.
    o.now = [] { return std::int64_t{1'000'000}; };  // the telegrams' times are recent
    return o;
}

// The deadline makes a writer that hangs fail the test instead of blocking it. True means the
// queue was dealt with, not that everything was stored: it also comes back true when telegrams
// were dropped, as the tests with a locked database and a full disk rely on.
bool flush(Archive& a) { return a.flush(Clock::now() + std::chrono::seconds(20)); }

// Waits for a condition the writer reaches on its own (pruning runs once a second).
template <class F>
bool eventually(F f, std::chrono::seconds most = std::chrono::seconds(30))
{
    const auto end = Clock::now() + most;
    while (Clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the deadline, for a condition that came true during the final sleep.
    return f();
}

TEST(ArchiveTest, RoundTripNewestFirstWithRangeAndLimit)
{
    Reports r;
    const fs::path dir = testDir();
    Archive a(options(dir, r));
    // Times run from 1000 to 1999. Odd i are train 4711 and even ones 815; multiples of 3 stand at
    // 430100 and the rest at 420100. The counts below follow from this.
    for (int i = 0; i < 1000; ++i)
        a.add(zlv(1'000 + i, "10", i % 2 ? "4711" : "815", i % 3 ? "420100" : "430100"));
    ArchiveTelegram clock;
    clock.timeMs = 5'000;
    clock.sender = "10.0.0.8:40000";
    clock.raw = "UHR:12:00:00";
    a.add(clock);
    a.add(ArchiveConnection{900, "10.0.0.7:50123", true, true});
    ASSERT_TRUE(flush(a));
    // The 1,000 ZLV telegrams and the clock telegram; the connection is stored but not counted as
    // a telegram.
    EXPECT_EQ(a.stats().telegrams, 1001u);
    EXPECT_EQ(a.stats().dropped, 0u);
    EXPECT_TRUE(a.stats().working);
    EXPECT_GT(a.stats().bytes, 0u);

    const auto all = a.train("4711", {});
    ASSERT_EQ(all.size(), 100u);  // the default limit
    // The newest telegram is i = 999, which is odd and so belongs to 4711.
    EXPECT_EQ(all.front().timeMs, 1'999);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GT(all[i - 1].timeMs, all[i].timeMs);
    EXPECT_EQ(all.front().train, "  4711");
    EXPECT_EQ(all.front().sender, "10.0.0.7:50123");
    EXPECT_EQ(all.front().shortName, "DTN");
    EXPECT_EQ(all.front().longName, "Devezu-Vuvu-Ravoroz");
    EXPECT_EQ(all.front().raw, "ZLV:4210  4711430100");  // 999 is a multiple of 3
    EXPECT_EQ(all.front().type, 10);
    EXPECT_TRUE(all.front().newFormat);

    // Matched as a station compares: characters 2-6 of the normalised number.
    EXPECT_EQ(a.train("04711", {}).size(), 0u);
    // Blanks in front make no difference, as the number is normalised first, but the leading zero
    // above does. All 500 odd i are found.
    EXPECT_EQ(a.train(" 4711", {.limit = 10'000}).size(), 500u);
    // Both ends of the range are included: 1100 to 1199 are i = 100 to 199, of which 50 are odd.
    EXPECT_EQ(a.train("  4711", {.fromMs = 1'100, .toMs = 1'199, .limit = 1000}).size(), 50u);
    EXPECT_EQ(a.train("4711", {.limit = 3}).size(), 3u);
    EXPECT_EQ(a.train("9999", {}).size(), 0u);

    const auto at = a.position("430100", {.limit = 10'000});
    // The multiples of 3 from 0 to 999 are 334.
    EXPECT_EQ(at.size(), 334u);
    EXPECT_EQ(a.position("4201", {.limit = 10'000}).size(), 0u);  // fitted to "004201"
    // The range holds i = 0, 1 and 2; i = 0 stands at 430100, which leaves two.
    EXPECT_EQ(a.position("420100", {.fromMs = 1'000, .toMs = 1'002}).size(), 2u);
    EXPECT_TRUE(r.get().empty());
}

// Texts from the network must come back byte for byte, whatever they contain. The first name would
// end the SQL statement if it were pasted into it; the second holds a NUL and a byte that is not
// valid UTF-8.
TEST(ArchiveTest, HostileTextIsStoredAsGivenAndBoundNotSpliced)
{
    Reports r;
    const fs::path dir = testDir();
    Archive a(options(dir, r));
    Zlv t = zlv(1, "10", "4711", "420100", "10.0.0.9:1");
    t.shortName = "'); DROP TABLE telegrams; --";
    // The length is given because the text has a NUL inside: without it the string would end after
    // the "a".
    t.longName = std::string("a\0b\xff", 4);
    a.add(t);
    ASSERT_TRUE(flush(a));
    const auto h = a.train("4711", {});
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].shortName, t.shortName);
    EXPECT_EQ(h[0].longName, t.longName);
    // A query text that is no number finds nothing and breaks nothing.
    EXPECT_TRUE(a.train("' OR 1=1 --", {}).empty());
    // Asked again after the odd query, to show that the table and its row are still there.
    EXPECT_EQ(a.train("4711", {}).size(), 1u);
}

// Builds a board with one archive, closes it, and restores the board from the same file with a
// second one. The inner scope matters: the first archive must be gone before the second opens the
// file.
TEST(ArchiveTest, BoardComesBackStaleAfterARestart)
{
    Reports r;
    const fs::path dir = testDir();
    {
        Archive a(options(dir, r));
        // A new database has no board to give back.
        EXPECT_TRUE(a.takeRestoredBoard().empty());
        positions::Board board;
        // Three telegrams, two positions: 4711 comes to 420100, 815 is offered at 430100, then
        // 4712 takes the place of 4711 at 420100.
        for (const char* body : {"4210  4711420100", "4251   815430100", "4210  4712420100"}) {
            const positions::Origin by{"10.0.0.7", 50123, "DTN", "Devezu"};
            // A body is "42", two digits of type, six characters of train and six of address;
            // hence the offsets 2, 4 and 10.
            Zlv t = zlv(7'000, std::string(body).substr(2, 2), std::string(body).substr(4, 6),
                        std::string(body).substr(10, 6));
            // apply() returns the indices of the positions the telegram changed. Their state after
            // the change is stored along with the telegram, so the board can be restored from rows
            // without replaying telegrams.
            for (std::uint32_t i : board.apply(body, by, 7'000))
                t.board.push_back(ArchiveBoardRow::of(board.at(i)));
            a.add(t, t.board);
        }
        ASSERT_TRUE(flush(a));
    }
    Archive b(options(dir, r));
    auto kept = b.takeRestoredBoard();
    // One row per position, not per change: 420100 changed twice but comes back once, with its
    // latest state.
    ASSERT_EQ(kept.size(), 2u);
    positions::Board board;
    for (auto& p : kept)
        EXPECT_TRUE(board.restore(p));
    const positions::BoardPosition* p = board.find("420100");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->data.GleisZugNr, "  4712");
    // What is restored may have changed while nothing was listening, so it is marked stale, yet it
    // keeps the time, type and sender of its last change.
    EXPECT_TRUE(p->stale);
    EXPECT_EQ(p->changedMs, 7'000);
    EXPECT_EQ(p->type, 10);
    EXPECT_EQ(p->by, (positions::Origin{"10.0.0.7", 50123, "DTN", "Devezu"}));
    ASSERT_NE(board.find("430100"), nullptr);
    EXPECT_EQ(board.find("430100")->data.AngebotZugNr, "   815");
    EXPECT_TRUE(r.get().empty());
}

TEST(ArchiveTest, RetentionPrunesOldTelegramsInTheBackground)
{
    Reports r;
    const fs::path dir = testDir();
    Archive::Options o = options(dir, r);
    // Day 100 after the epoch, in milliseconds. The LL is needed: 8,640,000,000 does not fit in a
    // 32-bit int.
    const std::int64_t now = 100LL * 86'400'000;
    o.now = [now] { return now; };
    o.days = 30;
    // The 5,000 old telegrams fill two partitions and put 1,000 rows into a third, which also
    // takes the 10 new ones. So two partitions can go whole, while the third must lose its old
    // rows and keep the new.
    o.partitionRows = 2'000;  // whole partitions dropped, and part of one
    Archive a(o);
    // One day past the 30 that are kept. The 5,000 telegrams span only five seconds, so the last
    // of them is too old as well.
    const std::int64_t old = now - 31LL * 86'400'000;
    for (int i = 0; i < 5'000; ++i)  // more than one pruning step
        a.add(zlv(old + i, "10", "4711", "420100"));
    for (int i = 0; i < 10; ++i)
        a.add(zlv(now - 1'000 + i, "10", "4711", "420100"));
    ASSERT_TRUE(flush(a));
    // Pruning goes on after flush() has returned, so its result has to be waited for.
    ASSERT_TRUE(eventually([&] { return a.stats().pruned == 5'000; })) << a.stats().pruned;
    const auto left = a.train("4711", {.limit = 10'000});
    EXPECT_EQ(left.size(), 10u);
    // Results are newest first, so the last one is the oldest telegram kept: the first of the ten
    // recent ones.
    EXPECT_EQ(left.back().timeMs, now - 1'000);
}

// Writes far more than the cap of 1 MiB allows and waits until the database uses no more than
// that. The newest telegram must still be there and the oldest gone.
TEST(ArchiveTest, SizeCapPrunesOldestFirst)
{
    Reports r;
    const fs::path dir = testDir();
    Archive::Options o = options(dir, r);
    o.maxBytes = 1 << 20;
    o.partitionRows = 5'000;
    Archive a(o);
    const int n = 60'000;  // several MB
    // 5,000 different train numbers, but a single address, so one position query reaches both the
    // newest and the oldest telegram.
    for (int i = 0; i < n; ++i)
        a.add(zlv(1'000 + i, "10", std::to_string(10'000 + i % 5000), "420100"));
    ASSERT_TRUE(flush(a));
    ASSERT_TRUE(eventually([&] {
        // In use, not the file: freed pages are kept for reuse.
        sqlite3* db = nullptr;
        sqlite3_open_v2(o.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        // Stays -1 when the query fails, for instance because the database is busy; the check
        // below then counts as not yet met, and the next look tries again on a new connection.
        std::int64_t used = -1;
        if (sqlite3_prepare_v2(db,
                               "SELECT (page_count - freelist_count) * page_size FROM pragma_page_count(), "
                               "pragma_freelist_count(), pragma_page_size()",
                               -1, &s, nullptr)
                == SQLITE_OK
            && sqlite3_step(s) == SQLITE_ROW)
            used = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return used >= 0 && used <= (1 << 20);
    }));
    const auto newest = a.position("420100", {.limit = 1});
    ASSERT_EQ(newest.size(), 1u);
    // Times run from 1,000 to 60,999.
    EXPECT_EQ(newest[0].timeMs, 1'000 + n - 1);                  // the newest stay
    EXPECT_TRUE(a.position("420100", {.toMs = 1'000}).empty());  // the oldest went
    EXPECT_GT(a.stats().pruned, 0u);
}

// A second connection holds the write lock while telegrams are added. They may be dropped, but
// add() must not block, the trouble is reported once, and writing goes on after the lock is
// released.
TEST(ArchiveTest, LockedDatabaseIsToldOnceAndWritingResumes)
{
    Reports r;
    const fs::path dir = testDir();
    Archive a(options(dir, r));
    a.add(zlv(1, "10", "4711", "420100"));
    ASSERT_TRUE(flush(a));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "archive.sqlite").c_str(), &other), SQLITE_OK);
    // Takes the write lock and keeps it until the COMMIT further down.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        // The pauses spread the telegrams over at least 100 ms, so that the writer can meet the
        // lock more than once and still has to report it only once.
        a.add(zlv(2 + i, "10", "4711", "420100"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Handing over never waits for the database.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // Succeeds although the lock is still held: what cannot be written is dropped and counted, so
    // the queue empties all the same.
    ASSERT_TRUE(flush(a));
    EXPECT_EQ(r.count("locked by another process"), 1u);
    EXPECT_EQ(r.count((dir / "archive.sqlite").string()), 1u);
    EXPECT_GT(a.stats().dropped, 0u);
    EXPECT_FALSE(a.stats().working);

    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    a.add(zlv(100, "10", "4711", "420100"));
    ASSERT_TRUE(flush(a));
    EXPECT_TRUE(a.stats().working);
    EXPECT_EQ(a.train("4711", {.limit = 1})[0].timeMs, 100);
    // The return to working adds no line; the report of the lock remains the only one.
    EXPECT_EQ(r.get().size(), 1u);
}

// The file is long enough to be a database but lacks SQLite's header. It must be kept under
// another name, not deleted, and the telegram must land in a new file at the old path.
TEST(ArchiveTest, CorruptFileIsMovedAsideAndANewOneStarted)
{
    Reports r;
    const fs::path dir = testDir();
    {
        std::ofstream f(dir / "archive.sqlite", std::ios::binary);
        f << std::string(8192, 'x');
    }
    Archive a(options(dir, r));
    a.add(zlv(1, "10", "4711", "420100"));
    ASSERT_TRUE(flush(a));
    ASSERT_EQ(r.get().size(), 1u);
    EXPECT_NE(r.get()[0].find("corrupt"), std::string::npos) << r.get()[0];
    // The report has to name the file set aside, so that it can be found. Only the start of the
    // name is compared, as what follows the last dash differs between runs.
    EXPECT_NE(r.get()[0].find((dir / "archive.sqlite.corrupt-").string()), std::string::npos) << r.get()[0];
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir))
        aside += e.path().filename().string().starts_with("archive.sqlite.corrupt-");
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(a.train("4711", {}).size(), 1u);
    EXPECT_TRUE(a.stats().working);
}

TEST(ArchiveTest, FullDiskIsToldOnceAndTelegramsAreCounted)
{
    Reports r;
    const fs::path dir = testDir();
    Archive::Options o = options(dir, r);
    o.maxPageCount = 40;  // a disk of 160 kB
    Archive a(o);
    // Flushing after each 500 telegrams makes the writer run into the full disk in round after
    // round, not once with everything. There must still be just one report.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 500; ++i)
            a.add(zlv(round * 1000 + i, "10", std::to_string(1000 + i), "420100"));
        ASSERT_TRUE(flush(a));
    }
    EXPECT_EQ(r.count("disk full"), 1u) << (r.get().empty() ? "" : r.get()[0]);
    EXPECT_GT(a.stats().dropped, 0u);
    // Each telegram is either stored or counted as dropped: the two add up to 20 rounds of 500.
    EXPECT_EQ(a.stats().dropped + a.stats().telegrams, 10'000u);
}

TEST(ArchiveTest, DatabaseThatCannotBeOpenedIsToldOnce)
{
    Reports r;
    const fs::path dir = testDir();
    Archive::Options o = options(dir, r);
    // SQLite creates a missing file but not a missing folder, so opening fails.
    o.path = (dir / "missing" / "archive.sqlite").string();
    Archive a(o);
    for (int i = 0; i < 100; ++i)
        a.add(zlv(i, "10", "4711", "420100"));
    ASSERT_TRUE(flush(a));
    ASSERT_EQ(r.get().size(), 1u);
    EXPECT_NE(r.get()[0].find(o.path + ": cannot open"), std::string::npos) << r.get()[0];
    // Nothing could be stored, so all 100 count as dropped. The query below finds nothing rather
    // than failing.
    EXPECT_EQ(a.stats().dropped, 100u);
    EXPECT_TRUE(a.train("4711", {}).empty());
}

TEST(ArchiveTest, PastTheQueueBoundWholeTelegramsAreDroppedAndToldOnce)
{
    Reports r;
    const fs::path dir = testDir();
    Archive::Options o = options(dir, r);
    // Small against the 10,000 telegrams that follow, so nearly all of them come when the queue is
    // already full.
    o.queueBound = 100;
    Archive a(o);
    // Another writer holds the database, so the queue fills.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(o.path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < 10'000; ++i)
        a.add(zlv(i, "10", "4711", "420100"));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(flush(a));
    EXPECT_EQ(r.count("telegrams dropped"), 1u);
    EXPECT_EQ(a.stats().dropped + a.stats().telegrams, 10'000u);
    // At most 200 may have been kept. That is twice the bound, which leaves room for telegrams
    // that had already left the queue when it filled up again.
    EXPECT_GE(a.stats().dropped, 10'000u - 200u);
}

// The same overflow, but with telegrams handed over 1,000 at a time, each batch ten times the
// queue's bound.
TEST(ArchiveTest, ABatchPastTheQueueBoundKeepsItsFirstTelegramsAndCountsTheRest)
{
    Reports r;
    const fs::path dir = testDir();
    Archive::Options o = options(dir, r);
    o.queueBound = 100;
    Archive a(o);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(o.path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ArchiveBatch batch;
    for (int i = 0; i < 10'000; ++i) {
        batch.telegram(zlv(i, "10", "4711", "420100"));
        // 10,000 divides evenly into batches of 1,000, so nothing is left in the batch after the
        // loop.
        if (batch.telegrams() == 1'000) {
            a.add(batch);
            // add() takes the telegrams out and leaves the batch empty, which is why the same
            // object can be filled again.
            EXPECT_TRUE(batch.empty());
        }
    }
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(flush(a));
    EXPECT_EQ(r.count("telegrams dropped"), 1u);
    EXPECT_EQ(a.stats().dropped + a.stats().telegrams, 10'000u);
    EXPECT_GE(a.stats().dropped, 10'000u - 2'000u);
    // What was kept is in order, oldest first of each batch.
    HistoryQuery q;
    // The default limit of 100 could cut the result short, and its size is compared with the
    // number stored.
    q.limit = HistoryQuery::MaxLimit;
    const auto h = a.train("4711", q);
    ASSERT_EQ(h.size(), a.stats().telegrams);
    // Strictly falling times also show that no telegram was stored twice.
    for (std::size_t i = 1; i < h.size(); ++i)
        EXPECT_GT(h[i - 1].timeMs, h[i].timeMs);
}

TEST(ArchiveTest, FullPartitionsAreIndexedAndQueriedAcross)
{
    Reports r;
    const fs::path dir = testDir();
    Archive::Options o = options(dir, r);
    // The 95 telegrams make nine partitions of 10 and an open one with 5, so the queries below
    // must put their results together from several tables.
    o.partitionRows = 10;
    Archive a(o);
    for (int i = 0; i < 95; ++i)  // nine full partitions and an open one
        a.add(zlv(1'000 + i, "10", i % 2 ? "4711" : "815", "420100"));
    ASSERT_TRUE(flush(a));
    const auto h = a.train("4711", {.limit = 30});
    ASSERT_EQ(h.size(), 30u);
    // The newest 4711 is i = 93, at 1093, and each one before it is 2 ms older, down to 1035 for
    // the thirtieth. The 30 results thus come from seven partitions, and the order and the limit
    // must hold across all of them.
    for (std::size_t i = 0; i < h.size(); ++i)
        EXPECT_EQ(h[i].timeMs, 1'093 - 2 * static_cast<std::int64_t>(i));
    // i = 10 to 29 covers exactly the second and third partition, with five odd numbers in each.
    EXPECT_EQ(a.train("4711", {.fromMs = 1'010, .toMs = 1'029, .limit = 100}).size(), 10u);
    EXPECT_EQ(a.position("420100", {.limit = 1'000}).size(), 95u);
    EXPECT_TRUE(r.get().empty());
}

// Asks SQLite itself how it would run the history queries on a full partition, so that a change to
// the table or its indexes that leads to a full scan or an extra sort fails here.
TEST(ArchiveTest, TrainQueryUsesTheIndex)
{
    Reports r;
    const fs::path dir = testDir();
    Archive::Options o = options(dir, r);
    o.partitionRows = 10;
    Archive a(o);
    // 15 telegrams fill the first partition of 10 and begin a second, so telegrams_1 is a full
    // one.
    for (int i = 0; i < 15; ++i)
        a.add(zlv(1 + i, "10", "4711", "420100"));
    ASSERT_TRUE(flush(a));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "archive.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Column 3 of EXPLAIN QUERY PLAN is the readable description of a step. The steps are joined
    // into one text to search in.
    auto plan = [db](const char* sql) {
        std::string out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &s, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW)
            out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 3))) + "; ";
        sqlite3_finalize(s);
        return out;
    };
    // Characters 2 to 6 of the stored "  4711" are " 4711". SQLite uses an index on an expression
    // only when the query has the same expression, so the substr() here must match the one in the
    // index.
    const std::string train = plan(
        "SELECT t.time_ms FROM telegrams_1 t JOIN senders s ON s.id = t.sender WHERE substr(t.train, 2, 5) = ' 4711' "
        "AND t.time_ms >= 0 AND t.time_ms <= 10 ORDER BY t.time_ms DESC, t.id DESC LIMIT 100");
    EXPECT_NE(train.find("USING INDEX telegrams_1_train"), std::string::npos) << train;
    // A temporary B-tree would mean that SQLite sorts the rows itself. Without one the index
    // already gives them newest first, and the LIMIT can stop the search early.
    EXPECT_EQ(train.find("TEMP B-TREE"), std::string::npos) << train;
    const std::string position =
        plan("SELECT t.time_ms FROM telegrams_1 t JOIN senders s ON s.id = t.sender WHERE t.address = '420100' "
             "AND t.time_ms >= 0 AND t.time_ms <= 10 ORDER BY t.time_ms DESC, t.id DESC LIMIT 100");
    EXPECT_NE(position.find("USING INDEX telegrams_1_address"), std::string::npos) << position;
    EXPECT_EQ(position.find("TEMP B-TREE"), std::string::npos) << position;
    sqlite3_close(db);
}

}  // namespace
