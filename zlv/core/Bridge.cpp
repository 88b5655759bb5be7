// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/Bridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <utility>

namespace zlv::bridge {

namespace {

// Plain ASCII ranges instead of isalnum, so the result depends neither on the locale nor on the
// sign of char.
bool tokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tokenChar); }

}  // namespace

// A site becomes exactly one word of a subject, so a dot is refused here; siteOf relies on that
// when it takes the site back out.
std::optional<std::string> siteError(std::string_view site)
{
    if (site.size() > MaxNameLength)
        return "--site is longer than " + std::to_string(MaxNameLength) + " characters";
    if (!isToken(site))
        return "--site needs letters, digits, '-' or '_', not '" + std::string(site) + "'";
    return std::nullopt;
}

std::optional<std::string> prefixError(std::string_view prefix)
{
    if (prefix.size() > MaxNameLength)
        return "--prefix is longer than " + std::to_string(MaxNameLength) + " characters";
    std::string_view rest = prefix;
    // Checks one word per round. For "zlv.main" these are "zlv" and "main"; "a..b", ".a", "a." and
    // the empty prefix fail because each leaves an empty word.
    for (;;) {
        const auto dot = rest.find('.');
        if (!isToken(rest.substr(0, dot)))
            return "--prefix needs words of letters, digits, '-' or '_' joined by dots, not '" + std::string(prefix)
                   + "'";
        if (dot == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(dot + 1);
    }
}

std::optional<std::string> subjectsError(std::string_view subjects)
{
    // The wildcard tail is cut off and the rest must be a valid prefix: "zlv.>" is checked as
    // "zlv". A lone ">" keeps its character and fails. Only the fact that prefixError complains is
    // used, not its text.
    std::string_view head = subjects;
    if (subjects.ends_with(".>") || subjects.ends_with(".*"))
        head.remove_suffix(2);
    if (prefixError(head))
        return "--subjects needs words of letters, digits, '-' or '_' joined by dots, perhaps ending in .> or .*, not '"
               + std::string(subjects) + "'";
    return std::nullopt;
}

std::string siteSubject(std::string_view prefix, std::string_view site)
{
    return std::string(prefix) + '.' + std::string(site);
}

// In NATS "*" stands for exactly one word, which fits siteOf: a subject with further words is no
// site.
std::string allSitesSubject(std::string_view prefix) { return std::string(prefix) + ".*"; }

std::optional<std::string> siteOf(std::string_view prefix, std::string_view subject)
{
    // The length is tested first, so the index of the dot is in range and at least one character
    // follows it. With prefix "zlv", "zlv.nord" gives "nord", while "zlvx.nord" fails at the dot
    // and "zlv.a.b" at the word check below.
    if (subject.size() <= prefix.size() + 1 || !subject.starts_with(prefix) || subject[prefix.size()] != '.')
        return std::nullopt;
    const std::string_view site = subject.substr(prefix.size() + 1);
    if (!isToken(site))
        return std::nullopt;
    return std::string(site);
}

// The result holds either URLs or an error: each failure empties the list first, so a caller never
// sees the good half of a bad list.
UrlList splitUrls(std::string_view text)
{
    UrlList list;
    if (text.empty()) {
        list.error = "--nats needs at least one URL";
        return list;
    }
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view url = text.substr(0, comma);
        if (url.empty()) {
            list.urls.clear();
            list.error = "--nats has an empty URL";
            return list;
        }
        // The cast keeps bytes above 127 from turning negative on a signed char and counting as
        // control characters.
        if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
            list.urls.clear();
            list.error = "--nats URL '" + std::string(url) + "' holds blanks or control characters";
            return list;
        }
        const auto scheme = url.find("://");
        const auto hostPart = url.substr(scheme == std::string_view::npos ? 0 : scheme + 3);
        if (hostPart.substr(0, hostPart.find('/')).find('@') != std::string_view::npos) {
            list.urls.clear();
            list.error = "--nats URLs take no user or password (they would show in the process list): use "
                         "--nats-user-file, --nats-token-file or --nats-creds";
            return list;
        }
        list.urls.push_back(url.find("://") == std::string_view::npos ? "nats://" + std::string(url)
                                                                      : std::string(url));
        if (comma == std::string_view::npos)
            return list;
        // After a trailing comma the text is empty, and the next round reports it as an empty URL
        // instead of ignoring it.
        text.remove_prefix(comma + 1);
    }
}

// Takes the first line up to CR or LF and ignores the rest. The secret is written only on success,
// and the error texts never quote the line, so it cannot end up in a message.
std::optional<std::string> secretError(std::string_view fileText, std::string* secret)
{
    const std::string_view line = fileText.substr(0, fileText.find_first_of("\r\n"));
    if (line.empty())
        return std::string("the first line is empty");
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }))
        return std::string("the first line holds control characters");
    *secret = std::string(line);
    return std::nullopt;
}

// Decides which lines pass between hub and site. PING, PONG and ID concern a single connection and
// stay out; a line needs a colon, at most 256 bytes and no control characters. "ZLV:..." passes,
// "ID:x" does not.
bool carried(std::string_view line)
{
    if (line.empty() || line.size() > 256)
        return false;
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
        return false;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view key = line.substr(0, colon);
    return key != "PING" && key != "PONG" && key != "ID";
}

bool Backlog::push(std::string line)
{
    // bytes_ never exceeds maxBytes_, so the subtraction cannot wrap; adding the sizes instead
    // could overflow. When full, the new line is dropped and counted, and the older ones stay.
    if (lines_.size() >= maxLines_ || line.size() > maxBytes_ - bytes_) {
        ++dropped_;
        return false;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    return true;
}

std::optional<std::string> Backlog::pop()
{
    if (lines_.empty())
        return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    bytes_ -= line.size();
    return line;
}

// Empties the queue in one step. The drop count is left alone, since takeDropped reports and
// resets it separately.
std::deque<std::string> Backlog::takeAll()
{
    bytes_ = 0;
    return std::exchange(lines_, {});
}

std::uint64_t Backlog::takeDropped() { return std::exchange(dropped_, 0); }

// bytes_ counts the lines without their CR LF, so buffer_ is larger than the limit suggests by two
// bytes a line. A line must hold no line end of its own, because take() counts LFs to know how
// many lines leave.
bool HubQueue::push(std::string_view line)
{
    if (lines_ >= maxLines_ || line.size() > maxBytes_ - bytes_) {
        ++dropped_;
        return false;
    }
    buffer_.append(line);
    buffer_.append("\r\n");
    ++lines_;
    bytes_ += line.size();
    return true;
}

// Appends whole lines to `out`, as many as fit in maxBytes, and returns their number. If even the
// first does not fit it goes out alone, over the limit, because otherwise the queue would stall
// for good.
std::size_t HubQueue::take(std::string& out, std::size_t maxBytes)
{
    const std::size_t waiting = buffer_.size() - head_;
    if (waiting == 0)
        return 0;
    std::size_t end = buffer_.size();
    if (waiting > maxBytes) {
        // Finds the last CR LF that ends within maxBytes. With "ab", "cdef" queued (4 + 6 bytes)
        // and maxBytes 6, the search starts at 4, finds the CR at 2 and ends at 4. The search may
        // run back into bytes already taken, hence the comparison with head_.
        const std::size_t last = maxBytes >= 2 ? buffer_.rfind("\r\n", head_ + maxBytes - 2) : std::string::npos;
        end = last != std::string::npos && last >= head_ ? last + 2 : buffer_.find("\r\n", head_) + 2;
    }
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(head_);
    const auto n =
        static_cast<std::size_t>(std::count(first, buffer_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    out.append(buffer_, head_, end - head_);
    lines_ -= n;
    // Takes off two bytes of line end for each line, as push() never counted them: 4 bytes with
    // one line lower bytes_ by 2.
    bytes_ -= end - head_ - 2 * n;
    head_ = end;
    // Taken bytes are only skipped through head_ and erased once they make up more than half of
    // the buffer, so a long queue is not moved on every call.
    if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ > buffer_.size() / 2) {
        buffer_.erase(0, head_);
        head_ = 0;
    }
    return n;
}

std::string droppedText(std::uint64_t count, std::string_view where)
{
    return "bridge: " + std::to_string(count) + (count == 1 ? " telegram" : " telegrams") + " dropped "
           + std::string(where);
}

}  // namespace zlv::bridge

namespace zlv::bridge {

std::string idText(BridgeId id) { return std::to_string(id.startMs) + '-' + std::to_string(id.random); }

std::optional<BridgeId> parseId(std::string_view text)
{
    // Splits at the first dash: "1700-42" is startMs 1700 and random 42. from_chars stops at the
    // first foreign character without an error, so the end pointers are compared too; "1700-42x"
    // is refused.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    BridgeId id;
    const auto a = text.substr(0, dash), b = text.substr(dash + 1);
    const auto ra = std::from_chars(a.data(), a.data() + a.size(), id.startMs);
    const auto rb = std::from_chars(b.data(), b.data() + b.size(), id.random);
    if (a.empty() || b.empty() || ra.ec != std::errc() || ra.ptr != a.data() + a.size() || rb.ec != std::errc()
        || rb.ptr != b.data() + b.size())
        return std::nullopt;
    return id;
}

std::string probeText(BridgeId id, std::string_view line) { return idText(id) + ' ' + std::string(line); }

std::optional<Probe> parseProbe(std::string_view text)
{
    // The id holds no blank, so the first one ends it, and blanks inside the telegram survive.
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const auto id = parseId(text.substr(0, blank));
    if (!id)
        return std::nullopt;
    return Probe{*id, text.substr(blank + 1)};
}

// The leading word keeps this traffic apart from telegrams: "_zlvbridge.zlv.probe" does not match
// "zlv.*", the subject of all sites.
std::string probeSubject(std::string_view prefix) { return "_zlvbridge." + std::string(prefix) + ".probe"; }
std::string waitingSubject(std::string_view prefix) { return "_zlvbridge." + std::string(prefix) + ".waiting"; }

bool claimLine(std::string_view line) { return line.starts_with("ZLV:") && carried(line); }

// Each entry lives in byLine for lookup and as an iterator in `order` for age. Equal lines are
// kept as separate entries. At MaxLines the oldest leaves both, the map first, since the iterator
// is needed to erase it.
void Claim::Lines::add(std::string_view line, Entry e)
{
    if (order.size() >= Claim::MaxLines) {
        byLine.erase(order.front());
        order.pop_front();
    }
    order.push_back(byLine.emplace(std::string(line), e));
}

void Claim::Lines::expire(std::int64_t before)
{
    // Entries are added in order of time, so the loop can stop at the first one that is young
    // enough. An entry exactly at `before` stays.
    while (!order.empty() && order.front()->second.at < before) {
        byLine.erase(order.front());
        order.pop_front();
    }
}

void Claim::Lines::clear()
{
    order.clear();
    byLine.clear();
}

// True when the line was seen at or after `since`. With `than` given, only entries from a smaller
// id count, that is from a bridge that ranks as older.
bool Claim::Lines::holds(std::string_view line, std::int64_t since, const BridgeId* than) const
{
    const auto [first, last] = byLine.equal_range(std::string(line));
    return std::any_of(first, last,
                       [&](const auto& kv) { return kv.second.at >= since && (!than || kv.second.from < *than); });
}

void Claim::restart(std::int64_t now)
{
    // A refusal is final and survives a restart. peers_ is kept as well, so older bridges known to
    // be waiting still hold this one back.
    if (state_ == State::Refused)
        return;
    state_ = State::Waiting;
    lastNow_ = now;
    matches_ = 0;
    hub_.clear();
    site_.clear();
    probes_.clear();
    pendingHub_.clear();
    pendingSite_.clear();
}

void Claim::refuse(std::string why)
{
    state_ = State::Refused;
    reason_ = std::move(why);
}

// Handles a sign of another bridge. While waiting it starts the quiet period anew, and
// MatchesToRefuse of them end in refusal; the text is used only then. The lines in hub_ and site_
// stay, so later copies can still match.
void Claim::matched(std::string why, std::int64_t now)
{
    if (state_ == State::Waiting) {
        // What came before the match proves nothing either way.
        pendingHub_.clear();
        pendingSite_.clear();
        if (++matches_ >= MatchesToRefuse)
            refuse(std::move(why));
    } else if (watching()) {
        // Two bridges began to carry at once: both wait again and the older wins.
        restart(now);
    }
}

// Starts to carry but goes on watching for checkMs_. The remembered lines are kept for that; only
// the pending times, which serve the waiting state, are dropped.
void Claim::carry(std::int64_t now)
{
    state_ = State::Carrying;
    watchingUntil_ = now + checkMs_;
    pendingHub_.clear();
    pendingSite_.clear();
}

void Claim::fromHub(std::string_view line, std::int64_t now)
{
    lastNow_ = now;
    if (!watching() || !claimLine(line))
        return;
    // A telegram known from both sides within windowMs_ was carried by someone else. fromHub and
    // fromSite each look in the other's list before adding to their own, so the match is found
    // whichever copy comes first.
    const std::int64_t since = now - windowMs_;
    if (site_.holds(line, since))
        return matched("another bridge on this hub carries its telegrams already", now);
    // An older bridge that probed with this line sits on the same hub and has precedence. This
    // matters only while waiting, and younger bridges are ignored through &self_.
    if (state_ == State::Waiting && probes_.holds(line, since, &self_))
        return matched("another bridge on this hub started first", now);
    // Only a line without a match is remembered and starts the clock that tick() reads.
    hub_.add(line, {now, {}});
    pendingHub_.push_back(now);
}

void Claim::fromSite(std::string_view line, std::int64_t now)
{
    lastNow_ = now;
    if (!watching() || !claimLine(line))
        return;
    if (hub_.holds(line, now - windowMs_))
        return matched("another bridge on this hub carries its telegrams already", now);
    site_.add(line, {now, {}});
    pendingSite_.push_back(now);
}

void Claim::fromProbe(BridgeId from, std::string_view line, std::int64_t now)
{
    lastNow_ = now;
    // A bridge must not match its own probe, which would make it refuse itself.
    if (state_ != State::Waiting || from == self_ || !claimLine(line))
        return;
    if (from < self_ && hub_.holds(line, now - windowMs_))
        return matched("another bridge on this hub started first", now);
    // The probe may arrive before the hub's own copy of the line, so it is kept for fromHub to
    // find.
    probes_.add(line, {now, from});
}

void Claim::waitingPeer(BridgeId from, std::int64_t now)
{
    // Only older bridges matter, as a younger one gives way itself. A repeated message replaces
    // the entry and so renews its time.
    lastNow_ = now;
    if (from < self_)
        peers_[from.random] = {from, now};
}

// Time passes for the claim only through this call: it forgets what is too old and decides whether
// to begin carrying.
void Claim::tick(std::int64_t now)
{
    lastNow_ = now;
    std::erase_if(peers_, [&](const auto& kv) { return kv.second.second + PeerMs < now; });
    if (!watching()) {
        hub_.clear();
        site_.clear();
        probes_.clear();
        return;
    }
    const std::int64_t since = now - windowMs_;
    hub_.expire(since);
    site_.expire(since);
    probes_.expire(since);
    if (state_ != State::Waiting)
        return;
    // A hub line that stayed unmatched for the whole window shows that nobody carries. With a
    // window of 5000 ms and a line at 1000, carrying begins at the first tick from 6000 on.
    if (!pendingHub_.empty() && pendingHub_.front() <= since)
        return carry(now);
    // Lines from the site alone are weaker evidence, since this hub may just be silent, so an
    // older waiting bridge goes first.
    if (!pendingSite_.empty() && pendingSite_.front() <= since && peers_.empty())
        return carry(now);
}

}  // namespace zlv::bridge

namespace zlv::bridge {

std::string msgId(BridgeId origin, std::uint64_t seq) { return idText(origin) + '.' + std::to_string(seq); }

std::optional<MsgId> parseMsgId(std::string_view text)
{
    // "1700-42.7" is origin "1700-42" and number 7. Number 0 is refused because the Sequencer uses
    // 0 for an origin it has not joined yet.
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos || !parseId(text.substr(0, dot)))
        return std::nullopt;
    MsgId id{std::string(text.substr(0, dot)), 0};
    const auto tail = text.substr(dot + 1);
    const auto r = std::from_chars(tail.data(), tail.data() + tail.size(), id.seq);
    if (tail.empty() || r.ec != std::errc() || r.ptr != tail.data() + tail.size() || id.seq == 0)
        return std::nullopt;
    return id;
}

// Puts the messages of each origin in order. Ready means the caller handles this one now; later
// ones it unblocks wait in ready_ until released(). With next 5, message 7 is Held, 5 is Ready,
// and 6 is Ready and also frees 7.
Sequencer::Verdict Sequencer::offer(const MsgId& id, std::uint64_t token, std::int64_t now)
{
    auto it = origins_.find(id.origin);
    if (it == origins_.end()) {
        if (origins_.size() >= MaxOrigins) {
            // The origin heard of least recently, with nothing held, makes room.
            auto oldest = origins_.end();
            for (auto o = origins_.begin(); o != origins_.end(); ++o)
                if (o->second.held.empty()
                    && (oldest == origins_.end() || o->second.lastSeen < oldest->second.lastSeen))
                    oldest = o;
            // If every origin holds something, none is removed and the map grows past MaxOrigins
            // rather than lose held tokens. A removed origin that returns is joined anew at
            // whatever number it sends.
            if (oldest != origins_.end())
                origins_.erase(oldest);
        }
        it = origins_.emplace(id.origin, Origin{}).first;
    }
    Origin& o = it->second;
    o.lastSeen = now;
    if (o.next == 0)
        o.next = id.seq;  // joined its stream here
    // Numbers below the one where the stream was joined count as duplicates too.
    if (id.seq < o.next || o.held.contains(id.seq))
        return Verdict::Duplicate;
    if (id.seq > o.next) {
        o.held.emplace(id.seq, std::pair{token, now});
        return Verdict::Held;
    }
    ++o.next;
    while (!o.held.empty() && o.held.begin()->first == o.next) {
        ready_.push_back(o.held.begin()->second.first);
        o.held.erase(o.held.begin());
        ++o.next;
    }
    return Verdict::Ready;
}

std::vector<std::uint64_t> Sequencer::released(std::int64_t now)
{
    for (auto& [name, o] : origins_) {
        // Waits at most GapMs for a missing number, measured from the arrival of the first held
        // message. With next 5 and 8, 9 held, the timeout adds 3 to lost_ and releases 8; 9 then
        // follows at once without a gap.
        while (!o.held.empty() && (o.held.begin()->first == o.next || o.held.begin()->second.second + GapMs <= now)) {
            lost_ += o.held.begin()->first - o.next;
            ready_.push_back(o.held.begin()->second.first);
            o.next = o.held.begin()->first + 1;
            o.held.erase(o.held.begin());
        }
    }
    return std::exchange(ready_, {});
}

void Sequencer::had(const std::string& origin, std::uint64_t seq, std::int64_t now)
{
    Origin& o = origins_[origin];
    o.lastSeen = now;
    // Having had 7 makes 8 the next, so a repeated 7 is a duplicate. The maximum keeps an older
    // number from moving the origin back.
    o.next = std::max(o.next, seq + 1);
}

std::string stateText(const std::map<std::string, std::uint64_t>& had)
{
    std::string text;
    for (const auto& [origin, seq] : had)
        text += origin + ' ' + std::to_string(seq) + '\n';
    return text;
}

std::map<std::string, std::uint64_t> parseState(std::string_view text)
{
    std::map<std::string, std::uint64_t> had;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto blank = line.find(' ');
        // Lines that do not start with an id are skipped, not treated as errors. This lets the
        // same text carry the "connection" and "given" lines that parseNote reads.
        if (blank == std::string_view::npos || !parseId(line.substr(0, blank)))
            continue;
        std::uint64_t seq = 0;
        const auto tail = line.substr(blank + 1);
        const auto r = std::from_chars(tail.data(), tail.data() + tail.size(), seq);
        if (r.ec == std::errc() && r.ptr == tail.data() + tail.size() && seq)
            had[std::string(line.substr(0, blank))] = seq;
    }
    return had;
}

std::size_t Sequencer::held() const
{
    std::size_t n = 0;
    for (const auto& [name, o] : origins_)
        n += o.held.size();
    return n;
}

std::optional<std::string> trainError(std::string_view train)
{
    if (train.empty() || train.size() > 6
        || std::any_of(train.begin(), train.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
        return "ZUGNR needs 1 to 6 characters without blanks, not '" + std::string(train) + "'";
    return std::nullopt;
}

std::optional<std::string> trainOf(std::string_view line)
{
    // The train number is six characters wide and starts after "ZLV:" and four more, so 14 bytes
    // are needed. "ZLV:4210  4711420100" gives "4711"; a field of blanks gives nothing.
    if (!line.starts_with("ZLV:") || line.size() < 4 + 10)
        return std::nullopt;
    std::string_view zugNr = line.substr(4 + 4, 6);
    while (!zugNr.empty() && zugNr.front() == ' ')
        zugNr.remove_prefix(1);
    while (!zugNr.empty() && zugNr.back() == ' ')
        zugNr.remove_suffix(1);
    if (zugNr.empty())
        return std::nullopt;
    return std::string(zugNr);
}

// Counts how many given telegrams the hub's totals cover, in order. With 100 bytes and 4 lines
// before and two telegrams of 24 bytes, the first needs 123 bytes and 5 lines, the second 147 and
// 6. Both totals must reach, so 147 bytes with 5 lines give 1.
std::size_t receivedOf(const HubNote& note, std::uint64_t linesIn, std::uint64_t bytesIn)
{
    std::size_t n = 0;
    std::uint64_t end = note.bytesBefore;  // where the telegram before ends
    for (const Given& g : note.given) {
        // Read up to its CR: the hub has the line; the LF may have been lost.
        if (g.bytes < 2 || bytesIn < end + g.bytes - 1 || linesIn < note.linesBefore + n + 1)
            break;
        end += g.bytes;
        ++n;
    }
    return n;
}

// Moves the first n telegrams from the note into `had` and raises the bases by the same amount.
// That keeps receivedOf right for the rest, since the hub's totals run from the start of the
// connection.
void takeReceived(HubNote& note, std::size_t n, std::map<std::string, std::uint64_t>& had)
{
    n = std::min(n, note.given.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Given& g = note.given[i];
        std::uint64_t& last = had[g.origin];
        last = std::max(last, g.seq);
        note.bytesBefore += g.bytes;
    }
    note.linesBefore += n;
    note.given.erase(note.given.begin(), note.given.begin() + static_cast<std::ptrdiff_t>(n));
}

namespace {

// "::ffff:10.0.0.7" is "10.0.0.7": a hub on a dual-stack socket may show it so.
std::string_view plainAddress(std::string_view a)
{
    // The dot tells the dotted form from a purely hexadecimal one, which is left as it is.
    if (a.size() > 7 && (a.starts_with("::ffff:") || a.starts_with("::FFFF:")) && a.find('.') != a.npos)
        a.remove_prefix(7);
    return a;
}

}  // namespace

std::string peerQuery(const HubNote& note)
{
    if (note.address.empty() || note.port == 0)
        return {};
    return "&peer=" + std::string(plainAddress(note.address)) + ':' + std::to_string(note.port);
}

namespace {

template <class T>
bool numberAt(std::string_view text, std::size_t at, std::size_t len, T* out)
{
    // Exactly len characters must form the number; anything left over or out of range for T fails.
    if (at + len > text.size())
        return false;
    const char* first = text.data() + at;
    const auto r = std::from_chars(first, first + len, *out);
    return r.ec == std::errc() && r.ptr == first + len;
}

// Days since 1970-01-01 of a date of the Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day falls at the end. An era is 400 years or
    // 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01 the year
    // becomes 1969, era 4: 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> timestampMs(std::string_view t)
{
    // YYYY-MM-DDTHH:MM:SS.mmm+HH:MM
    if (t.size() != 29 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.'
        || (t[23] != '+' && t[23] != '-') || t[26] != ':')
        return std::nullopt;
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, oh = 0, om = 0;
    if (!numberAt(t, 0, 4, &y) || !numberAt(t, 5, 2, &mo) || !numberAt(t, 8, 2, &d) || !numberAt(t, 11, 2, &h)
        || !numberAt(t, 14, 2, &mi) || !numberAt(t, 17, 2, &s) || !numberAt(t, 20, 3, &ms) || !numberAt(t, 24, 2, &oh)
        || !numberAt(t, 27, 2, &om))
        return std::nullopt;
    // Second 60 is let through for leap seconds.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || oh > 23 || om > 59)
        return std::nullopt;
    // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00.
    const std::int64_t offset = (t[23] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    const std::int64_t seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
    return seconds * 1000 + ms;
}

// Looks up the hub's counters for our end of the connection by address and port. An open
// connection is unique by these, so the first hit counts; among closed ones a port may recur, and
// the start time decides.
std::optional<HubCounts> findConnection(std::string_view json, const HubNote& note, bool closed)
{
    // Parsing without exceptions yields a discarded value for bad JSON, which is no object and
    // ends in nothing.
    const auto j = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!j.is_object() || !j.contains("connections") || !j["connections"].is_array())
        return std::nullopt;
    std::optional<HubCounts> best;
    std::int64_t bestDistance = 0;
    for (const auto& c : j["connections"]) {
        if (!c.is_object() || !c.contains("address") || !c.contains("port") || !c.contains("telegrams_in")
            || !c.contains("bytes_in") || !c["address"].is_string() || !c["port"].is_number_unsigned()
            || !c["telegrams_in"].is_number_unsigned() || !c["bytes_in"].is_number_unsigned())
            continue;
        if (c["port"].get<std::uint64_t>() != note.port
            || plainAddress(c["address"].get_ref<const std::string&>()) != plainAddress(note.address))
            continue;
        const HubCounts counts{c["telegrams_in"].get<std::uint64_t>(), c["bytes_in"].get<std::uint64_t>()};
        if (!closed)
            return counts;
        if (!c.contains("connected") || !c["connected"].is_string())
            continue;
        const auto at = timestampMs(c["connected"].get_ref<const std::string&>());
        if (!at)
            continue;
        const std::int64_t distance = *at > note.connectedMs ? *at - note.connectedMs : note.connectedMs - *at;
        // The start nearest to ours wins, within ClosedSlackMs. With ours at 10000, starts at
        // 10400 and 9900 are 400 and 100 away, so the second is taken; on a tie the first stays.
        if (distance > ClosedSlackMs || (best && distance >= bestDistance))
            continue;
        best = counts;
        bestDistance = distance;
    }
    return best;
}

std::string stateText(const std::map<std::string, std::uint64_t>& had, const HubNote& note)
{
    std::string text = stateText(had);
    text += "connection " + note.address + ' ' + std::to_string(note.port) + ' ' + std::to_string(note.connectedMs)
            + ' ' + std::to_string(note.linesBefore) + ' ' + std::to_string(note.bytesBefore) + '\n';
    for (std::size_t i = 0; i < note.given.size();) {
        const Given& first = note.given[i];
        std::size_t n = 1;
        // Joins telegrams of one origin with consecutive numbers and equal size into a single
        // line: 5, 6 and 7 with 24 bytes each become "given 1700-42 5 3 24".
        while (i + n < note.given.size()) {
            const Given& g = note.given[i + n];
            if (g.origin != first.origin || g.seq != first.seq + n || g.bytes != first.bytes)
                break;
            ++n;
        }
        text += "given " + first.origin + ' ' + std::to_string(first.seq) + ' ' + std::to_string(n) + ' '
                + std::to_string(first.bytes) + '\n';
        i += n;
    }
    return text;
}

namespace {

// The blank-separated words of a line.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> w;
    while (!line.empty()) {
        // Two blanks in a row give an empty word, so a line with doubled blanks fails the word
        // counts in parseNote.
        const auto blank = line.find(' ');
        w.push_back(line.substr(0, blank));
        line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
    }
    return w;
}

template <class T>
bool wordNumber(std::string_view w, T* out)
{
    return numberAt(w, 0, w.size(), out) && !w.empty();
}

}  // namespace

std::optional<HubNote> parseNote(std::string_view text)
{
    // A note is whole or not at all: the file is renamed over in one step,
    // and a damaged one must not make telegrams count as read.
    std::optional<HubNote> note;
    constexpr std::uint64_t MaxRun = 1u << 20;  // more than a bridge ever has on its way to the hub
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto w = words(line);
        if (w.empty())
            continue;
        if (w[0] == "connection") {
            HubNote n;
            // A second connection line spoils the note, and "given" lines are accepted only after
            // the first, the order in which stateText writes them.
            if (note || w.size() != 6 || w[1].empty() || !wordNumber(w[2], &n.port) || !wordNumber(w[3], &n.connectedMs)
                || !wordNumber(w[4], &n.linesBefore) || !wordNumber(w[5], &n.bytesBefore))
                return std::nullopt;
            n.address = std::string(w[1]);
            note = std::move(n);
        } else if (w[0] == "given") {
            Given g;
            std::uint64_t count = 0;
            // count is limited before it is added, so the sum cannot overflow, and the total
            // bounds the memory a damaged file can claim. Three bytes are the least a telegram
            // takes: one character and CR LF.
            if (!note || w.size() != 5 || !parseId(w[1]) || !wordNumber(w[2], &g.seq) || !wordNumber(w[3], &count)
                || !wordNumber(w[4], &g.bytes) || g.seq == 0 || count == 0 || count > MaxRun || g.bytes < 3
                || note->given.size() + count > MaxRun)
                return std::nullopt;
            g.origin = std::string(w[1]);
            // Expands the run again, one entry per telegram with rising numbers, as receivedOf and
            // takeReceived need them singly.
            for (std::uint64_t k = 0; k < count; ++k) {
                note->given.push_back(g);
                ++g.seq;
            }
        }
    }
    return note;
}

// NATS allows no dots in durable names; a site that passed siteError has none.
std::string durableName(std::string_view site) { return "zlv-" + std::string(site); }

}  // namespace zlv::bridge
