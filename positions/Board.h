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

// A shared, counted copy of an Origin: every position one client changed
// refers to the same one, in eight bytes. The count is not atomic: a
// reference and its copies belong to one thread at a time.
class OriginRef {
public:
    OriginRef() = default;
    OriginRef(const Origin& o);  // NOLINT: an Origin stands wherever a reference does
    OriginRef(const OriginRef& o) noexcept
        : node_(o.node_)
    {
        if (node_)
            ++node_->refs;
    }
    OriginRef(OriginRef&& o) noexcept
        : node_(o.node_)
    {
        o.node_ = nullptr;
    }
    OriginRef& operator=(const OriginRef& o) noexcept
    {
        if (o.node_)
            ++o.node_->refs;
        drop();
        node_ = o.node_;
        return *this;
    }
    OriginRef& operator=(OriginRef&& o) noexcept
    {
        if (this != &o) {
            drop();
            node_ = o.node_;
            o.node_ = nullptr;
        }
        return *this;
    }
    ~OriginRef() { drop(); }

    // The empty Origin when there is none.
    const Origin& get() const { return node_ ? node_->value : empty(); }
    operator const Origin&() const { return get(); }  // NOLINT
    const Origin* operator->() const { return &get(); }
    bool sameAs(const OriginRef& o) const { return node_ == o.node_; }
    friend bool operator==(const OriginRef& a, const Origin& b) { return a.get() == b; }
    friend bool operator==(const OriginRef& a, const OriginRef& b) { return a.node_ == b.node_ || a.get() == b.get(); }

private:
    struct Node {
        Origin value;
        std::uint32_t refs = 1;
    };
    static const Origin& empty();
    void drop() noexcept
    {
        if (node_ && --node_->refs == 0)
            delete node_;
    }
    Node* node_ = nullptr;
};

struct BoardPosition {
    // The position as a station holds it.
    PositionData data;
    // The type code of the last change (see changedMs).
    std::uint8_t type = 0;
    // Restored from before a restart and not touched by a telegram since.
    bool stale = false;
    // The last change: when (ms since the epoch, UTC; 0 never), the type code
    // of the telegram (above) and who sent it. Naming a new position counts.
    std::int64_t changedMs = 0;
    OriginRef by;

    const Text6& address() const { return data.GleisAdresse; }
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
    void replace(std::uint64_t key, std::uint32_t value);  // key there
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
    // The same for a sender the caller keeps a reference to: nothing to compare or copy.
    const std::vector<std::uint32_t>& apply(std::string_view body, const OriginRef& by, std::int64_t nowMs);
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
    // One position and its links, one cache line. A position with a train
    // is in the list of its train key (prev, next; the index finds the
    // head). A blank one is in blanks_ instead, at `prev`, and when a
    // clearing would change it also in dirty_, at `next`.
    struct alignas(64) Slot {
        BoardPosition p;
        std::uint32_t prev = None;
        std::uint32_t next = None;
    };
    // Before-state of one candidate.
    struct Before {
        std::uint32_t index;
        bool created;
        Text6 track, offer, preview;
        std::int32_t fill;
    };

    const std::vector<std::uint32_t>& run(std::string_view body, const Origin* byValue, const OriginRef* byRef,
                                          std::int64_t nowMs);
    const std::vector<std::uint32_t>& run(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse,
                                          const Origin* byValue, const OriginRef* byRef, std::int64_t nowMs);
    std::uint32_t positionAt(const Text6& address, bool create, bool& created);
    void addCandidate(std::uint32_t index, bool created);
    void addTrainGroup(std::uint64_t key, bool all, std::uint32_t skip);
    void reindex(std::uint32_t index, const Text6& trackBefore, const Text6& previewBefore);
    void join(std::uint32_t index);
    void leave(std::uint32_t index, std::uint64_t key, bool wasDirty);
    bool validBlank(std::uint32_t entry) const;
    bool validDirty(std::uint32_t entry) const;
    void pushBlank(std::uint32_t index);
    void pushDirty(std::uint32_t index);
    const OriginRef& interned(const Origin& by);

    std::size_t max_;
    std::vector<Slot> positions_;
    KeyIndex byAddress_;
    // The head of each train key's list (characters 2-6 of the standing number).
    KeyIndex byTrain_;
    // Blank positions, and those of them that a clearing would change (a
    // preview, or a first character that is not a blank): only these react
    // visibly to a telegram for a blank train number. An entry whose
    // position has moved on stays until the lists are compacted; the
    // position's own slot number tells the valid entry.
    std::vector<std::uint32_t> blanks_;
    std::vector<std::uint32_t> dirty_;
    std::size_t blankCount_ = 0;
    std::size_t dirtyCount_ = 0;
    PositionRules rules_;
    OriginRef lastBy_;  // the sender of the last change
    std::vector<Before> candidates_;
    std::vector<std::uint32_t> changed_;
    std::uint64_t refused_ = 0;
    std::uint64_t examined_ = 0;
};

// Characters 2-6 of NormZugNr(S), the part of a train number GleicheZugNr compares, packed.
std::uint64_t trainKey(std::string_view S);

}  // namespace positions
