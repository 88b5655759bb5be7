// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hub's board: every track position that a telegram has named, each kept
// by the rules of a station's position (PositionRules), with the last change
// and who made it.
//
// A telegram costs O(1) lookups: positions are indexed by address and by the
// normalised train number standing on them, so the positions a telegram can
// concern are found without a scan. The rules then run on those candidates
// only; a position the rules do not concern would be left unchanged, so the
// board holds exactly what a station with a position at that address would
// show. The work beyond the lookups is one step per position that changes:
// a train number standing on k positions and moved elsewhere clears k.
#include "positions/Interlocking.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace positions {

// The client that sent a telegram.
struct Origin {
    std::string address;  // dotted IPv4
    std::uint16_t port = 0;
    std::string shortName;
    std::string longName;
    bool operator==(const Origin&) const = default;
};

struct BoardPosition {
    // The position as a station holds it; the three addresses are equal.
    TQJDaten data;
    // The last change: when (ms since the epoch, UTC; 0 never), the type code
    // of the telegram and who sent it. Naming a new position counts.
    std::int64_t changedMs = 0;
    int type = 0;
    Origin by;
    // Restored from before a restart and not touched by a telegram since.
    bool stale = false;

    const std::string& address() const { return data.GleisAdresse; }
};

// A 64-bit key to a 32-bit index: open addressing with linear probing, a
// power-of-two table at most half full, deletion by shifting back. One
// probe into one array where a node-based map walks a chain.
class KeyIndex {
public:
    static constexpr std::uint32_t None = 0xffffffffu;
    std::uint32_t find(std::uint64_t key) const;
    void insert(std::uint64_t key, std::uint32_t value);  // key not there yet
    void erase(std::uint64_t key);
    std::size_t size() const { return size_; }

private:
    struct Entry {
        std::uint64_t key = 0;
        std::uint32_t value = None;  // None: empty
    };
    static std::size_t hash(std::uint64_t key);
    void grow();
    std::vector<Entry> slots_;
    std::size_t size_ = 0;
};

class Board {
public:
    // More positions than any real installation names; past it telegrams for
    // new addresses act on the known positions only, and are counted.
    static constexpr std::size_t DefaultMaxPositions = 100'000;

    explicit Board(std::size_t maxPositions = DefaultMaxPositions);

    // One ZLV telegram as the hub passes it on: its body, as a station would
    // receive it after "ZLV:" (any length; the first 16 characters count).
    // Returns the positions it changed (also a stale one it only touched),
    // valid until the next call.
    const std::vector<std::uint32_t>& apply(std::string_view body, const Origin& by, std::int64_t nowMs);
    // The same with the fields as a station's decoder cuts them.
    const std::vector<std::uint32_t>& apply(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse,
                                            const Origin& by, std::int64_t nowMs);

    // Puts back a position kept from before a restart, marked stale. Replaces
    // a position of the same address. False past the bound or for a blank address.
    bool restore(BoardPosition p);

    std::size_t size() const { return positions_.size(); }
    // Indexes from 0 to size() - 1, in the order the positions were named.
    const BoardPosition& at(std::uint32_t index) const { return positions_[index].p; }
    // The position at `address` (fitted to six digits first), or null.
    const BoardPosition* find(std::string_view address) const;
    // The positions on which a train number stands, compared as GleicheZugNr does.
    std::vector<std::uint32_t> showing(std::string_view ZugNr) const;
    // Telegrams whose new address found the board full.
    std::uint64_t refused() const { return refused_; }
    // Positions the rules have run on since the start: the work the board did.
    std::uint64_t examined() const { return examined_; }

private:
    static constexpr std::uint32_t None = 0xffffffffu;
    struct Slot {
        BoardPosition p;
        std::uint64_t trackKey = 0;
        std::uint32_t groupSlot = None;  // index in its train group
        std::uint32_t dirtySlot = None;  // index in blankDirty_, or None
        std::uint64_t mark = 0;          // the apply that took it as a candidate last
    };
    // Before-state of one candidate.
    struct Before {
        std::uint32_t index;
        bool created;
        std::string track, offer, preview;
        std::int32_t fill;
    };

    std::uint32_t positionAt(const std::string& address, bool create, bool& created);
    void addCandidate(std::uint32_t index, bool created);
    void addTrainGroup(std::uint64_t key, bool all);
    void reindex(std::uint32_t index);
    void joinGroup(std::uint32_t index);
    void leaveGroup(std::uint32_t index);
    void setDirty(std::uint32_t index, bool dirty);
    bool dirtyBlank(const Slot& s) const;

    std::size_t max_;
    std::vector<Slot> positions_;
    KeyIndex byAddress_;
    // Positions by the train key of their standing number (characters 2-6):
    // the key to a group, the groups' lists kept for reuse when they empty,
    // so a train moving on needs no allocation.
    KeyIndex byTrain_;
    std::vector<std::vector<std::uint32_t>> groups_;
    std::vector<std::uint32_t> freeGroups_;
    // Positions with a blank standing number that a clearing would change: a
    // preview, or a first character that is not a blank. Only these react
    // visibly to a telegram for a blank train number.
    std::vector<std::uint32_t> blankDirty_;
    PositionRules rules_;
    std::uint64_t epoch_ = 0;
    std::vector<Before> candidates_;
    std::vector<std::uint32_t> changed_;
    std::uint64_t refused_ = 0;
    std::uint64_t examined_ = 0;
};

// Characters 2-6 of NormZugNr(S), the part of a train number GleicheZugNr compares, packed.
std::uint64_t trainKey(std::string_view S);

}  // namespace positions
