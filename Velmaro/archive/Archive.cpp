// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/Archive.h"

#include "positions/Fields.h"
#include "telegram/ZlvLine.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include <unistd.h>

namespace velmaro {

namespace {

// Rows of the open partition per INSERT statement: one step of the
// statement writes them all.
constexpr std::size_t RowsPerInsert = 64;
// Values bound per row, in the column order of prepareInserts(). Row k of the multi-row statement
// starts after parameter k * 7, so the second row (k = 1) takes parameters 8 to 14, and 64 rows
// take 448.
constexpr int TelegramColumns = 7;
// Marks an empty slot of boardSlots. Zero cannot serve, as it is the index of the first board row.
constexpr std::uint32_t BoardSlotFree = 0xffffffffu;

// Telegrams removed per pruning step: a few ms of work between two batches.
constexpr int PruneBatch = 2000;
// Also the longest an idle writer sleeps in run(), so retention and the retry to open go on
// without any traffic.
constexpr std::chrono::seconds PruneEvery{1};
// Counted from the start of the last attempt. Telegrams of batches taken while there is no
// database are counted as dropped.
constexpr std::chrono::seconds RetryOpenEvery{5};
constexpr std::chrono::seconds CheckpointEvery{10};
// The writer waits out another process's transaction this long before a
// batch counts as failed; readers only wait for a moment.
constexpr int BusyTimeoutMs = 1000;
constexpr int ReaderBusyTimeoutMs = 50;
constexpr std::chrono::seconds ForgetFailureAfter{60};
// A busy writer lets records gather for a moment, so that one transaction
// carries thousands of them; an idle one starts at once.
constexpr std::size_t GatherRecords = 32768;
// One pause after a pass that took records, not a loop: run() clears justWrote before sleeping, so
// the next pass takes whatever has gathered, however little.
constexpr std::chrono::microseconds GatherTime{10000};

// Telegrams go into partitions of Options::partitionRows rows, one table
// each. The open partition has no index, so a telegram costs one append;
// once full it gets its two history indexes in one sorted build, far cheaper
// than keeping them row by row, and a new one is opened. Retention and the
// size cap drop whole partitions. Table names are made from the partitions'
// own ids, never from outside input.
const char* const Schema = R"sql(
CREATE TABLE IF NOT EXISTS senders(
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL, short_name TEXT NOT NULL, long_name TEXT NOT NULL,
  UNIQUE(key, short_name, long_name));
CREATE TABLE IF NOT EXISTS partitions(
  id INTEGER PRIMARY KEY,
  first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL, rows INTEGER NOT NULL, indexed INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS connections(
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL, key TEXT NOT NULL, new_format INTEGER NOT NULL, connected INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS board(
  address TEXT PRIMARY KEY,
  train TEXT NOT NULL, offer TEXT NOT NULL, preview TEXT NOT NULL, fill INTEGER NOT NULL,
  changed_ms INTEGER NOT NULL, type INTEGER NOT NULL,
  by_address TEXT NOT NULL, by_port INTEGER NOT NULL, by_short TEXT NOT NULL, by_long TEXT NOT NULL
) WITHOUT ROWID;
)sql";

std::string partitionTable(std::int64_t id) { return "telegrams_" + std::to_string(id); }

// history() reads these columns by index, so a change of order here needs the same change there.
// The caller appends the table name, which SQLite does not let it bind as a parameter.
const char* const HistoryColumns =
    "SELECT t.time_ms, s.key, s.short_name, s.long_name, t.new_format, t.raw, t.type, t.train, t.address, t.id FROM ";

std::int64_t systemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whole seconds in UTC, the milliseconds cut off: 1500 gives 19700101T000001Z.
std::string utcStamp(std::int64_t ms)
{
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Extended result codes keep the primary code in the low byte. SQLITE_CORRUPT_INDEX is 779, and
// 779 & 0xff is 11, which is SQLITE_CORRUPT.
bool isCorrupt(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A prepared statement, finalised with its owner.
class Statement {
public:
    Statement() = default;
    // A copy would finalise the same statement a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { reset(); }
    // Replaces the statement held so far, which is how the telegram inserts move on to a new
    // partition's table. After a failure the object holds no statement.
    int prepare(sqlite3* db, const char* sql)
    {
        reset();
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
    }
    // Finalises the statement, unlike sqlite3_reset(), which only rewinds it. Finalising null does
    // nothing, so repeated calls are fine.
    void reset()
    {
        sqlite3_finalize(s_);
        s_ = nullptr;
    }
    sqlite3_stmt* get() const { return s_; }
    // The text must stay unchanged until run(): it is not copied.
    void text(int i, std::string_view v)
    {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    void blob(int i, std::string_view v)
    {
        sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    void integer(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
    void null(int i) { sqlite3_bind_null(s_, i); }
    // Runs a statement that returns no rows, then resets it for the next use.
    int run()
    {
        // The result is taken before the reset and a returned row counts as done, so callers
        // compare with SQLITE_DONE alone. Clearing the bindings drops the pointers into the
        // caller's memory, which were never copied.
        const int rc = sqlite3_step(s_);
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        return rc == SQLITE_ROW ? SQLITE_DONE : rc;
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Reads the records of an ArchiveBatch back, in the order they were put.
struct BatchReader {
    // Records carry no field names or total length: every reader has to take the fields in the
    // order and width in which ArchiveBatch wrote them. The views handed out point into the
    // batch's bytes and are void once the batch is changed or cleared.
    const char* p;
    const char* end;
    template <class T>
    T get()
    {
        T v;
        // Copied rather than read through a cast pointer, because the fields are packed without
        // alignment: in a telegram the type starts at byte 2 and the time at byte 6.
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    std::string_view string()
    {
        // A string is its 16-bit length followed by its bytes, so three characters take five
        // bytes.
        const auto n = get<std::uint16_t>();
        const std::string_view v(p, n);
        p += n;
        return v;
    }
};

// Flags of a telegram record.
enum : std::uint8_t { NewFormatFlag = 1, ZlvFlag = 2, BodyFlag = 4 };

// The counterpart of ArchiveBatch::telegram(); the caller has already read the kind byte. A change
// to one layout needs the other changed too.
ArchiveTelegram telegramRecord(BatchReader& r)
{
    ArchiveTelegram t;
    const auto flags = r.get<std::uint8_t>();
    t.newFormat = (flags & NewFormatFlag) != 0;
    t.zlv = (flags & ZlvFlag) != 0;
    t.type = r.get<std::int32_t>();
    t.timeMs = r.get<std::int64_t>();
    t.sender = r.string();
    t.shortName = r.string();
    t.longName = r.string();
    t.raw = r.string();
    // A body to be decoded takes the train's place, the address's is empty.
    if (flags & BodyFlag) {
        t.body = r.string();
        // The empty address still has its two length bytes. Left unread, the first of them would
        // be taken for the next record's kind.
        r.string();
    } else {
        t.train = r.string();
        t.address = r.string();
    }
    return t;
}

// Numbers first, then the strings, in the order ArchiveBatch::board() puts them. The strings stay
// views into the batch.
ArchiveBoardRow boardRecord(BatchReader& r)
{
    ArchiveBoardRow b;
    b.fill = r.get<std::int32_t>();
    b.changedMs = r.get<std::int64_t>();
    b.type = r.get<std::int32_t>();
    b.byPort = r.get<std::uint16_t>();
    b.address = r.string();
    b.train = r.string();
    b.offer = r.string();
    b.preview = r.string();
    b.byAddress = r.string();
    b.byShort = r.string();
    b.byLong = r.string();
    return b;
}

// These flag bits are the connection's own, not those of a telegram: 1 is the new format and 2 is
// connected, so 3 means both.
ArchiveConnection connectionRecord(BatchReader& r)
{
    ArchiveConnection c;
    const auto flags = r.get<std::uint8_t>();
    c.newFormat = (flags & 1) != 0;
    c.connected = (flags & 2) != 0;
    c.timeMs = r.get<std::int64_t>();
    c.sender = r.string();
    return c;
}

// Skips one record of any kind; false at the end.
bool skipRecord(BatchReader& r, char& kind)
{
    if (r.p >= r.end)
        return false;
    // A record does not say how long it is, so skipping one means reading it in full. Whatever is
    // neither a telegram nor a board row is read as a connection; a further kind would need its
    // own case here and in write().
    kind = r.get<char>();
    switch (kind) {
    case ArchiveBatch::Telegram:
        telegramRecord(r);
        break;
    case ArchiveBatch::Board:
        boardRecord(r);
        break;
    default:
        connectionRecord(r);
        break;
    }
    return true;
}

std::string columnText(sqlite3_stmt* s, int i)
{
    // Read as a blob with its byte count, so a zero byte in a raw telegram does not end the
    // string. A NULL column, such as the train of a telegram that is not ZLV, becomes an empty
    // string.
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

}  // namespace

// State shared by the Archive and its detached writer thread, each holding a shared_ptr to it. It
// therefore outlives the Archive when the destructor stops waiting for a writer held up by the
// database.
struct Archive::Shared {
    explicit Shared(Options o)
        : options(std::move(o))
    {
        if (!options.report)
            options.report = [](const std::string& line) {
                // The newline is joined to the text so that a single write() carries the whole
                // line.
                const std::string text = line + '\n';
                [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
            };
        if (!options.now)
            options.now = systemNowMs;
    }

    Options options;

    // Guarded by m.
    std::mutex m;
    // Two signals on one mutex: work wakes the writer, idle tells waiters that the queue has been
    // written out or that the writer has ended.
    std::condition_variable work;
    std::condition_variable idle;
    ArchiveBatch queue;
    // Telegrams in queue, read by producers without the lock: a cache line
    // of its own.
    alignas(64) std::atomic<std::size_t> queued{0};
    // Fills up the rest of the 64-byte line, 56 bytes when the atomic takes 8. Without it, changes
    // to the flags below would keep pulling the line away from producers that only read queued.
    char afterQueued[64 - sizeof(std::atomic<std::size_t>)] = {};
    // True while a batch has left the queue but is not yet dealt with. flush() needs it, since an
    // empty queue alone does not mean the records were written.
    bool writing = false;
    // Lets producers skip the notify while the writer is busy. Nothing is missed, because the
    // writer looks at the queue again under m before it waits.
    bool writerWaiting = false;
    bool stopping = false;
    bool exited = false;  // the writer thread has closed the database
    // Set at the first drop and never cleared, so an Archive reports dropping once and the counter
    // carries the rest.
    bool dropTold = false;

    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> pruned{0};
    std::atomic<bool> working{false};
    std::atomic<int> generation{0};  // counts the files the writer has started

    // Filled by the constructor before the writer thread starts and not touched by that thread, so
    // it needs no lock.
    std::vector<positions::BoardPosition> restored;

    // Writer thread (and the constructor, before it starts).
    sqlite3* db = nullptr;
    Statement insertTelegram, insertTelegrams, insertConnection, insertSender, findSender, putBoard, begin, commit,
        rollback, pruneConnections, updatePartition;
    // The open partition.
    std::int64_t part = 0;
    // Includes rows gathered in memory but not yet inserted, so within a batch it runs ahead of
    // the database. After a failed write loadPartition() sets it back to the stored count.
    std::int64_t partRows = 0;
    std::unordered_map<std::string, std::int64_t> senders;  // key NUL short NUL long -> id
    std::string senderKey;                                  // reused
    std::string lastSender;
    std::int64_t lastSenderId = 0;
    // Reused by every batch: the telegrams waiting for a multi-row INSERT,
    // and the board rows of the batch by address.
    struct Row {
        // Its strings are views into the batch being written, so the row must be gone before that
        // batch is cleared.
        ArchiveTelegram t;
        std::int64_t sender;
        // Decoded here when the record brought its body (t.body).
        ZlvFields fields = {};
    };
    std::vector<Row> rows;
    // One row per address, the last given; found through an open-addressing
    // table of indexes into boardRows.
    std::vector<ArchiveBoardRow> boardRows;
    // The size is a power of two, so that a mask can replace the modulo, and at most half of the
    // slots are taken.
    std::vector<std::uint32_t> boardSlots;
    void putBoardRow(const ArchiveBoardRow& b);
    // The kind of failure told last; forgotten once writing has worked for a
    // while, so a disk that is nearly full is not told at every batch.
    std::string told;
    std::chrono::steady_clock::time_point lastFailure{};
    std::chrono::steady_clock::time_point lastOpenTry{};
    std::chrono::steady_clock::time_point lastPrune{};
    std::chrono::steady_clock::time_point lastCheckpoint{};
    // The last pruning step removed something, so more may be due. run() then does not sleep and
    // prune() ignores its interval.
    bool pruning = false;

    // Readers.
    mutable std::mutex readM;
    // A connection apart from the writer's, so queries do not share its transaction. It is opened
    // without SQLite's own mutex and must be used only while readM is held.
    mutable sqlite3* reader = nullptr;
    mutable int readerGeneration = -1;

    void run();
    bool open();
    void close();
    bool prepareAll();
    void readBoard();
    // The open partition from the database; a new one when there is none.
    bool loadPartition();
    int newPartition();
    int closePartition();
    // For statements that hold a table name or run rarely. Success here is SQLITE_OK, whereas
    // Statement::run() and the partition methods built on exec() give SQLITE_DONE; mixing up the
    // two turns a success into a failure.
    int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    void write(const ArchiveBatch& batch);
    // The telegrams in `rows` into the open partition. SQLITE_DONE on success.
    int insertRows();
    int prepareInserts(const std::string& table);
    void prune();
    void measure();
    // A failed call: tells it once, moves a corrupt file aside.
    void fail(int rc, const std::string& what);
    void tell(const std::string& kind, const std::string& reason);
    void succeeded()
    {
        // Failures that are not reported count as well: one at second 0 and the same one at second
        // 40 keep it silent until a success later than second 100.
        if (std::chrono::steady_clock::now() - lastFailure > ForgetFailureAfter)
            told.clear();
        working = true;
    }
    void moveAside(const std::string& reason);
    std::int64_t senderId(std::string_view key, std::string_view s, std::string_view l);

    sqlite3* readConnection() const;
    std::vector<HistoryEntry> history(const char* where, std::string_view value, const HistoryQuery& q) const;
};

// Reports a failure only when its kind differs from the one told last, so a fault that returns
// with every batch gives one line. The time is noted in either case, as succeeded() measures from
// the last failure.
void Archive::Shared::tell(const std::string& kind, const std::string& reason)
{
    working = false;
    lastFailure = std::chrono::steady_clock::now();
    if (told == kind)
        return;
    told = kind;
    options.report("velmaro: archive " + options.path + ": " + reason);
}

// Can replace the database: for a corrupt file it closes db and tries to start a new one.
// Afterwards db may be null or another connection, so callers must look at it before going on.
void Archive::Shared::fail(int rc, const std::string& what)
{
    const int primary = rc & 0xff;
    if (isCorrupt(rc)) {
        moveAside(std::string(sqlite3_errstr(rc)));
        return;
    }
    if (primary == SQLITE_FULL)
        tell("full", what + ": disk full (" + std::string(sqlite3_errstr(rc)) + ")");
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        tell("locked", what + ": locked by another process");
    else
        tell("other", what + ": " + (db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc))));
}

void Archive::Shared::moveAside(const std::string& reason)
{
    // Comes before the rename, so that no statement or handle still works on the file under its
    // old name.
    close();
    const std::string aside = options.path + ".corrupt-" + utcStamp(options.now());
    std::string result;
    if (std::rename(options.path.c_str(), aside.c_str()) == 0) {
        // The log goes with its database, as it may hold committed transactions not yet copied
        // over. The -shm file is only an index of the log that SQLite rebuilds, and one left
        // behind would belong to the wrong file.
        std::rename((options.path + "-wal").c_str(), (aside + "-wal").c_str());
        std::remove((options.path + "-shm").c_str());
        result = "moved to " + aside + ", a new archive started";
    } else {
        result = "could not be moved aside";
    }
    // Makes sure a second corrupt file is told too, even though the kind is the same as before.
    told.clear();
    tell("corrupt", "corrupt (" + reason + "), " + result);
    if (result.starts_with("moved") && open())
        told.clear();  // the new file works; a later failure is told again
}

void Archive::Shared::close()
{
    // Statements go first: sqlite3_close_v2() keeps a connection alive for as long as it has
    // unfinalised statements.
    for (Statement* s : {&insertTelegram, &insertTelegrams, &insertConnection, &insertSender, &findSender, &putBoard,
                         &begin, &commit, &rollback, &pruneConnections, &updatePartition})
        s->reset();
    // Sender ids belong to the file being closed; in a new one the same number could stand for
    // another sender.
    senders.clear();
    lastSenderId = 0;
    sqlite3_close_v2(db);
    db = nullptr;
}

bool Archive::Shared::open()
{
    // Taken before the attempt, so that failed ones are spaced by RetryOpenEvery too.
    lastOpenTry = std::chrono::steady_clock::now();
    int rc = sqlite3_open_v2(options.path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = "cannot open: " + std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // SQLite usually hands out a handle even when opening fails. It supplies the message above
        // and still has to be closed.
        sqlite3_close_v2(db);
        db = nullptr;
        tell("open", reason);
        return false;
    }
    // Set before the first statement, since switching the journal mode and creating the tables may
    // already meet another process's lock.
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // The indexes take telegrams in train and address order, all over the
    // file: a large page cache keeps their pages from being read again for
    // every batch; the file mapped into memory spares the copies of the rest.
    // The log is copied into the database every 8 MB (with its fsync, some
    // 70 ms of the writer's time); every 32 MB cost it 200 to 400 ms at once,
    // longer than the queue holds at full rate. A power cut loses at most the
    // transactions since the last fsync, never the file.
    std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=67108864; "
                          "PRAGMA cache_size=-131072; PRAGMA wal_autocheckpoint=2048; PRAGMA mmap_size="
                          + std::to_string(std::min<std::uint64_t>(options.maxBytes * 2, std::uint64_t{1} << 34)) + ";";
    if (options.maxPageCount > 0)
        pragmas += "PRAGMA max_page_count=" + std::to_string(options.maxPageCount) + ";";
    // sqlite3_exec() stops at the first statement that fails, and the schema is then not
    // attempted.
    rc = sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, Schema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Opening does not read the file yet, so one that is damaged or no database at all shows
        // up only with these first statements.
        if (isCorrupt(rc)) {
            moveAside(sqlite3_errstr(rc));
            // moveAside() has already called open() for the new file, so db tells whether that
            // worked; going on here would set it up twice.
            return db != nullptr;
        }
        fail(rc, "cannot open");
        close();
        return false;
    }
    if (!prepareAll() || !loadPartition()) {
        close();
        return false;
    }
    // Raised only once the database is ready for use. Readers compare it with their own number and
    // reopen at their next query.
    ++generation;
    succeeded();
    measure();
    return true;
}

bool Archive::Shared::prepareAll()
{
    // The statements that do not depend on a partition; the two telegram inserts name its table
    // and are made by prepareInserts(). BEGIN IMMEDIATE takes the write lock at once, so a lock
    // held by another process shows before any row is bound. The connection pruning looks only at
    // the ?1 lowest ids, which bounds its cost without an index on the time.
    const std::pair<Statement*, const char*> all[] = {
        {&insertConnection, "INSERT INTO connections(time_ms, key, new_format, connected) VALUES(?1,?2,?3,?4)"},
        {&insertSender, "INSERT OR IGNORE INTO senders(key, short_name, long_name) VALUES(?1,?2,?3)"},
        {&findSender, "SELECT id FROM senders WHERE key = ?1 AND short_name = ?2 AND long_name = ?3"},
        {&putBoard, "INSERT OR REPLACE INTO board(address, train, offer, preview, fill, changed_ms, type, by_address, "
                    "by_port, by_short, by_long) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"},
        {&begin, "BEGIN IMMEDIATE"},
        {&commit, "COMMIT"},
        {&rollback, "ROLLBACK"},
        {&updatePartition, "UPDATE partitions SET first_ms = min(first_ms, ?1), last_ms = max(last_ms, ?2), rows = ?3 "
                           "WHERE id = ?4"},
        {&pruneConnections,
         "DELETE FROM connections WHERE id IN (SELECT id FROM connections ORDER BY id LIMIT ?1) AND time_ms < ?2"},
    };
    // Stops at the first failure; open() then calls close(), which finalises those already
    // prepared.
    for (const auto& [s, sql] : all)
        if (const int rc = s->prepare(db, sql); rc != SQLITE_OK) {
            fail(rc, "cannot prepare");
            return false;
        }
    return true;
}

bool Archive::Shared::loadPartition()
{
    // Zero means that no partition is open: newPartition() counts from 1. write() tries again when
    // it finds zero here.
    part = 0;
    partRows = 0;
    bool indexed = true;
    sqlite3_stmt* st = nullptr;
    int rc =
        sqlite3_prepare_v2(db, "SELECT id, rows, indexed FROM partitions ORDER BY id DESC LIMIT 1", -1, &st, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        part = sqlite3_column_int64(st, 0);
        partRows = sqlite3_column_int64(st, 1);
        indexed = sqlite3_column_int(st, 2) != 0;
        // Finding a row is a success like finding none, so both go on with the same code.
        rc = SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && rc != SQLITE_OK) {
        fail(rc, "cannot open");
        return false;
    }
    // An indexed partition is finished, and appending to it would bring back the cost of keeping
    // its indexes row by row. If the newest is 7 and indexed, telegrams_8 is made; if it is not
    // indexed, writing goes on in telegrams_7.
    if (part == 0 || indexed) {
        rc = exec("BEGIN IMMEDIATE");
        if (rc == SQLITE_OK)
            rc = newPartition() == SQLITE_DONE ? exec("COMMIT") : SQLITE_ERROR;
        if (rc != SQLITE_OK) {
            exec("ROLLBACK");
            fail(rc, "cannot open");
            return false;
        }
        return true;
    }
    if (const int r = prepareInserts(partitionTable(part)); r != SQLITE_OK) {
        fail(r, "cannot open");
        return false;
    }
    return true;
}

int Archive::Shared::prepareInserts(const std::string& table)
{
    // The id is left out, so SQLite numbers the rows as they are appended; pruning by size and the
    // order of equal times in history() rely on that.
    const std::string head = "INSERT INTO " + table + "(time_ms, sender, new_format, raw, type, train, address) VALUES";
    std::string many = head;
    // Plain question marks are numbered from left to right, which gives each row the seven
    // consecutive parameters that insertRows() expects.
    for (std::size_t i = 0; i < RowsPerInsert; ++i)
        many += i ? ",(?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?)";
    int rc = insertTelegram.prepare(db, (head + "(?,?,?,?,?,?,?)").c_str());
    if (rc == SQLITE_OK)
        rc = insertTelegrams.prepare(db, many.c_str());
    return rc;
}

// Inside a transaction. SQLITE_DONE on success.
int Archive::Shared::newPartition()
{
    // part stays as it is until everything below has worked, so an early return leaves the members
    // naming the previous partition.
    const std::int64_t next = part + 1;
    const std::string table = partitionTable(next);
    int rc = exec("CREATE TABLE IF NOT EXISTS " + table
                  + "(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, sender INTEGER NOT NULL, new_format INTEGER "
                    "NOT NULL, raw BLOB NOT NULL, type INTEGER, train TEXT, address TEXT)");
    // The times start at the far ends, so that min() and max() in updatePartition take over the
    // first real ones: after telegrams from 1000 to 5000 the row holds exactly these two.
    if (rc == SQLITE_OK)
        rc = exec("INSERT OR REPLACE INTO partitions(id, first_ms, last_ms, rows, indexed) VALUES("
                  + std::to_string(next) + ", 9223372036854775807, -9223372036854775807, 0, 0)");
    if (rc != SQLITE_OK)
        return rc;
    // Has to follow the CREATE TABLE, because SQLite looks the table up when it compiles the
    // inserts.
    if ((rc = prepareInserts(table)) != SQLITE_OK)
        return rc;
    part = next;
    partRows = 0;
    return SQLITE_DONE;
}

// The open partition gets its indexes and a new one opens. Inside a transaction.
int Archive::Shared::closePartition()
{
    // Expects that the gathered rows have already been inserted, as write() does first. The
    // expression substr(train, 2, 5) must stay the same as in Archive::train(), or SQLite cannot
    // use the index; time_ms in second place keeps one train's rows in time order.
    const std::string table = partitionTable(part);
    int rc = exec("CREATE INDEX IF NOT EXISTS " + table + "_train ON " + table + "(substr(train, 2, 5), time_ms)");
    if (rc == SQLITE_OK)
        rc = exec("CREATE INDEX IF NOT EXISTS " + table + "_address ON " + table + "(address, time_ms)");
    // In the same transaction as the two builds, so a partition is never marked as indexed without
    // having its indexes.
    if (rc == SQLITE_OK)
        rc = exec("UPDATE partitions SET indexed = 1 WHERE id = " + std::to_string(part));
    if (rc != SQLITE_OK)
        return rc;
    return newPartition();
}

void Archive::Shared::readBoard()
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT address, train, offer, preview, fill, changed_ms, type, by_address, by_port, "
                           "by_short, by_long FROM board ORDER BY address",
                           -1, &s, nullptr)
        != SQLITE_OK)
        return;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        positions::BoardPosition p;
        p.data.GleisAdresse = columnText(s, 0);
        p.data.GleisZugNr = columnText(s, 1);
        p.data.AngebotZugNr = columnText(s, 2);
        p.data.VorschauZugNr = columnText(s, 3);
        p.data.Fuellwert = sqlite3_column_int(s, 4);
        p.changedMs = sqlite3_column_int64(s, 5);
        p.type = sqlite3_column_int(s, 6);
        p.by = positions::Origin{columnText(s, 7), static_cast<std::uint16_t>(sqlite3_column_int(s, 8)),
                                 columnText(s, 9), columnText(s, 10)};
        // These values come from the file and not from a telegram received in this run.
        p.stale = true;
        restored.push_back(std::move(p));
    }
    sqlite3_finalize(s);
    // Positions read before the failure stay in restored.
    if (rc != SQLITE_DONE)
        fail(rc, "cannot read the board");
}

// Gives a positive id, or the negated SQLite code on failure. It asks the last sender first, then
// the map, then the database. The names are joined with zero bytes: "A", "B" and "C" make five
// bytes with the parts at 0, 2 and 4, which are the offsets compared here.
std::int64_t Archive::Shared::senderId(std::string_view key, std::string_view s, std::string_view l)
{
    // Telegrams come in runs from one sender.
    if (lastSenderId > 0 && lastSender.size() == key.size() + s.size() + l.size() + 2
        && std::string_view(lastSender).substr(0, key.size()) == key
        && std::string_view(lastSender).substr(key.size() + 1, s.size()) == s
        && std::string_view(lastSender).substr(key.size() + s.size() + 2) == l)
        return lastSenderId;
    senderKey.assign(key);
    senderKey += '\0';
    senderKey += s;
    senderKey += '\0';
    senderKey += l;
    if (const auto it = senders.find(senderKey); it != senders.end()) {
        lastSender = senderKey;
        return lastSenderId = it->second;
    }
    insertSender.text(1, key);
    insertSender.text(2, s);
    insertSender.text(3, l);
    // A sender already in the table is ignored by the insert, which still ends with SQLITE_DONE.
    if (const int rc = insertSender.run(); rc != SQLITE_DONE)
        return -rc;
    // Asked for by name, because an ignored insert does not change the last inserted row id.
    findSender.text(1, key);
    findSender.text(2, s);
    findSender.text(3, l);
    std::int64_t id = -SQLITE_ERROR;
    if (const int rc = sqlite3_step(findSender.get()); rc == SQLITE_ROW)
        id = sqlite3_column_int64(findSender.get(), 0);
    else
        id = -rc;
    // The query stopped at its row. Until it is reset, SQLite refuses new bindings for the next
    // sender.
    sqlite3_reset(findSender.get());
    sqlite3_clear_bindings(findSender.get());
    // Kept in memory: one lookup per client and name, not per telegram.
    if (id > 0) {
        // Emptied as a whole rather than tracked by age. The ids remain in the database, so this
        // costs only one more lookup for each sender that returns.
        if (senders.size() > 100'000)
            senders.clear();
        senders.emplace(senderKey, id);
        lastSender = senderKey;
        lastSenderId = id;
    }
    return id;
}

// A position given several times in a batch is written once, as it ended.
void Archive::Shared::putBoardRow(const ArchiveBoardRow& b)
{
    // Only chooses the starting slot, with the product wrapping at 64 bits. Whether two positions
    // are the same is decided by comparing the addresses.
    auto hash = [](std::string_view a) {
        std::uint64_t h = 1469598103934665603ull;
        for (char c : a)
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return h;
    };
    // Starts with 4096 slots and doubles when a further row could fill more than half: with 2048
    // rows present, 2 * 2049 exceeds 4096 and the table grows to 8192.
    if (boardSlots.size() < 2 * (boardRows.size() + 1)) {
        boardSlots.assign(std::max<std::size_t>(4096, boardSlots.size() * 2), BoardSlotFree);
        const std::size_t mask = boardSlots.size() - 1;
        // A new size changes the mask and with it each row's slot, so all of them are entered
        // again. The rows are already distinct, so no addresses are compared.
        for (std::uint32_t i = 0; i < boardRows.size(); ++i) {
            std::size_t h = hash(boardRows[i].address) & mask;
            while (boardSlots[h] != BoardSlotFree)
                h = (h + 1) & mask;
            boardSlots[h] = i;
        }
    }
    const std::size_t mask = boardSlots.size() - 1;
    // Ends at a free slot at the latest, and there is one because at least half of the table is
    // free.
    for (std::size_t h = hash(b.address) & mask;; h = (h + 1) & mask) {
        if (boardSlots[h] == BoardSlotFree) {
            boardSlots[h] = static_cast<std::uint32_t>(boardRows.size());
            boardRows.push_back(b);
            return;
        }
        if (boardRows[boardSlots[h]].address == b.address) {
            // The whole row is replaced, not merged, while its index and slot stay the same.
            boardRows[boardSlots[h]] = b;
            return;
        }
    }
}

// Inserts in groups of 64 and the rest one by one: 150 rows take two steps of the large statement
// and 22 of the small one. With no rows it is a success.
int Archive::Shared::insertRows()
{
    std::size_t i = 0;
    int rc = SQLITE_DONE;
    // Three cases: a body decoded by write(), fields the caller had already decoded, and telegrams
    // that are not ZLV, whose three columns become NULL.
    auto bind = [](Statement& st, int at, const Row& r) {
        st.integer(at + 1, r.t.timeMs);
        st.integer(at + 2, r.sender);
        st.integer(at + 3, r.t.newFormat ? 1 : 0);
        st.blob(at + 4, r.t.raw);
        if (r.t.zlv && !r.t.body.empty()) {
            st.integer(at + 5, r.fields.type);
            // Points into the row itself and is not copied, so rows must not grow or move before
            // the statement has run.
            st.text(at + 6, std::string_view(r.fields.train, 6));
            st.text(at + 7, std::string_view(r.fields.address, 6));
        } else if (r.t.zlv) {
            st.integer(at + 5, r.t.type);
            st.text(at + 6, r.t.train);
            st.text(at + 7, r.t.address);
        } else {
            st.null(at + 5);
            st.null(at + 6);
            st.null(at + 7);
        }
    };
    for (; rc == SQLITE_DONE && rows.size() - i >= RowsPerInsert; i += RowsPerInsert) {
        for (std::size_t k = 0; k < RowsPerInsert; ++k)
            bind(insertTelegrams, static_cast<int>(k) * TelegramColumns, rows[i + k]);
        rc = insertTelegrams.run();
    }
    for (; rc == SQLITE_DONE && i < rows.size(); ++i) {
        bind(insertTelegram, 0, rows[i]);
        rc = insertTelegram.run();
    }
    // Also after a failure: the rows refer to the batch, and the transaction they were part of is
    // rolled back.
    rows.clear();
    return rc;
}

void Archive::Shared::write(const ArchiveBatch& batch)
{
    // The batch is one transaction, so its telegrams are counted either all as written or all as
    // dropped.
    const std::uint64_t telegrams = batch.telegrams();
    // Happens when setting up a partition failed after an earlier error; each batch tries again.
    if (part == 0 && !loadPartition()) {
        dropped += telegrams;
        return;
    }
    // From here on rc carries the first failure through the rest of the method: every later step
    // runs only while it is SQLITE_DONE, and the end decides between commit and rollback.
    int rc = begin.run();
    std::int64_t firstMs = INT64_MAX;
    std::int64_t lastMs = INT64_MIN;
    // The telegrams gathered so far into the open partition, and its times.
    auto flushPartition = [&] {
        if (rc == SQLITE_DONE)
            rc = insertRows();
        // The first time lies after the last one only when no telegram has come since the previous
        // flush, and then the partition's entry needs no update.
        if (rc != SQLITE_DONE || firstMs > lastMs)
            return;
        updatePartition.integer(1, firstMs);
        updatePartition.integer(2, lastMs);
        // The full count, not an addition; it fits because partRows already includes the rows just
        // inserted.
        updatePartition.integer(3, partRows);
        updatePartition.integer(4, part);
        rc = updatePartition.run();
        firstMs = INT64_MAX;
        lastMs = INT64_MIN;
    };
    rows.clear();
    boardRows.clear();
    std::fill(boardSlots.begin(), boardSlots.end(), BoardSlotFree);
    BatchReader r{batch.bytes().data(), batch.bytes().data() + batch.bytes().size()};
    while (rc == SQLITE_DONE && r.p < r.end) {
        const char kind = r.get<char>();
        if (kind == ArchiveBatch::Telegram) {
            const ArchiveTelegram t = telegramRecord(r);
            // Checked before the telegram is added. With partitionRows at 1000 and 990 present, a
            // batch of 30 puts 10 into the old partition and 20 into the new one. The flush must
            // come first, because closePartition() points the insert statements at the new table.
            if (partRows >= static_cast<std::int64_t>(options.partitionRows)) {
                flushPartition();
                if (rc != SQLITE_DONE || (rc = closePartition()) != SQLITE_DONE)
                    break;
            }
            const std::int64_t sender = senderId(t.sender, t.shortName, t.longName);
            if (sender < 0) {
                rc = static_cast<int>(-sender);
                break;
            }
            Row& row = rows.emplace_back(Row{t, sender});
            // A body is decoded here, on the writer thread, so that the thread adding telegrams
            // only has to copy its characters.
            if (t.zlv && !t.body.empty())
                row.fields = decodeZlvFields(t.body);
            ++partRows;
            firstMs = std::min(firstMs, t.timeMs);
            lastMs = std::max(lastMs, t.timeMs);
        } else if (kind == ArchiveBatch::Board) {
            // Only collected here; the table is written after the loop, once per address.
            putBoardRow(boardRecord(r));
        } else {
            const ArchiveConnection c = connectionRecord(r);
            insertConnection.integer(1, c.timeMs);
            insertConnection.text(2, c.sender);
            insertConnection.integer(3, c.newFormat ? 1 : 0);
            insertConnection.integer(4, c.connected ? 1 : 0);
            rc = insertConnection.run();
        }
    }
    // Inserts what the last partition still lacks; after a failure it does nothing.
    flushPartition();
    for (std::size_t i = 0; i < boardRows.size() && rc == SQLITE_DONE; ++i) {
        const ArchiveBoardRow& p = boardRows[i];
        putBoard.text(1, p.address);
        putBoard.text(2, p.train);
        putBoard.text(3, p.offer);
        putBoard.text(4, p.preview);
        putBoard.integer(5, p.fill);
        putBoard.integer(6, p.changedMs);
        putBoard.integer(7, p.type);
        putBoard.text(8, p.byAddress);
        putBoard.integer(9, p.byPort);
        putBoard.text(10, p.byShort);
        putBoard.text(11, p.byLong);
        rc = putBoard.run();
    }
    rows.clear();
    boardRows.clear();
    if (rc == SQLITE_DONE)
        rc = commit.run();
    if (rc != SQLITE_DONE) {
        // Autocommit is back on when SQLite has already rolled back by itself, as it may on a full
        // disk, or when the transaction never began. A ROLLBACK would then only fail.
        if (sqlite3_get_autocommit(db) == 0)
            rollback.run();
        senders.clear();  // ids of a rolled-back batch are gone
        lastSenderId = 0;
        dropped += telegrams;
        fail(rc, "cannot write");
        // Null if fail() moved the file aside and no new one could be opened. Otherwise part and
        // partRows have to be read again, as the batch had already advanced them.
        if (db)
            loadPartition();  // as the database has it after the rollback
        return;
    }
    written += telegrams;
    succeeded();
}

// The size of the database file including its free pages, without the log: 1000 pages of 4096
// bytes give 4,096,000. If the query fails, the size becomes zero.
void Archive::Shared::measure()
{
    sqlite3_stmt* s = nullptr;
    std::uint64_t pages = 0;
    if (sqlite3_prepare_v2(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()", -1, &s,
                           nullptr)
            == SQLITE_OK
        && sqlite3_step(s) == SQLITE_ROW)
        pages = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    bytes = pages;
}

// One step of retention and of the size cap; more steps follow while there
// is more to do.
void Archive::Shared::prune()
{
    const auto now = std::chrono::steady_clock::now();
    if (!pruning && now - lastPrune < PruneEvery)
        return;
    lastPrune = now;
    // A slow bus fills 8 MB of log only after hours: the log is synced and
    // copied at least this often, so a power cut loses seconds, not hours.
    if (now - lastCheckpoint >= CheckpointEvery) {
        lastCheckpoint = now;
        // The passive mode copies what it can and does not wait for readers, so a long query
        // cannot hold up the writer here.
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    measure();

    sqlite3_stmt* s = nullptr;
    // Counts only pages in use. Dropping a table frees its pages but does not shrink the file, so
    // judged by file size the archive would stay too big and lose one partition after another. If
    // the query fails, the file size is used.
    std::uint64_t used = bytes;
    if (sqlite3_prepare_v2(db,
                           "SELECT (page_count - freelist_count) * page_size FROM pragma_page_count(), "
                           "pragma_freelist_count(), pragma_page_size()",
                           -1, &s, nullptr)
            == SQLITE_OK
        && sqlite3_step(s) == SQLITE_ROW)
        used = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);

    // Multiplied in 64 bits: 30 days are 2,592,000,000 ms, more than a 32-bit int can hold.
    const std::int64_t cutoff = options.now() - std::int64_t{options.days} * 86'400'000;
    // The oldest partition and how many there are.
    std::int64_t oldest = 0, firstMs = 0, lastMs = 0, rows = 0, count = 0;
    {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT id, first_ms, last_ms, rows, (SELECT count(*) FROM partitions) FROM partitions "
                               "ORDER BY id LIMIT 1",
                               -1, &q, nullptr)
                == SQLITE_OK
            && sqlite3_step(q) == SQLITE_ROW) {
            oldest = sqlite3_column_int64(q, 0);
            firstMs = sqlite3_column_int64(q, 1);
            lastMs = sqlite3_column_int64(q, 2);
            rows = sqlite3_column_int64(q, 3);
            count = sqlite3_column_int64(q, 4);
        }
        sqlite3_finalize(q);
    }
    const std::string table = partitionTable(oldest);
    const bool tooBig = used > options.maxBytes;
    int rc = begin.run();
    std::int64_t removed = 0;
    if (rc == SQLITE_DONE && oldest > 0) {
        int r = SQLITE_OK;
        // The open partition is never dropped, since the insert statements name its table. An
        // older one goes when space is needed, when even its last telegram has expired, or when
        // earlier steps have emptied it.
        if (oldest != part && (tooBig || (rows > 0 && lastMs < cutoff) || rows == 0)) {
            // A whole partition goes at once.
            r = exec("DROP TABLE IF EXISTS " + table);
            if (r == SQLITE_OK)
                r = exec("DELETE FROM partitions WHERE id = " + std::to_string(oldest));
            removed = rows;
        } else if ((tooBig && count == 1) || (rows > 0 && firstMs < cutoff)) {
            // Part of it: the oldest rows of the open partition past the cap,
            // or those past the retention time.
            const std::string limit = std::to_string(PruneBatch);
            // For size the lowest ids go, whatever their times; for age only rows before the
            // cutoff go, wherever they stand.
            r = exec(tooBig ? "DELETE FROM " + table + " WHERE id IN (SELECT id FROM " + table + " ORDER BY id LIMIT "
                                  + limit + ")"
                            : "DELETE FROM " + table + " WHERE id IN (SELECT id FROM " + table + " WHERE time_ms < "
                                  + std::to_string(cutoff) + " LIMIT " + limit + ")");
            // Read before the UPDATE below, which would overwrite the number.
            removed = sqlite3_changes(db);
            // first_ms has to move up with the deletion, or the partition would go on looking
            // expired. When the table is empty, min() is NULL and coalesce() keeps the old value.
            if (r == SQLITE_OK)
                r = exec("UPDATE partitions SET rows = rows - " + std::to_string(removed)
                         + ", first_ms = coalesce((SELECT min(time_ms) FROM " + table
                         + "), first_ms) WHERE id = " + std::to_string(oldest));
            // Keeps the count in memory in step with the stored one, which the next flush
            // overwrites with partRows.
            if (oldest == part)
                partRows = std::max<std::int64_t>(0, partRows - removed);
        }
        rc = r == SQLITE_OK ? SQLITE_DONE : r;
        if (rc == SQLITE_DONE) {
            // At most one batch of connections per step. They are not part of removed, so they
            // neither count as pruned nor keep pruning going.
            pruneConnections.integer(1, PruneBatch);
            pruneConnections.integer(2, cutoff);
            rc = pruneConnections.run();
        }
    }
    if (rc == SQLITE_DONE)
        rc = commit.run();
    if (rc != SQLITE_DONE) {
        if (sqlite3_get_autocommit(db) == 0)
            rollback.run();
        // Without this a lasting failure would be tried again at once in every pass of run(); now
        // it waits for the interval.
        pruning = false;
        fail(rc, "cannot prune");
        if (db)
            loadPartition();
        return;
    }
    pruned += static_cast<std::uint64_t>(removed);
    // A step that removed rows is followed by another without sleep, with any waiting batch
    // written in between. A step that removed none ends the series.
    pruning = removed > 0;
}

void Archive::Shared::run()
{
    // Swapped with the queue on each pass, so the two buffers take turns and their memory is used
    // again.
    ArchiveBatch batch;
    bool justWrote = false;
    std::unique_lock lock(m);
    for (;;) {
        if (queue.bytes().empty() && !stopping && !pruning) {
            writerWaiting = true;
            // Waits without a condition: a timeout or a wakeup without cause just leads to a pass
            // with an empty batch, which still prunes and retries the open.
            work.wait_for(lock, std::chrono::milliseconds(PruneEvery));
            writerWaiting = false;
            justWrote = false;
        }
        if (stopping) {
            // The owner has waited for the drain already: what is left goes.
            dropped += queue.telegrams();
            queue.clear();
            queued = 0;
            return;
        }
        if (justWrote && !stopping && queue.telegrams() < GatherRecords) {
            justWrote = false;
            lock.unlock();
            std::this_thread::sleep_for(GatherTime);
            lock.lock();
            // Starts the loop over, because stopping may have been set while the lock was free.
            continue;
        }
        justWrote = !queue.bytes().empty();
        // Producers are held up only for this swap, not while the batch is written.
        std::swap(batch, queue);  // both keep their room
        queued = 0;
        // Set before the lock is released; otherwise flush() could find the queue empty while its
        // records were still on their way.
        writing = true;
        lock.unlock();

        // Done without the lock, as opening can take long; producers go on filling the queue
        // meanwhile.
        if (!db && std::chrono::steady_clock::now() - lastOpenTry >= RetryOpenEvery)
            open();
        if (!batch.bytes().empty()) {
            if (db) {
                write(batch);
            } else {
                dropped += batch.telegrams();
            }
        }
        batch.clear();
        if (db)
            prune();

        lock.lock();
        writing = false;
        // With new records already queued nobody is told yet; a later pass that finds the queue
        // empty does it.
        if (queue.bytes().empty())
            idle.notify_all();
    }
}

sqlite3* Archive::Shared::readConnection() const
{
    // The caller holds readM. After a corrupt file was replaced, the old handle would go on
    // reading the one moved aside, so a changed generation forces a new connection.
    if (reader && readerGeneration == generation)
        return reader;
    sqlite3_close_v2(reader);
    reader = nullptr;
    readerGeneration = generation;
    // Read-only and without the create flag, so a query cannot leave an empty database where the
    // file is missing.
    if (sqlite3_open_v2(options.path.c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close_v2(reader);
        reader = nullptr;
        return nullptr;
    }
    sqlite3_busy_timeout(reader, ReaderBusyTimeoutMs);
    return reader;
}

// Gives the newest entries first, or none when the database cannot be read. The clause in where is
// joined into the SQL and must use ?1 for the value, while the times and the limit are bound as ?2
// to ?4.
std::vector<HistoryEntry> Archive::Shared::history(const char* where, std::string_view value,
                                                   const HistoryQuery& q) const
{
    std::vector<HistoryEntry> out;
    std::lock_guard lock(readM);
    sqlite3* r = readConnection();
    if (!r)
        return out;
    const std::int64_t from = q.fromMs.value_or(INT64_MIN);
    const std::int64_t to = q.toMs.value_or(INT64_MAX);
    const std::size_t limit = std::min(q.limit, HistoryQuery::MaxLimit);

    // Partitions newest first; a partition holds times from first_ms to last_ms.
    struct Part {
        std::int64_t id, first, last;
    };
    std::vector<Part> parts;
    sqlite3_stmt* s = nullptr;
    // In one transaction, so the list of partitions and the tables read after it come from the
    // same state of the database. In WAL mode the writer can go on meanwhile.
    if (sqlite3_exec(r, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return out;
    if (sqlite3_prepare_v2(r,
                           "SELECT id, first_ms, last_ms FROM partitions WHERE first_ms <= ?2 AND last_ms >= ?1 "
                           "ORDER BY id DESC",
                           -1, &s, nullptr)
        == SQLITE_OK) {
        // A partition counts when its span touches the range asked for: for 10 to 20, one from 5
        // to 12 is searched and one from 21 to 30 is not.
        sqlite3_bind_int64(s, 1, from);
        sqlite3_bind_int64(s, 2, to);
        while (sqlite3_step(s) == SQLITE_ROW)
            parts.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)});
    }
    sqlite3_finalize(s);

    std::vector<std::pair<HistoryEntry, std::pair<std::int64_t, std::int64_t>>> found;  // entry, (partition, id)
    for (const Part& p : parts) {
        // Enough found, and nothing older partitions hold can be newer.
        if (found.size() >= limit) {
            // With a limit of 2 and times 90 and 80 found, a partition that ends at 85 is still
            // searched, while one that ends at 70 ends the loop.
            std::int64_t worst = INT64_MAX;
            for (const auto& f : found)
                worst = std::min(worst, f.first.timeMs);
            if (p.last < worst)
                break;
        }
        const std::string table = partitionTable(p.id);
        const std::string sql =
            std::string(HistoryColumns) + table + " t JOIN senders s ON s.id = t.sender " + where
            + " AND t.time_ms >= ?2 AND t.time_ms <= ?3 ORDER BY t.time_ms DESC, t.id DESC LIMIT ?4";
        if (sqlite3_prepare_v2(r, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            continue;  // dropped by pruning since the list was read
        }
        sqlite3_bind_text(s, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, from);
        sqlite3_bind_int64(s, 3, to);
        // Each partition is asked for the full limit, as a single one may hold all of the newest
        // entries.
        sqlite3_bind_int64(s, 4, static_cast<std::int64_t>(limit));
        while (sqlite3_step(s) == SQLITE_ROW) {
            HistoryEntry e;
            e.timeMs = sqlite3_column_int64(s, 0);
            e.sender = columnText(s, 1);
            e.shortName = columnText(s, 2);
            e.longName = columnText(s, 3);
            e.newFormat = sqlite3_column_int(s, 4) != 0;
            e.raw = columnText(s, 5);
            // NULL for telegrams that are not ZLV, which reads as 0 here and as empty strings
            // below.
            e.type = sqlite3_column_int(s, 6);
            e.train = columnText(s, 7);
            e.address = columnText(s, 8);
            // The partition is kept along with the row id, because ids start anew in every table
            // and cannot be compared between them.
            found.push_back({std::move(e), {p.id, sqlite3_column_int64(s, 9)}});
        }
        sqlite3_finalize(s);
    }
    sqlite3_exec(r, "COMMIT", nullptr, nullptr, nullptr);
    // By time, newest first. At equal times the higher partition and then the higher row id comes
    // first, so the telegram stored later leads.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.timeMs != b.first.timeMs)
            return a.first.timeMs > b.first.timeMs;
        return a.second > b.second;
    });
    for (std::size_t i = 0; i < found.size() && i < limit; ++i)
        out.push_back(std::move(found[i].first));
    return out;
}

// Opening and reading the board happen on the caller's thread, so takeRestoredBoard() has its rows
// as soon as this returns. A failed open does not throw here: the board stays empty and the writer
// tries again later.
Archive::Archive(Options options)
    : shared_(std::make_shared<Shared>(std::move(options)))
{
    Shared& s = *shared_;
    if (s.open())
        s.readBoard();
    // Detached, so that the destructor can give up waiting; the copied shared_ptr keeps the state
    // alive until the thread ends.
    std::thread([sh = shared_] {
        sh->run();
        sh->close();
        std::lock_guard lock(sh->m);
        // Set after close() and under the lock, so whoever sees it knows that the writer's
        // connection is gone and the report function has had its last call.
        sh->exited = true;
        sh->idle.notify_all();
    }).detach();
}

Archive::~Archive()
{
    // The hub must end within a second of SIGTERM; what is left is lost.
    flush(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    {
        std::unique_lock lock(shared_->m);
        // Only after the flush, because run() counts as dropped whatever it still finds in the
        // queue once this is set.
        shared_->stopping = true;
        shared_->work.notify_one();
        // The report and clock given in the options may go with the caller:
        // wait for the writer to end, unless the database holds it up.
        shared_->idle.wait_for(lock, std::chrono::milliseconds(1500), [this] { return shared_->exited; });
    }
    std::lock_guard lock(shared_->readM);
    sqlite3_close_v2(shared_->reader);
    shared_->reader = nullptr;
}

// Moves the rows out, so a second call gives an empty list.
std::vector<positions::BoardPosition> Archive::takeRestoredBoard() { return std::move(shared_->restored); }

ZlvFields decodeZlvFields(std::string_view body)
{
    // Characters missing from a short body read as blanks. A body of 12 characters fills the train
    // and the first two places of the address, and the other four are blank.
    auto at = [&body](std::size_t i) { return i < body.size() ? body[i] : ' '; };
    ZlvFields f;
    const char typ[2] = {at(2), at(3)};
    f.type = positions::typeCode(std::string_view(typ, 2));
    const char trainField[6] = {at(4), at(5), at(6), at(7), at(8), at(9)};
    const char addressField[6] = {at(10), at(11), at(12), at(13), at(14), at(15)};
    // Six characters each: fitting them only cleans them.
    for (std::size_t i = 0; i < 6; ++i) {
        f.train[i] = positions::normZugNrAt(std::string_view(trainField, 6), i);
        f.address[i] = positions::normZugNrAt(std::string_view(addressField, 6), i);
    }
    return f;
}

// Appends the bytes of v as they lie in memory. The type of the argument sets the width in the
// record, which is why callers cast to the exact type that the reader asks for.
template <class T>
void ArchiveBatch::put(T v)
{
    const std::size_t at = bytes_.size();
    bytes_.resize(at + sizeof v);
    std::memcpy(bytes_.data() + at, &v, sizeof v);
}

void ArchiveBatch::putString(std::string_view s)
{
    // The length has 16 bits, so 70,000 characters are cut to 65,535. Length and bytes use the
    // same n, which keeps the reader in step.
    const std::size_t n = std::min<std::size_t>(s.size(), 0xffff);
    put(static_cast<std::uint16_t>(n));
    bytes_.append(s.data(), n);
}

void ArchiveBatch::telegram(const ArchiveTelegram& t)
{
    // The same layout as put() and putString() give, with one resize for
    // the whole record: this runs on the bus thread for every telegram.
    auto fit = [](std::string_view s) { return std::min<std::size_t>(s.size(), 0xffff); };
    const bool body = t.zlv && !t.body.empty();
    // Of a body only the first 16 characters count.
    const std::string_view strings[] = {t.sender,
                                        t.shortName,
                                        t.longName,
                                        t.raw,
                                        body ? t.body.substr(0, 16) : t.train,
                                        body ? std::string_view() : t.address};
    // The fixed part is 14 bytes: kind 1, flags 1, type 4 and time 8. With six length fields of
    // two bytes, a telegram of empty strings takes 26.
    std::size_t size = sizeof(char) + sizeof(std::uint8_t) + sizeof(std::int32_t) + sizeof t.timeMs;
    for (std::string_view s : strings)
        size += sizeof(std::uint16_t) + fit(s);
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    // Taken after the resize, which may move the buffer.
    char* p = bytes_.data() + at;
    auto write = [&p](const void* v, std::size_t n) {
        if (n > 0)  // an empty view may have no data
            std::memcpy(p, v, n);
        p += n;
    };
    const char kind = Telegram;
    const auto flags =
        static_cast<std::uint8_t>((t.newFormat ? NewFormatFlag : 0) | (t.zlv ? ZlvFlag : 0) | (body ? BodyFlag : 0));
    const auto type = static_cast<std::int32_t>(t.type);
    write(&kind, sizeof kind);
    write(&flags, sizeof flags);
    write(&type, sizeof type);
    write(&t.timeMs, sizeof t.timeMs);
    for (std::string_view s : strings) {
        const auto n = static_cast<std::uint16_t>(fit(s));
        write(&n, sizeof n);
        write(s.data(), n);
    }
    // Board rows and connections are not counted; the bound of the queue is on telegrams alone.
    ++telegrams_;
}

void ArchiveBatch::board(const ArchiveBoardRow& b)
{
    put(char{Board});
    put(static_cast<std::int32_t>(b.fill));
    put(b.changedMs);
    put(static_cast<std::int32_t>(b.type));
    put(b.byPort);
    putString(b.address);
    putString(b.train);
    putString(b.offer);
    putString(b.preview);
    putString(b.byAddress);
    putString(b.byShort);
    putString(b.byLong);
}

void ArchiveBatch::connection(const ArchiveConnection& c)
{
    put(char{Connection});
    put(static_cast<std::uint8_t>((c.newFormat ? 1 : 0) | (c.connected ? 2 : 0)));
    put(c.timeMs);
    putString(c.sender);
}

void Archive::add(const ArchiveTelegram& t, std::span<const ArchiveBoardRow> board)
{
    // Rare outside tests: the hub hands its records over per read.
    ArchiveBatch batch;
    // Checked before encoding, so a full queue costs no copying; the board rows are then left out
    // together with their telegram.
    if (room() > 0) {
        batch.telegram(t);
        for (const ArchiveBoardRow& b : board)
            batch.board(b);
    } else {
        batch.drop();
    }
    add(batch);
}

std::size_t Archive::room() const
{
    // A hint that may be out of date by the time it is used; add() decides again under the lock.
    // The comparison below keeps the unsigned subtraction from wrapping when the queue is at its
    // bound.
    const std::size_t queued = shared_->queued.load(std::memory_order_relaxed);
    const std::size_t bound = shared_->options.queueBound;
    return queued >= bound ? 0 : bound - queued;
}

// Takes over the records and leaves the batch empty for reuse, also when some did not fit. Once
// the queue has grown to its working size, the usual case is one append under the lock.
void Archive::add(ArchiveBatch& batch)
{
    if (batch.empty())
        return;
    Shared& s = *shared_;
    bool tellDrop = false;
    bool wake = false;
    {
        std::lock_guard lock(s.m);
        const std::size_t have = s.queue.telegrams();
        const std::size_t room = have >= s.options.queueBound ? 0 : s.options.queueBound - have;
        std::uint64_t dropped = batch.dropped();
        if (batch.telegrams() <= room) {
            s.queue.bytes_.append(batch.bytes_);
            s.queue.telegrams_ += batch.telegrams_;
        } else {
            // The first telegrams that fit, and every other record.
            BatchReader r{batch.bytes_.data(), batch.bytes_.data() + batch.bytes_.size()};
            // With room for 3 and a batch of 5 telegrams and 5 board rows, the first 3 telegrams
            // and all 5 board rows are queued, and 2 are counted as dropped.
            std::size_t taken = 0;
            char kind = 0;
            // start stays on the kind byte while the reader moves past the record, so the bytes
            // between them are copied unchanged. A skipped telegram moves start on as well.
            for (const char* start = r.p; skipRecord(r, kind); start = r.p) {
                if (kind == ArchiveBatch::Telegram) {
                    if (taken == room) {
                        ++dropped;
                        continue;
                    }
                    ++taken;
                }
                s.queue.bytes_.append(start, static_cast<std::size_t>(r.p - start));
            }
            s.queue.telegrams_ += taken;
        }
        // Relaxed order is enough: the number carries no other data, and the queue itself is
        // guarded by the mutex.
        s.queued.store(s.queue.telegrams_, std::memory_order_relaxed);
        if (dropped > 0) {
            s.dropped += dropped;
            tellDrop = !s.dropTold;
            s.dropTold = true;
        }
        wake = s.writerWaiting;
    }
    batch.clear();
    // Called without the lock, because the report function is the caller's own: it may be slow, or
    // may ask for stats(), which takes the same mutex.
    if (tellDrop)
        s.options.report("velmaro: archive " + s.options.path
                         + ": writer behind, telegrams dropped (counted in "
                           "velmaro_archive_dropped_total)");
    if (wake)
        s.work.notify_one();
}

void Archive::add(const ArchiveConnection& c)
{
    Shared& s = *shared_;
    bool wake = false;
    {
        std::lock_guard lock(s.m);
        // Turned away by the same telegram bound. The dropped counter is left alone, as it counts
        // telegrams.
        if (s.queue.telegrams() >= s.options.queueBound)
            return;
        s.queue.connection(c);
        wake = s.writerWaiting;
    }
    if (wake)
        s.work.notify_one();
}

// Waits until the queue is empty and no batch is being written; false when the deadline comes
// first. True means the records have been dealt with, which includes those dropped because a write
// failed.
bool Archive::flush(std::chrono::steady_clock::time_point deadline)
{
    Shared& s = *shared_;
    std::unique_lock lock(s.m);
    s.work.notify_one();
    return s.idle.wait_until(lock, deadline, [&s] { return s.queue.bytes().empty() && !s.writing; });
}

std::vector<HistoryEntry> Archive::train(std::string_view number, const HistoryQuery& q) const
{
    // Leaves out the first character, just like substr(train, 2, 5) in the index, since SQL counts
    // from 1 and C++ from 0: "012345" gives "12345" in both.
    const std::string key = positions::NormZugNr(number).substr(1, 5);
    return shared_->history("WHERE substr(t.train, 2, 5) = ?1", key, q);
}

std::vector<HistoryEntry> Archive::position(std::string_view address, const HistoryQuery& q) const
{
    // A plain comparison of the whole address, so the address index of a closed partition serves
    // both the match and the order by time.
    return shared_->history("WHERE t.address = ?1", telegram::Formatiere(address, 6, '0'), q);
}

Archive::Stats Archive::stats() const
{
    // Only the queue needs the lock. The other values are separate atomics read one after the
    // other, so they may stem from slightly different moments.
    Shared& s = *shared_;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(s.m);
        waiting = s.queue.telegrams();
    }
    return Stats{s.written, s.dropped, s.bytes, s.pruned, s.working, waiting};
}

const std::string& Archive::path() const { return shared_->options.path; }

}  // namespace velmaro
