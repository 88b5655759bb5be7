// SPDX-License-Identifier: GPL-3.0-or-later
#include "positions/Board.h"

#include "positions/Fields.h"

#include <cstring>
#include <utility>

namespace positions {

namespace {

constexpr std::string_view Blanks6 = "      ";

std::uint64_t pack(std::string_view s)
{
    std::uint64_t k = 0;
    for (char c : s)
        k = (k << 8) | static_cast<unsigned char>(c);
    return k;
}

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

}  // namespace

std::uint64_t trainKey(std::string_view S)
{
    std::uint64_t k = 0;
    for (std::size_t i = 1; i < 6; ++i)
        k = (k << 8) | static_cast<unsigned char>(normZugNrAt(S, i));
    return k;
}

std::size_t KeyIndex::hash(std::uint64_t key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
}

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

Board::Board(std::size_t maxPositions)
    : max_(maxPositions)
{
}

const BoardPosition* Board::find(std::string_view address) const
{
    const std::uint32_t i = byAddress_.find(pack(telegram::Formatiere(address, 6, '0')));
    return i == KeyIndex::None ? nullptr : &positions_[i].p;
}

std::vector<std::uint32_t> Board::showing(std::string_view ZugNr) const
{
    const std::uint32_t g = byTrain_.find(trainKey(ZugNr));
    return g == KeyIndex::None ? std::vector<std::uint32_t>{} : groups_[g];
}

std::uint32_t Board::positionAt(const std::string& address, bool create, bool& created)
{
    created = false;
    const std::uint64_t key = pack(address);
    if (const std::uint32_t i = byAddress_.find(key); i != KeyIndex::None)
        return i;
    if (!create)
        return None;
    if (positions_.size() >= max_) {
        ++refused_;
        return None;
    }
    const auto index = static_cast<std::uint32_t>(positions_.size());
    Slot& s = positions_.emplace_back();
    s.p.data.GleisAdresse = s.p.data.AngebotAdresse = s.p.data.VorschauAdresse = address;
    s.p.data.GleisZugNr = s.p.data.AngebotZugNr = s.p.data.VorschauZugNr = std::string(Blanks6);
    s.trackKey = BlankKey;
    byAddress_.insert(key, index);
    joinGroup(index);
    created = true;
    return index;
}

void Board::addCandidate(std::uint32_t index, bool created)
{
    Slot& s = positions_[index];
    if (s.mark == epoch_)
        return;
    s.mark = epoch_;
    const TQJDaten& d = s.p.data;
    candidates_.push_back({index, created, d.GleisZugNr, d.AngebotZugNr, d.VorschauZugNr, d.Fuellwert});
}

// `all`: every position of the group; otherwise, for the blank group, only
// those that a clearing would change.
void Board::addTrainGroup(std::uint64_t key, bool all)
{
    if (key == BlankKey && !all) {
        for (std::uint32_t i : blankDirty_)
            addCandidate(i, false);
        return;
    }
    if (const std::uint32_t g = byTrain_.find(key); g != KeyIndex::None)
        for (std::uint32_t i : groups_[g])
            addCandidate(i, false);
}

const std::vector<std::uint32_t>& Board::apply(std::string_view body, const Origin& by, std::int64_t nowMs)
{
    // As a station decodes the line: 16 characters, blank-filled.
    char b[16];
    const std::size_t n = body.size() < 16 ? body.size() : 16;
    if (n > 0)
        std::memcpy(b, body.data(), n);
    std::memset(b + n, ' ', 16 - n);
    const std::string_view v(b, 16);
    return apply(v.substr(2, 2), v.substr(4, 6), v.substr(10, 6), by, nowMs);
}

const std::vector<std::uint32_t>& Board::apply(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse,
                                               const Origin& by, std::int64_t nowMs)
{
    changed_.clear();
    candidates_.clear();
    ++epoch_;
    const Prepared t = prepare(false, Typ, ZugNr, Adresse);

    // The positions the telegram can concern, by the fields its rows compare.
    if (namesPosition(t.code) && !isBlank(t.Adresse)) {
        bool created = false;
        if (const std::uint32_t i = positionAt(t.Adresse, true, created); i != None)
            addCandidate(i, created);
    }
    switch (t.code) {
    case 2:
    case 3:
    case 4:
    case 10:
    case 21:
        addTrainGroup(trainKey(t.ZugNr), false);
        break;
    case 30:
        addTrainGroup(trainKey(t.Adresse), true);
        addTrainGroup(trainKey(t.ZugNr), false);
        break;
    default:
        break;
    }

    for (const Before& c : candidates_)
        rules_.apply(positions_[c.index].p.data, t);
    examined_ += candidates_.size();

    for (const Before& c : candidates_) {
        Slot& s = positions_[c.index];
        const TQJDaten& d = s.p.data;
        const bool differs = c.created || d.GleisZugNr != c.track || d.AngebotZugNr != c.offer
                             || d.VorschauZugNr != c.preview || d.Fuellwert != c.fill;
        // A stale position is touched by a telegram that changes it or names its address.
        const bool touched = differs || (s.p.stale && d.GleisAdresse == t.Adresse);
        if (!touched)
            continue;
        if (differs) {
            s.p.changedMs = nowMs;
            s.p.type = t.code;
            s.p.by = by;
        }
        s.p.stale = false;
        reindex(c.index);
        changed_.push_back(c.index);
    }
    return changed_;
}

bool Board::dirtyBlank(const Slot& s) const
{
    return s.trackKey == BlankKey && (s.p.data.GleisZugNr != Blanks6 || !isBlank(s.p.data.VorschauZugNr));
}

void Board::joinGroup(std::uint32_t index)
{
    Slot& s = positions_[index];
    std::uint32_t g = byTrain_.find(s.trackKey);
    if (g == KeyIndex::None) {
        if (freeGroups_.empty()) {
            g = static_cast<std::uint32_t>(groups_.size());
            groups_.emplace_back();
        } else {
            g = freeGroups_.back();
            freeGroups_.pop_back();
        }
        byTrain_.insert(s.trackKey, g);
    }
    auto& group = groups_[g];
    s.groupSlot = static_cast<std::uint32_t>(group.size());
    group.push_back(index);
    setDirty(index, dirtyBlank(s));
}

void Board::leaveGroup(std::uint32_t index)
{
    Slot& s = positions_[index];
    const std::uint32_t g = byTrain_.find(s.trackKey);
    auto& group = groups_[g];
    const std::uint32_t last = group.back();
    group[s.groupSlot] = last;
    positions_[last].groupSlot = s.groupSlot;
    group.pop_back();
    s.groupSlot = None;
    if (group.empty() && s.trackKey != BlankKey) {
        byTrain_.erase(s.trackKey);
        freeGroups_.push_back(g);
    }
}

void Board::setDirty(std::uint32_t index, bool dirty)
{
    Slot& s = positions_[index];
    if (dirty == (s.dirtySlot != None))
        return;
    if (dirty) {
        s.dirtySlot = static_cast<std::uint32_t>(blankDirty_.size());
        blankDirty_.push_back(index);
        return;
    }
    const std::uint32_t last = blankDirty_.back();
    blankDirty_[s.dirtySlot] = last;
    positions_[last].dirtySlot = s.dirtySlot;
    blankDirty_.pop_back();
    s.dirtySlot = None;
}

void Board::reindex(std::uint32_t index)
{
    Slot& s = positions_[index];
    const std::uint64_t key = trainKey(s.p.data.GleisZugNr);
    if (key != s.trackKey) {
        leaveGroup(index);
        s.trackKey = key;
        joinGroup(index);
    } else {
        setDirty(index, dirtyBlank(s));
    }
}

bool Board::restore(BoardPosition p)
{
    const std::string address = telegram::Formatiere(p.address(), 6, '0');
    if (isBlank(address))
        return false;
    bool created = false;
    const std::uint32_t index = positionAt(address, true, created);
    if (index == None)
        return false;
    Slot& s = positions_[index];
    p.data.GleisAdresse = p.data.AngebotAdresse = p.data.VorschauAdresse = address;
    p.data.GleisZugNr = NormZugNr(p.data.GleisZugNr);
    p.data.AngebotZugNr = NormZugNr(p.data.AngebotZugNr);
    p.data.VorschauZugNr = NormZugNr(p.data.VorschauZugNr);
    p.data.AngebotLokal = false;
    if (p.data.Fuellwert < -1 || p.data.Fuellwert > 2)
        p.data.Fuellwert = -1;
    p.stale = true;
    s.p = std::move(p);
    reindex(index);
    return true;
}

}  // namespace positions
