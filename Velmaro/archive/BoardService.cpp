// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/BoardService.h"

#include "positions/Fields.h"
#include "telegram/ZlvLine.h"

#include <charconv>
#include <cstring>
#include <ctime>

namespace velmaro {

namespace {

// Turns what the hub logs into board changes and history, and answers queries about both.
// telegram() applies a ZLV body to the board, then either gathers a record for the archive, which
// endOfBatch() hands over with the changed positions, or keeps the telegram in a memory ring. The
// board, the gathered batch and the dirty marks have no lock and belong to the hub's thread. Other
// threads see the board through the copy that publish() swaps in, and the ring under its own
// mutex. The parse and check functions turn query text into a HistoryQuery or an error message.
bool fieldCharacters(std::string_view s)
{
    for (char c : s)
        if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    // An empty view gets here as well, so the callers test for empty themselves.
    return true;
}

// Milliseconds since the epoch, or an ISO 8601 time in UTC:
// 2027-01-03T14:03, 2027-01-03T14:03:00, 2027-01-03T14:03:00.250, each with "Z".
std::optional<std::int64_t> parseTime(std::string_view s)
{
    std::int64_t v = 0;
    // At most 15 digits, so the number can't overflow. A negative one such as "-5" falls through
    // and fails the length test below.
    if (!s.empty() && s.size() <= 15) {
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc() && p == s.data() + s.size() && v >= 0)
            return v;
    }
    // The shortest form, 2027-01-03T14:03Z, has 17 characters. The 16 left without the "Z" make
    // the fixed indexes up to 15 below valid.
    if (s.size() < 17 || s.back() != 'Z')
        return std::nullopt;
    s.remove_suffix(1);
    auto number = [&s](std::size_t pos, std::size_t len, int& out) {
        if (pos + len > s.size())
            return false;
        const auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
        // Parsing must use up the whole field: "1x" stops after one character and is refused.
        return ec == std::errc() && p == s.data() + pos + len;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    if (!number(0, 4, y) || s[4] != '-' || !number(5, 2, mo) || s[7] != '-' || !number(8, 2, d) || s[10] != 'T'
        || !number(11, 2, h) || s[13] != ':' || !number(14, 2, mi))
        return std::nullopt;
    if (s.size() > 16) {
        if (s[16] != ':' || !number(17, 2, sec))
            return std::nullopt;
        // A fraction has exactly three digits, so 23 characters in all; ".25" is refused rather
        // than read as 25 ms.
        if (s.size() > 19) {
            if (s[19] != '.' || s.size() != 23 || !number(20, 3, ms))
                return std::nullopt;
        } else if (s.size() != 19) {
            return std::nullopt;
        }
    }
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    const std::time_t t = timegm(&tm);
    std::tm back{};
    gmtime_r(&t, &back);
    // timegm() carries surplus days over: 2027-02-31 becomes 3 March, and 3 differs from 31.
    if (back.tm_mday != d)  // 31 February and the like
        return std::nullopt;
    // 2027-01-03T14:03:00.250Z is 1798984980 seconds, giving 1798984980250.
    return static_cast<std::int64_t>(t) * 1000 + ms;
}

}  // namespace

std::optional<std::string> parseHistoryQuery(std::optional<std::string_view> from, std::optional<std::string_view> to,
                                             std::optional<std::string_view> limit, HistoryQuery& out)
{
    // Starts from the defaults, which stay for parameters not given. After an error `out` may be
    // partly filled, so use it only when nothing is returned.
    out = HistoryQuery{};
    if (from) {
        out.fromMs = parseTime(*from);
        if (!out.fromMs)
            return "from: not a time (ms since 1970 or an ISO 8601 time in UTC such as 2027-01-03T14:03:00Z)";
    }
    if (to) {
        out.toMs = parseTime(*to);
        if (!out.toMs)
            return "to: not a time (ms since 1970 or an ISO 8601 time in UTC such as 2027-01-03T14:03:00Z)";
    }
    // Equal times pass: both ends belong to the range.
    if (out.fromMs && out.toMs && *out.fromMs > *out.toMs)
        return "from is after to";
    if (limit) {
        std::size_t n = 0;
        const auto [p, ec] = std::from_chars(limit->data(), limit->data() + limit->size(), n);
        // A minus sign, trailing text or a number too large for size_t fails here too, through ec
        // or p.
        if (limit->empty() || ec != std::errc() || p != limit->data() + limit->size() || n < 1
            || n > HistoryQuery::MaxLimit)
            return "limit: a whole number from 1 to " + std::to_string(HistoryQuery::MaxLimit);
        out.limit = n;
    }
    return std::nullopt;
}

std::optional<std::string> checkTrainNumber(std::string_view number)
{
    if (number.empty() || number.size() > 6 || !fieldCharacters(number) || positions::isBlank(number))
        return "train number: 1 to 6 characters of digits and A-F";
    return std::nullopt;
}

std::optional<std::string> checkAddress(std::string_view address)
{
    if (address.empty() || address.size() > 6 || !fieldCharacters(address) || positions::isBlank(address))
        return "address: 1 to 6 characters of digits and A-F";
    return std::nullopt;
}

BoardService::BoardService(std::unique_ptr<Archive> archive, std::size_t maxPositions)
    : board_(maxPositions),
      archive_(std::move(archive))
{
    // Restored positions aren't marked dirty: they go back to the archive only once a telegram
    // changes them.
    if (archive_)
        for (positions::BoardPosition& p : archive_->takeRestoredBoard())
            board_.restore(std::move(p));
}

const std::vector<std::uint32_t>& BoardService::telegram(const LoggedTelegram& t)
{
    // Builds an origin for every call. A caller with many telegrams from one sender, as HubFeed
    // has, keeps its own OriginRef and uses the other overload.
    const positions::OriginRef by(
        positions::Origin{std::string(t.peerAddr), t.peerPort, std::string(t.shortName), std::string(t.longName)});
    return telegram(t, by);
}

const std::vector<std::uint32_t>& BoardService::telegram(const LoggedTelegram& t, const positions::OriginRef& by)
{
    // Gives the returned reference something to refer to when there is no ZLV body.
    static const std::vector<std::uint32_t> none;
    const std::vector<std::uint32_t>* changed = &none;
    if (t.zlvBody) {
        changed = &board_.apply(*t.zlvBody, by, t.timeMs);
        if (!changed->empty())
            ++changes_;
    }
    if (archive_) {
        for (std::uint32_t i : *changed) {
            if (i >= isDirty_.size())
                isDirty_.resize(std::max<std::size_t>(board_.size(), 1024), false);
            // isDirty_ mirrors dirty_, so a position changed five times in a batch is listed once.
            // Marking comes before the room check, so positions changed by dropped telegrams are
            // still written.
            if (!isDirty_[i]) {
                isDirty_[i] = true;
                dirty_.push_back(i);
            }
        }
        // A full queue: counted, no record built. The room is read once per
        // read: only this thread adds, so it can only grow meanwhile.
        if (pending_.empty())
            room_ = archive_->room();
        // With room for 3 and five telegrams in the read, three are recorded and two are counted
        // as dropped.
        if (room_ > 0) {
            --room_;
            // Refilled in place: a fresh one would be zeroed for every telegram.
            // The writer decodes the fields from the body.
            ArchiveTelegram& a = record_;
            a.zlv = t.zlvBody.has_value();
            // record_ still has the previous telegram's values, so the body must be emptied when
            // there is none.
            a.body = t.zlvBody ? *t.zlvBody : std::string_view();
            a.timeMs = t.timeMs;
            a.sender = t.key;
            a.shortName = t.shortName;
            a.longName = t.longName;
            a.newFormat = t.newFormat;
            a.raw = t.raw;
            pending_.telegram(a);
        } else {
            pending_.drop();
        }
        // Nothing sets batching_ back to false: after one beginBatch() the caller must call
        // endOfBatch() itself for every batch.
        if (!batching_)
            endOfBatch();
    } else if (t.zlvBody) {
        remember(t);
    }
    return *changed;
}

// Needs zlvBody to be set, as telegram() ensures. A replaced sender lives on as long as ring
// entries point to it.
void BoardService::remember(const LoggedTelegram& t)
{
    const MemorySender* last = memorySender_.get();
    if (!last || last->key != t.key || last->shortName != t.shortName || last->longName != t.longName)
        memorySender_ = std::make_shared<const MemorySender>(
            MemorySender{std::string(t.key), std::string(t.shortName), std::string(t.longName)});
    // Cut to 16 characters to fit the entry; the full text is kept in raw.
    const std::string_view body = t.zlvBody->substr(0, sizeof MemoryEntry::body);
    std::lock_guard lock(memoryM_);
    MemoryEntry* e = nullptr;
    // The ring grows with memoryNext_ at 0 until it holds MemoryHistory entries. The next telegram
    // then overwrites slot 0, the oldest, and memoryNext_ moves to 1.
    if (memory_.size() < MemoryHistory) {
        e = &memory_.emplace_back();
    } else {
        e = &memory_[memoryNext_];
        memoryNext_ = (memoryNext_ + 1) % MemoryHistory;
    }
    e->timeMs = t.timeMs;
    if (e->sender != memorySender_)
        e->sender = memorySender_;
    e->newFormat = t.newFormat;
    e->bodySize = static_cast<std::uint8_t>(body.size());
    // An empty view may have a null pointer, which memcpy must not get even for zero bytes. Old
    // bytes past bodySize stay and must not be read.
    if (!body.empty())
        std::memcpy(e->body, body.data(), body.size());
    e->raw.assign(t.raw);
}

void BoardService::endOfBatch()
{
    if (!archive_)
        return;
    // The changed positions go with the telegrams that changed them; when
    // those were all dropped, with the first hand-over the queue takes.
    if (!dirty_.empty() && (pending_.telegrams() > 0 || archive_->room() > 0)) {
        for (std::uint32_t i : dirty_) {
            // The row is built from the position as it is now, so several changes in a batch leave
            // just the last state.
            pending_.board(ArchiveBoardRow::of(board_.at(i)));
            isDirty_[i] = false;
        }
        dirty_.clear();
    }
    if (pending_.empty())
        return;
    try {
        archive_->add(pending_);
    } catch (...) {
        pending_.clear();  // never handed over twice
        throw;
    }
    pending_.clear();
}

// Passes the event on at once, even while batching. Without an archive, connections are not
// recorded.
void BoardService::connection(std::int64_t timeMs, std::string_view key, bool newFormat, bool connected)
{
    if (!archive_)
        return;
    endOfBatch();  // the telegrams before it first
    archive_->add(ArchiveConnection{timeMs, key, newFormat, connected});
}

BoardEntry BoardService::entry(std::uint32_t index) const
{
    const positions::BoardPosition& p = board_.at(index);
    // Filled by position, in BoardEntry's declaration order. Swapping two of its strings there
    // would still compile and mix up the values.
    return BoardEntry{p.address(),
                      p.data.GleisZugNr,
                      p.data.AngebotZugNr,
                      p.data.VorschauZugNr,
                      p.data.Fuellwert,
                      p.changedMs,
                      p.type,
                      p.by,
                      p.stale};
}

std::vector<BoardEntry> BoardService::snapshot() const
{
    std::vector<BoardEntry> out;
    out.reserve(board_.size());
    // In index order, so element i of the copy is the position that telegram() reports as i.
    for (std::uint32_t i = 0; i < board_.size(); ++i)
        out.push_back(entry(i));
    return out;
}

void BoardService::publish()
{
    // publishedChanges_ starts at the largest value, so the first call publishes a restored board
    // even with changes_ at 0.
    if (changes_ == publishedChanges_)
        return;
    // Copied before taking the lock, so readers don't wait for the copying. A reader holding the
    // previous board keeps it alive.
    auto copy = std::make_shared<const std::vector<BoardEntry>>(snapshot());
    publishedChanges_ = changes_;
    std::lock_guard lock(publishedM_);
    published_ = std::move(copy);
}

std::shared_ptr<const std::vector<BoardEntry>> BoardService::published() const
{
    std::lock_guard lock(publishedM_);
    if (!published_)
        return std::make_shared<const std::vector<BoardEntry>>();
    return published_;
}

std::vector<HistoryEntry> BoardService::fromMemory(bool byTrain, std::string_view key, const HistoryQuery& q) const
{
    std::vector<HistoryEntry> out;
    // Capped again for a HistoryQuery that didn't come through parseHistoryQuery().
    const std::size_t limit = std::min(q.limit, HistoryQuery::MaxLimit);
    std::lock_guard lock(memoryM_);
    // Newest first: the one before memoryNext_, going back round the ring.
    const std::size_t n = memory_.size();
    for (std::size_t k = 0; k < n && out.size() < limit; ++k) {
        // With 100,000 entries and memoryNext_ at 1, k = 0 gives slot 0, the newest, and k = 1
        // gives slot 99,999. Adding n first keeps the unsigned sum from going below zero.
        const MemoryEntry& e = memory_[(memoryNext_ + n - 1 - k) % n];
        // Goes on instead of stopping, so the result doesn't depend on the entries being in time
        // order.
        if (q.fromMs && e.timeMs < *q.fromMs)
            continue;
        if (q.toMs && e.timeMs > *q.toMs)
            continue;
        const ZlvFields f = decodeZlvFields(std::string_view(e.body, e.bodySize));
        const std::string_view train(f.train, 6), address(f.address, 6);
        // An address must match exactly, which is why positionHistory() formats its key to six
        // characters first; train numbers go through GleicheZugNr().
        if (byTrain ? positions::GleicheZugNr(train, key) : address == key)
            out.push_back(HistoryEntry{e.timeMs, e.sender->key, e.sender->shortName, e.sender->longName, e.newFormat,
                                       e.raw, f.type, std::string(train), std::string(address)});
    }
    return out;
}

std::vector<HistoryEntry> BoardService::trainHistory(std::string_view number, const HistoryQuery& q) const
{
    if (archive_)
        return archive_->train(number, q);
    return fromMemory(true, positions::NormZugNr(number), q);
}

std::vector<HistoryEntry> BoardService::positionHistory(std::string_view address, const HistoryQuery& q) const
{
    if (archive_)
        return archive_->position(address, q);
    return fromMemory(false, telegram::Formatiere(address, 6, '0'), q);
}

BoardService::Metrics BoardService::metrics() const
{
    Metrics m;
    m.positions = board_.size();
    // Without an archive the other three values stay 0; the telegrams in memory aren't counted.
    if (archive_) {
        const Archive::Stats s = archive_->stats();
        m.archivedTotal = s.telegrams;
        m.droppedTotal = s.dropped;
        m.bytes = s.bytes;
    }
    return m;
}

}  // namespace velmaro
