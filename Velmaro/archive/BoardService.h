// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board and the archive as the hub uses them: every telegram the hub
// logs comes in here once, ZLV telegrams change the board, and everything
// goes to the archive when there is one. Without an archive the latest
// telegrams are kept in memory for the history queries.
//
// Runs on the hub's thread; the archive does its writing on its own.
// Queries return plain structs, ready to be written as JSON. A server on
// another thread (the console) reads the board through publish()/published()
// and may ask for history from any thread.
#include "Velmaro/archive/Archive.h"
#include "positions/Board.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

// One telegram as the hub framed it, with its sender.
struct LoggedTelegram {
    std::int64_t timeMs = 0;
    std::string_view key;  // connection key "address:port"
    std::string_view peerAddr;
    std::uint16_t peerPort = 0;
    std::string_view shortName;
    std::string_view longName;
    bool newFormat = false;
    std::string_view raw;  // as framed, without the line end
    // The body of a ZLV telegram the hub passes on (as a station receives it
    // after "ZLV:"), for old- and new-format senders alike; empty otherwise.
    std::optional<std::string_view> zlvBody;
};

// One position as /api/board shows it.
struct BoardEntry {
    std::string address, train, offer, preview;
    int fill = -1;
    std::int64_t changedMs = 0;
    int type = 0;
    positions::Origin by;
    bool stale = false;
};

// from, to (ms since the epoch, UTC) and limit of a history query as the
// API takes them, each optional. Nothing on success, else why not.
std::optional<std::string> parseHistoryQuery(std::optional<std::string_view> from, std::optional<std::string_view> to,
                                             std::optional<std::string_view> limit, HistoryQuery& out);
// A train number or an address of a query path: 1 to 6 characters of blanks,
// digits and A-F (what a telegram field can hold). Nothing when it is one,
// else why not.
std::optional<std::string> checkTrainNumber(std::string_view number);
std::optional<std::string> checkAddress(std::string_view address);

class BoardService {
public:
    // Telegrams kept in memory when there is no archive.
    static constexpr std::size_t MemoryHistory = 100'000;

    // `archive` may be null (--archive off). The board it kept comes back stale.
    explicit BoardService(std::unique_ptr<Archive> archive = nullptr,
                          std::size_t maxPositions = positions::Board::DefaultMaxPositions);

    // The hub's thread, once per logged telegram. Returns the positions it changed.
    // The archive's record goes over at once, or with endOfBatch() after
    // beginBatch().
    const std::vector<std::uint32_t>& telegram(const LoggedTelegram& t);
    const std::vector<std::uint32_t>& telegram(const LoggedTelegram& t, const positions::OriginRef& by);
    void connection(std::int64_t timeMs, std::string_view key, bool newFormat, bool connected);
    // Hands the archive records over per batch (one read), not per telegram.
    void beginBatch() { batching_ = true; }
    void endOfBatch();

    const positions::Board& board() const { return board_; }
    Archive* archive() const { return archive_.get(); }

    // Hub's thread.
    std::vector<BoardEntry> snapshot() const;
    BoardEntry entry(std::uint32_t index) const;
    // Hub's thread, as often as the board should be seen elsewhere (the
    // console ten times a second): a copy when something changed since.
    void publish();
    // Any thread: the board as last published; an empty one before.
    std::shared_ptr<const std::vector<BoardEntry>> published() const;
    // Any thread. Newest first; from the archive, or from memory without one.
    std::vector<HistoryEntry> trainHistory(std::string_view number, const HistoryQuery& q) const;
    std::vector<HistoryEntry> positionHistory(std::string_view address, const HistoryQuery& q) const;

    struct Metrics {
        std::uint64_t positions = 0;
        std::uint64_t archivedTotal = 0;
        std::uint64_t droppedTotal = 0;
        std::uint64_t bytes = 0;
    };
    Metrics metrics() const;

private:
    std::vector<HistoryEntry> fromMemory(bool byTrain, std::string_view key, const HistoryQuery& q) const;
    void remember(const LoggedTelegram& t);

    // A sender as the in-memory history keeps it: one shared copy, made anew
    // only when the sender or its names change.
    struct MemorySender {
        std::string key, shortName, longName;
    };
    // One telegram of the in-memory history: its ZLV fields stay in the body
    // (its first 16 characters) and are decoded when a query reads them.
    struct MemoryEntry {
        std::int64_t timeMs = 0;
        std::shared_ptr<const MemorySender> sender;
        bool newFormat = false;
        std::uint8_t bodySize = 0;
        char body[16];
        std::string raw;
    };

    positions::Board board_;
    std::unique_ptr<Archive> archive_;
    mutable std::mutex memoryM_;
    // Without an archive: the latest ZLV telegrams, a ring whose entries are
    // overwritten in place (their strings keep their room).
    std::vector<MemoryEntry> memory_;
    std::shared_ptr<const MemorySender> memorySender_;
    std::size_t memoryNext_ = 0;  // the slot the next one goes to, once the ring is full
    // The archive's records of the read; past the queue's bound telegrams
    // are only counted. Positions changed since the last hand-over go with
    // the next one, as they are then (also those of dropped telegrams, so
    // the board kept is the hub's).
    ArchiveBatch pending_;
    ArchiveTelegram record_;  // the telegram being recorded
    std::size_t room_ = 0;    // telegrams the archive's queue takes from this batch
    std::vector<std::uint32_t> dirty_;
    std::vector<bool> isDirty_;
    bool batching_ = false;
    std::uint64_t changes_ = 0;  // telegrams that changed the board
    std::uint64_t publishedChanges_ = ~std::uint64_t{0};
    mutable std::mutex publishedM_;
    std::shared_ptr<const std::vector<BoardEntry>> published_;
};

}  // namespace velmaro
