// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/Bridge.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zlv::bridge {

namespace {

bool tokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tokenChar); }

}  // namespace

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

std::string allSitesSubject(std::string_view prefix) { return std::string(prefix) + ".*"; }

std::optional<std::string> siteOf(std::string_view prefix, std::string_view subject)
{
    if (subject.size() <= prefix.size() + 1 || !subject.starts_with(prefix) || subject[prefix.size()] != '.')
        return std::nullopt;
    const std::string_view site = subject.substr(prefix.size() + 1);
    if (!isToken(site))
        return std::nullopt;
    return std::string(site);
}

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
        text.remove_prefix(comma + 1);
    }
}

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

std::deque<std::string> Backlog::takeAll()
{
    bytes_ = 0;
    return std::exchange(lines_, {});
}

std::uint64_t Backlog::takeDropped() { return std::exchange(dropped_, 0); }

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

std::size_t HubQueue::take(std::string& out, std::size_t maxBytes)
{
    const std::size_t waiting = buffer_.size() - head_;
    if (waiting == 0)
        return 0;
    std::size_t end = buffer_.size();
    if (waiting > maxBytes) {
        const std::size_t last = maxBytes >= 2 ? buffer_.rfind("\r\n", head_ + maxBytes - 2) : std::string::npos;
        end = last != std::string::npos && last >= head_ ? last + 2 : buffer_.find("\r\n", head_) + 2;
    }
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(head_);
    const auto n =
        static_cast<std::size_t>(std::count(first, buffer_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    out.append(buffer_, head_, end - head_);
    lines_ -= n;
    bytes_ -= end - head_ - 2 * n;
    head_ = end;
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
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const auto id = parseId(text.substr(0, blank));
    if (!id)
        return std::nullopt;
    return Probe{*id, text.substr(blank + 1)};
}

std::string probeSubject(std::string_view prefix) { return "_zlvbridge." + std::string(prefix) + ".probe"; }
std::string waitingSubject(std::string_view prefix) { return "_zlvbridge." + std::string(prefix) + ".waiting"; }

bool claimLine(std::string_view line) { return line.starts_with("ZLV:") && carried(line); }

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

bool Claim::Lines::holds(std::string_view line, std::int64_t since, const BridgeId* than) const
{
    const auto [first, last] = byLine.equal_range(std::string(line));
    return std::any_of(first, last,
                       [&](const auto& kv) { return kv.second.at >= since && (!than || kv.second.from < *than); });
}

void Claim::restart(std::int64_t now)
{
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
    const std::int64_t since = now - windowMs_;
    if (site_.holds(line, since))
        return matched("another bridge on this hub carries its telegrams already", now);
    if (state_ == State::Waiting && probes_.holds(line, since, &self_))
        return matched("another bridge on this hub started first", now);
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
    if (state_ != State::Waiting || from == self_ || !claimLine(line))
        return;
    if (from < self_ && hub_.holds(line, now - windowMs_))
        return matched("another bridge on this hub started first", now);
    probes_.add(line, {now, from});
}

void Claim::waitingPeer(BridgeId from, std::int64_t now)
{
    lastNow_ = now;
    if (from < self_)
        peers_[from.random] = {from, now};
}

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
    if (!pendingHub_.empty() && pendingHub_.front() <= since)
        return carry(now);
    if (!pendingSite_.empty() && pendingSite_.front() <= since && peers_.empty())
        return carry(now);
}

}  // namespace zlv::bridge

namespace zlv::bridge {

std::string msgId(BridgeId origin, std::uint64_t seq) { return idText(origin) + '.' + std::to_string(seq); }

std::optional<MsgId> parseMsgId(std::string_view text)
{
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
            if (oldest != origins_.end())
                origins_.erase(oldest);
        }
        it = origins_.emplace(id.origin, Origin{}).first;
    }
    Origin& o = it->second;
    o.lastSeen = now;
    if (o.next == 0)
        o.next = id.seq;  // joined its stream here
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

std::string durableName(std::string_view site) { return "zlv-" + std::string(site); }

}  // namespace zlv::bridge
