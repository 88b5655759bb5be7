// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hub's archive: every logged telegram, every connect and disconnect, and
// the board, in one SQLite database.
//
// The event loop hands the records of a read over in one buffer (one lock,
// no I/O, no allocation once the buffers have grown); a writer thread of its
// own writes them in batched transactions. Up to `queueBound` telegrams
// wait; past that whole telegrams are dropped and counted, their records
// not even built, and the first drop is told once. A board change goes into
// the same transaction as the telegram that made it, so a restarted hub
// finds the board it had.
//
// Nothing the database does stops the hub: a file that cannot be opened, is
// locked by another process, is corrupt or whose disk is full is told once
// with its path and the reason (again only after it has worked in between);
// a corrupt file is moved aside and a new one started; records meanwhile are
// dropped and counted. Retention and the size cap prune in small batches
// between the writes. All SQL takes its values as bound parameters.
#include "positions/Board.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

// One position as the archive keeps it: views into the position, valid
// while the position is unchanged. The archive copies them when a record
// is added.
struct ArchiveBoardRow {
    std::string_view address, train, offer, preview;
    int fill = -1;
    std::int64_t changedMs = 0;
    int type = 0;
    std::string_view byAddress;
    std::uint16_t byPort = 0;
    std::string_view byShort, byLong;
    static ArchiveBoardRow of(const positions::BoardPosition& p)
    {
        const positions::Origin& by = p.by.get();
        return {p.address().view(),
                p.data.GleisZugNr.view(),
                p.data.AngebotZugNr.view(),
                p.data.VorschauZugNr.view(),
                p.data.Fuellwert,
                p.changedMs,
                p.type,
                by.address,
                by.port,
                by.shortName,
                by.longName};
    }
};

// One telegram as the hub logged it. Views, copied when the record is added.
struct ArchiveTelegram {
    std::int64_t timeMs = 0;  // ms since the epoch, UTC
    std::string_view sender;  // connection key "address:port"
    std::string_view shortName;
    std::string_view longName;
    bool newFormat = false;
    std::string_view raw;  // as framed, without the line end
    // For ZLV telegrams: the decoded fields (type code, normalised train
    // number, address fitted to six digits).
    bool zlv = false;
    int type = 0;
    std::string_view train;
    std::string_view address;
    // Or, for ZLV telegrams, the body as passed on (as a station receives it
    // after "ZLV:") with type, train and address left unset: the archive's
    // writer decodes them, off the bus thread.
    std::string_view body = {};
};

// The fields of a ZLV body as the archive keeps them: of the body fitted to
// 16 characters, the type code, the train number normalised and the address
// fitted to six digits.
struct ZlvFields {
    int type = 0;
    char train[6];
    char address[6];
};
ZlvFields decodeZlvFields(std::string_view body);

struct ArchiveConnection {
    std::int64_t timeMs = 0;
    std::string_view sender;
    bool newFormat = false;
    bool connected = true;  // false: the connection ended
};

// The records of one read, one after the other in one buffer that keeps its
// room: once it has grown, adding a record copies its bytes and allocates
// nothing. The archive takes the whole batch with one lock.
class ArchiveBatch {
public:
    void telegram(const ArchiveTelegram& t);
    // A position as it is now; written in the same transaction as the
    // telegrams before it. A position given twice is written as last given.
    void board(const ArchiveBoardRow& row);
    void connection(const ArchiveConnection& c);
    // A telegram given up without a record (the queue was full): counted
    // as dropped when the batch is handed over.
    void drop(std::uint64_t n = 1) { dropped_ += n; }

    std::size_t telegrams() const { return telegrams_; }
    std::uint64_t dropped() const { return dropped_; }
    bool empty() const { return bytes_.empty() && dropped_ == 0; }
    void clear()
    {
        bytes_.clear();
        telegrams_ = 0;
        dropped_ = 0;
    }
    const std::string& bytes() const { return bytes_; }

    enum Kind : char { Telegram = 'T', Board = 'B', Connection = 'C' };

private:
    friend class Archive;
    void putString(std::string_view s);
    template <class T>
    void put(T v);
    std::string bytes_;
    std::size_t telegrams_ = 0;
    std::uint64_t dropped_ = 0;
};

// One archived telegram, as the history queries give it.
struct HistoryEntry {
    std::int64_t timeMs = 0;
    std::string sender;
    std::string shortName;
    std::string longName;
    bool newFormat = false;
    std::string raw;
    int type = 0;
    std::string train;
    std::string address;
};

struct HistoryQuery {
    std::optional<std::int64_t> fromMs = std::nullopt;  // inclusive
    std::optional<std::int64_t> toMs = std::nullopt;    // inclusive
    std::size_t limit = 100;
    static constexpr std::size_t MaxLimit = 10'000;
};

class Archive {
public:
    struct Options {
        std::string path;
        int days = 30;                                       // telegrams older than this are pruned
        std::uint64_t maxBytes = std::uint64_t{2048} << 20;  // oldest pruned past this
        // Telegrams waiting: a third of a second of the writer's work, some
        // 20 MB of records (a telegram with its sender about 100 bytes, each
        // position it changed about as many again).
        std::size_t queueBound = 100'000;
        // Where the one-time reports go; standard error by default.
        std::function<void(const std::string&)> report;
        // Telegrams per partition: an index build of a few tens of ms when one
        // fills; history queries scan the open one.
        std::size_t partitionRows = 50'000;
        // Tests: a page limit that makes the database "full".
        std::uint64_t maxPageCount = 0;
        // Tests: the clock for retention (ms since the epoch).
        std::function<std::int64_t()> now;
    };

    struct Stats {
        std::uint64_t telegrams = 0;  // written since the start
        std::uint64_t dropped = 0;    // telegrams given up: queue full or database failing
        std::uint64_t bytes = 0;      // the database's size in use
        std::uint64_t pruned = 0;     // telegrams removed by retention or the cap
        bool working = false;         // the last write succeeded
        std::size_t waiting = 0;      // records handed over, not yet taken by the writer
    };

    // Opens (or creates) the database and reads the board kept in it; the
    // writer thread starts. Never throws for the database's sake.
    explicit Archive(Options options);
    // Writes what waits, for up to 300 ms, then stops the writer and waits
    // for it to end (up to 1.5 s more while the database holds it up).
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The board as it was kept, each position to be shown stale. Taken once.
    std::vector<positions::BoardPosition> takeRestoredBoard();

    // Event loop: hand over a record (a telegram with the positions it
    // changed). Never blocks on the database.
    void add(const ArchiveTelegram& t, std::span<const ArchiveBoardRow> board = {});
    // The records of one read, in order, with one lock; `batch` is left
    // empty with its room. Past the queue bound the telegrams that do not
    // fit are dropped and counted, the other records kept.
    void add(ArchiveBatch& batch);
    void add(const ArchiveConnection& c);
    // Telegrams the queue still takes: a producer that finds none counts
    // its telegram as dropped without building the record. Any thread.
    std::size_t room() const;

    // Waits until all handed over is written (or given up on), or the deadline.
    bool flush(std::chrono::steady_clock::time_point deadline);

    // History, newest first. Trains are matched as the station compares them
    // (characters 2-6 of the normalised number), addresses fitted to six
    // digits. Any thread; from their own connection, beside the writer.
    std::vector<HistoryEntry> train(std::string_view number, const HistoryQuery& q) const;
    std::vector<HistoryEntry> position(std::string_view address, const HistoryQuery& q) const;

    Stats stats() const;
    const std::string& path() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmaro
