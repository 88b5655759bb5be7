// SPDX-License-Identifier: GPL-3.0-or-later
#include "positions/Board.h"

#include "positions/Fields.h"

#include <cstring>
#include <utility>

namespace positions {

namespace {

// Finds, for each telegram, the positions it can concern, runs the rules on those alone and
// reports which ones changed. Telegrams and restored positions both go through positionAt to find
// or add the position, and afterwards through reindex, which needs the number and preview from
// before the change to leave the right list. Positions with a train hang in linked lists whose
// heads byTrain_ finds; blank ones are entries in blanks_ and dirty_, where outdated entries are
// skipped until a compaction. The fields prev and next serve both schemes, so the key of the
// standing number decides how to read them.
constexpr std::string_view Blanks6 = "      ";

// Eight bits per character, the first one highest. Six characters take 48 bits; beyond eight the
// first would be shifted out.
std::uint64_t pack(std::string_view s)
{
    std::uint64_t k = 0;
    for (char c : s)
        k = (k << 8) | static_cast<unsigned char>(c);
    return k;
}

std::uint64_t pack(const Text6& t) { return pack(t.view()); }

// Five blanks, not six, because trainKey leaves out the first character.
const std::uint64_t BlankKey = pack("     ");

// The types whose address field names a position; 21 carries blanks there,
// 30 the old train number.
bool namesPosition(int code)
{
    switch (code) {
    case 2:
    case 3:
    case 4:
    case 10:
    case 5:
    case 6:
    case 20:
    case 51:
    case 52:
    case 53:
        return true;
    default:
        return false;
    }
}

// The types of the state table.
bool reacts(int code) { return namesPosition(code) || code == 21 || code == 30; }

}  // namespace

// The first character does not count, so numbers that differ only there share a key and a list.
std::uint64_t trainKey(std::string_view S)
{
    std::uint64_t k = 0;
    if (S.size() >= 6) {  // a field of its own width: only cleaned
        for (std::size_t i = 1; i < 6; ++i)
            k = (k << 8) | static_cast<unsigned char>(cleanField(S[i]));
        return k;
    }
    for (std::size_t i = 1; i < 6; ++i)
        k = (k << 8) | static_cast<unsigned char>(normZugNrAt(S, i));
    return k;
}

// The table masks off the low bits, while a multiplication carries differences only upwards. The
// last shift brings the high bits back down, so that the earlier characters of a key also choose
// the slot.
std::size_t KeyIndex::hash(std::uint64_t key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
}

// The probe ends because the table is at most half full and so has an empty slot. Stopping at the
// first empty one is right only because erase leaves no gap between an entry and its home.
std::uint32_t KeyIndex::find(std::uint64_t key) const
{
    if (slots_.empty())
        return None;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
        const Entry& e = slots_[i];
        if (e.value == None)
            return None;
        if (e.key == key)
            return e.value;
    }
}

// Doubles the table, from nothing to 16 slots. The entries are inserted anew because their home
// depends on the table size, and size_ starts at 0 because insert counts them again.
void KeyIndex::grow()
{
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Entry{});
    size_ = 0;
    for (const Entry& e : old)
        if (e.value != None)
            insert(e.key, e.value);
}

void KeyIndex::insert(std::uint64_t key, std::uint32_t value)
{
    // With 16 slots the ninth entry grows the table: (8 + 1) * 2 = 18 > 16. This comes before the
    // mask, which depends on the new size. No check for a duplicate follows; the key must be
    // absent.
    if ((size_ + 1) * 2 > slots_.size())
        grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(key) & mask;
    while (slots_[i].value != None)
        i = (i + 1) & mask;
    slots_[i] = Entry{key, value};
    ++size_;
}

void KeyIndex::erase(std::uint64_t key)
{
    if (slots_.empty())
        return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(key) & mask;
    while (true) {
        if (slots_[i].value == None)
            return;
        if (slots_[i].key == key)
            break;
        i = (i + 1) & mask;
    }
    // Shift back the entries after it that would no longer be found.
    std::size_t hole = i;
    // Emptying the slot alone would cut the probe path of later entries. Example with 16 slots,
    // hole 14 and j 1: an entry with home 15 stays, as its probe starts after the hole; one with
    // home 14 moves into it, and slot 1 becomes the new hole.
    for (std::size_t j = (i + 1) & mask; slots_[j].value != None; j = (j + 1) & mask) {
        const std::size_t home = hash(slots_[j].key) & mask;
        // Movable into the hole when its home is not in (hole, j], cyclically.
        const bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!between) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Entry{};
    --size_;
}

// The key must be there, since finding it is the loop's only exit. The test for None keeps an
// empty slot, whose key is 0, from passing for a real key 0.
void KeyIndex::replace(std::uint64_t key, std::uint32_t value)
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask)
        if (slots_[i].key == key && slots_[i].value != None) {
            slots_[i].value = value;
            return;
        }
}

const Origin& OriginRef::empty()
{
    static const Origin none;
    return none;
}

OriginRef::OriginRef(const Origin& o)
    : node_(new Node{o, 1})
{
}

namespace {

// Meant for a position whose key is already blank: the track text can then differ from six blanks
// only in its first character.
bool dirtyBlank(const Text6& track, const Text6& preview) { return track != Blanks6 || !isBlank(preview); }

}  // namespace

Board::Board(std::size_t maxPositions)
    : max_(maxPositions)
{
}

// The pointer goes into positions_ and holds only until a new position is added.
const BoardPosition* Board::find(std::string_view address) const
{
    const std::uint32_t i = byAddress_.find(pack(telegram::Formatiere(address, 6, '0')));
    return i == KeyIndex::None ? nullptr : &positions_[i].p;
}

// A position that took a train and became blank again has two entries, say 3 and 9; its prev is 9,
// so entry 3 is outdated. The key is checked too, because under a train prev is a list link that
// could equal the entry number by chance.
bool Board::validBlank(std::uint32_t entry) const
{
    const Slot& s = positions_[blanks_[entry]];
    return s.prev == entry && trainKey(s.p.data.GleisZugNr) == BlankKey;
}

// The content is checked as well as the number, because a position that became clean keeps its old
// number in next.
bool Board::validDirty(std::uint32_t entry) const
{
    const Slot& s = positions_[dirty_[entry]];
    return s.next == entry && trainKey(s.p.data.GleisZugNr) == BlankKey
           && dirtyBlank(s.p.data.GleisZugNr, s.p.data.VorschauZugNr);
}

// Blank positions come in the order of their entries, the others with the latest to join the list
// first.
std::vector<std::uint32_t> Board::showing(std::string_view ZugNr) const
{
    std::vector<std::uint32_t> out;
    const std::uint64_t key = trainKey(ZugNr);
    if (key == BlankKey) {
        for (std::uint32_t e = 0; e < blanks_.size(); ++e)
            if (validBlank(e))
                out.push_back(blanks_[e]);
        return out;
    }
    for (std::uint32_t i = byTrain_.find(key); i != None; i = positions_[i].next)
        out.push_back(i);
    return out;
}

// Remembers one sender, so a run of telegrams from the same client shares one node. An empty
// Origin equals the initial null reference and allocates nothing.
const OriginRef& Board::interned(const Origin& by)
{
    if (!(lastBy_ == by))
        lastBy_ = OriginRef(by);
    return lastBy_;
}

std::uint32_t Board::positionAt(const Text6& address, bool create, bool& created)
{
    created = false;
    const std::uint64_t key = pack(address);
    if (const std::uint32_t i = byAddress_.find(key); i != KeyIndex::None)
        return i;
    if (!create)
        return None;
    // The second bound keeps every index clear of None, which marks an absent position.
    if (positions_.size() >= max_ || positions_.size() >= None / 2) {
        ++refused_;
        return None;
    }
    const auto index = static_cast<std::uint32_t>(positions_.size());
    Slot& s = positions_.emplace_back();
    s.p.data.GleisAdresse = address;
    s.p.data.GleisZugNr.set6(Blanks6.data());
    s.p.data.AngebotZugNr.set6(Blanks6.data());
    s.p.data.VorschauZugNr.set6(Blanks6.data());
    byAddress_.insert(key, index);
    // Needs the blank number set above, since join picks the list by it.
    join(index);
    created = true;
    return index;
}

// Copies the fields that run compares later, because the rules change the position in place.
void Board::addCandidate(std::uint32_t index, bool created)
{
    const PositionData& d = positions_[index].p.data;
    candidates_.push_back({index, created, d.GleisZugNr, d.AngebotZugNr, d.VorschauZugNr, d.Fuellwert});
}

// `all`: every position of the group; otherwise, for the blank group, only
// those that a clearing would change. `skip` is a candidate already.
void Board::addTrainGroup(std::uint64_t key, bool all, std::uint32_t skip)
{
    // A clearing leaves clean blank positions as they are, so dirty_ is enough unless the whole
    // group is asked for.
    if (key == BlankKey) {
        const std::vector<std::uint32_t>& list = all ? blanks_ : dirty_;
        for (std::uint32_t e = 0; e < list.size(); ++e)
            if ((all ? validBlank(e) : validDirty(e)) && list[e] != skip)
                addCandidate(list[e], false);
        return;
    }
    for (std::uint32_t i = byTrain_.find(key); i != None; i = positions_[i].next)
        if (i != skip)
            addCandidate(i, false);
}

const std::vector<std::uint32_t>& Board::apply(std::string_view body, const Origin& by, std::int64_t nowMs)
{
    return run(body, &by, nullptr, nowMs);
}

const std::vector<std::uint32_t>& Board::apply(std::string_view body, const OriginRef& by, std::int64_t nowMs)
{
    return run(body, nullptr, &by, nowMs);
}

const std::vector<std::uint32_t>& Board::apply(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse,
                                               const Origin& by, std::int64_t nowMs)
{
    return run(Typ, ZugNr, Adresse, &by, nullptr, nowMs);
}

// Characters 0-1 are skipped, 2-3 are the type, 4-9 the train number and 10-15 the address:
// "4203123456420100" gives "03", "123456" and "420100". A body of 16 or more is read in place.
const std::vector<std::uint32_t>& Board::run(std::string_view body, const Origin* byValue, const OriginRef* byRef,
                                             std::int64_t nowMs)
{
    // As a station decodes the line: 16 characters, blank-filled.
    char b[16];
    const char* v = body.data();
    if (body.size() < 16) {
        std::memset(b, ' ', 16);
        if (!body.empty())
            std::memcpy(b, body.data(), body.size());
        v = b;
    }
    return run({v + 2, 2}, {v + 4, 6}, {v + 10, 6}, byValue, byRef, nowMs);
}

const std::vector<std::uint32_t>& Board::run(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse,
                                             const Origin* byValue, const OriginRef* byRef, std::int64_t nowMs)
{
    changed_.clear();
    candidates_.clear();
    // Most types change no position: those cost the type code alone.
    if (!reacts(typeCode(Typ)))
        return changed_;
    const Prepared t = prepare(false, Typ, ZugNr, Adresse);

    // The positions the telegram can concern, by the fields its rows compare.
    std::uint32_t addressed = None;
    // With a full board addressed stays None, and the train group below is still handled.
    if (namesPosition(t.code) && !isBlank(t.Adresse)) {
        bool created = false;
        addressed = positionAt(t.Adresse, true, created);
        if (addressed != None)
            addCandidate(addressed, created);
    }
    switch (t.code) {
    case 2:
    case 3:
    case 4:
    case 10:
    case 21:
        addTrainGroup(trainKey(t.ZugNr), false, addressed);
        break;
    // Here the address field holds the old train number. Its whole group is taken, clean blanks
    // included if the old number is blank.
    case 30: {
        // The two groups are disjoint unless the keys are one, and then the
        // first holds the second.
        const std::uint64_t old = trainKey(t.Adresse);
        const std::uint64_t fresh = trainKey(t.ZugNr);
        addTrainGroup(old, true, addressed);
        if (fresh != old)
            addTrainGroup(fresh, false, addressed);
        break;
    }
    default:
        break;
    }
    if (candidates_.empty())
        return changed_;

    // The candidates are complete before the first rule runs, because reindex below relinks the
    // very lists they were gathered from.
    for (const Before& c : candidates_)
        rules_.apply(positions_[c.index].p.data, t);
    examined_ += candidates_.size();

    for (const Before& c : candidates_) {
        Slot& s = positions_[c.index];
        const PositionData& d = s.p.data;
        const bool differs = c.created || d.GleisZugNr != c.track || d.AngebotZugNr != c.offer
                             || d.VorschauZugNr != c.preview || d.Fuellwert != c.fill;
        // A stale position is touched by a telegram that changes it or names its address.
        const bool touched = differs || (s.p.stale && d.GleisAdresse == t.Adresse);
        if (!touched)
            continue;
        // A stale position that was merely named keeps the time, type and sender of its last real
        // change.
        if (differs) {
            s.p.changedMs = nowMs;
            s.p.type = static_cast<std::uint8_t>(t.code);
            const OriginRef& by = byRef ? *byRef : interned(*byValue);
            if (!s.p.by.sameAs(by))
                s.p.by = by;
        }
        s.p.stale = false;
        reindex(c.index, c.track, c.preview);
        changed_.push_back(c.index);
    }
    return changed_;
}

void Board::pushBlank(std::uint32_t index)
{
    positions_[index].prev = static_cast<std::uint32_t>(blanks_.size());
    blanks_.push_back(index);
}

void Board::pushDirty(std::uint32_t index)
{
    positions_[index].next = static_cast<std::uint32_t>(dirty_.size());
    dirty_.push_back(index);
    ++dirtyCount_;
}

// Into the list of its standing number's key.
void Board::join(std::uint32_t index)
{
    Slot& s = positions_[index];
    const PositionData& d = s.p.data;
    const std::uint64_t key = trainKey(d.GleisZugNr);
    if (key == BlankKey) {
        ++blankCount_;
        // Compacted when the entries that moved on outnumber the valid ones;
        // each entry is checked once per compaction, so an entry costs O(1).
        if (blanks_.size() > 2 * blankCount_ + 64) {
            std::size_t to = 0;
            for (std::uint32_t e = 0; e < blanks_.size(); ++e)
                if (validBlank(e)) {
                    // The position must learn its entry's new number, or validBlank would reject
                    // it. Writing in place is possible because to never passes e.
                    positions_[blanks_[e]].prev = static_cast<std::uint32_t>(to);
                    blanks_[to++] = blanks_[e];
                }
            blanks_.resize(to);
        }
        pushBlank(index);
        if (dirtyBlank(d.GleisZugNr, d.VorschauZugNr))
            pushDirty(index);
        else
            s.next = None;
        return;
    }
    // The newcomer goes in front, so joining costs the same however long the list is.
    const std::uint32_t head = byTrain_.find(key);
    s.prev = None;
    s.next = head;
    if (head == None) {
        byTrain_.insert(key, index);
    } else {
        positions_[head].prev = index;
        byTrain_.replace(key, index);
    }
}

// Out of the list of `key`, the key it had; `wasDirty` as it was then.
void Board::leave(std::uint32_t index, std::uint64_t key, bool wasDirty)
{
    Slot& s = positions_[index];
    if (key == BlankKey) {
        // Its entries are no longer valid once it has a train.
        --blankCount_;
        if (wasDirty)
            --dirtyCount_;
        return;
    }
    if (s.prev == None) {
        if (s.next == None) {
            byTrain_.erase(key);
        } else {
            byTrain_.replace(key, s.next);
            positions_[s.next].prev = None;
        }
    } else {
        positions_[s.prev].next = s.next;
        if (s.next != None)
            positions_[s.next].prev = s.prev;
    }
    // Cleared so that old entries in blanks_ or dirty_ do not match a leftover link when the
    // position turns blank.
    s.prev = s.next = None;
}

void Board::reindex(std::uint32_t index, const Text6& trackBefore, const Text6& previewBefore)
{
    Slot& s = positions_[index];
    const PositionData& d = s.p.data;
    const std::uint64_t before = trainKey(trackBefore);
    const std::uint64_t now = trainKey(d.GleisZugNr);
    const bool wasDirty = before == BlankKey && dirtyBlank(trackBefore, previewBefore);
    // Leaving comes first, as join overwrites the links needed to unlink. A change from "123456"
    // to "923456" keeps the key and so the place in the list.
    if (before != now) {
        leave(index, before, wasDirty);
        join(index);
        return;
    }
    if (now != BlankKey)
        return;
    const bool dirty = dirtyBlank(d.GleisZugNr, d.VorschauZugNr);
    if (dirty == wasDirty)
        return;
    if (!dirty) {
        --dirtyCount_;  // its entry is no longer valid
        return;
    }
    if (dirty_.size() > 2 * dirtyCount_ + 64) {
        std::size_t to = 0;
        for (std::uint32_t e = 0; e < dirty_.size(); ++e)
            if (validDirty(e)) {
                positions_[dirty_[e]].next = static_cast<std::uint32_t>(to);
                dirty_[to++] = dirty_[e];
            }
        dirty_.resize(to);
    }
    pushDirty(index);
}

// Works on a copy, fitting its address and numbers to the form the keys expect. Returns false
// without changing a position if the address is blank or finds no room.
bool Board::restore(BoardPosition p)
{
    Text6 address;
    address = telegram::Formatiere(p.address(), 6, '0');
    if (isBlank(address))
        return false;
    bool created = false;
    const std::uint32_t index = positionAt(address, true, created);
    if (index == None)
        return false;
    Slot& s = positions_[index];
    // Copied before the overwrite below, since reindex must know which list the position was in.
    const Text6 trackBefore = s.p.data.GleisZugNr;
    const Text6 previewBefore = s.p.data.VorschauZugNr;
    p.data.GleisAdresse = address;
    p.data.GleisZugNr = norm6(p.data.GleisZugNr);
    p.data.AngebotZugNr = norm6(p.data.AngebotZugNr);
    p.data.VorschauZugNr = norm6(p.data.VorschauZugNr);
    p.data.AngebotLokal = false;
    // A fill value outside -1 to 2 becomes -1, so 7 is stored as -1.
    if (p.data.Fuellwert < -1 || p.data.Fuellwert > 2)
        p.data.Fuellwert = -1;
    p.stale = true;
    // Replaces the content only; prev and next stay in the slot for reindex to unlink.
    s.p = std::move(p);
    reindex(index, trackBefore, previewBefore);
    return true;
}

}  // namespace positions
