// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's data, without sockets: the ring of the newest log lines, the
// hand-over of log lines and hub snapshots from the bus thread to the
// console's thread, the inbound rate, each browser's feed and the JSON and
// Prometheus texts built from a snapshot.
#include "Velmaro/core/DuplicateHubWatch.h"
#include "Velmaro/core/Hub.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmaro::console {

// Appends `bytes` (Windows-1252) as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view bytes);
// `bytes` (Windows-1252) as UTF-8.
std::string utf8(std::string_view bytes);
// ms since the epoch as local ISO 8601 time with milliseconds and UTC offset.
std::string isoTime(std::int64_t ms);
// `n` in decimal, and `x` with one decimal: whatever the process locale says.
std::string decimal(std::uint64_t n);
std::string oneDecimal(double x);

struct Batch;

// Windows-1252 case folding: ASCII and the Latin letters of the code page to
// lower case; every other byte as it is.
char foldByte(char c);
std::string folded(std::string_view bytes);
// UTF-8 (what a browser sends) as Windows-1252; a character the code page
// cannot hold becomes 0x01, which no log line holds.
std::string cp1252(std::string_view utf8Text);

// Which log lines a search wants: every given criterion must hold. Texts are
// Windows-1252 and compared folded.
struct LogFilter {
    std::string text;  // anywhere in the line
    // The client's own lines: its telegrams ("KEY|LangName|Kuerzel|..."),
    // its connect and disconnect. `clientKeys` are the keys of the clients
    // called so (a name or a key); `clientName` also matches the name fields.
    bool byClient = false;
    std::vector<std::string> clientKeys;
    std::string clientName;
    std::string train;    // the train number, leading zeros and blanks dropped; no digit before it
    std::string address;  // the address, zero-filled to six digits
    bool empty() const { return text.empty() && !byClient && train.empty() && address.empty(); }
    bool matches(std::string_view line) const;
};

// The newest `capacity` log lines, numbered from 1, within `bytes` bytes of
// text: the lines lie one after the other in one circular buffer, so adding
// one is a copy into memory that was just written, and costs no allocation.
class LogRing {
public:
    static constexpr std::size_t DefaultCapacity = 100000;
    static constexpr std::size_t DefaultBytes = std::size_t{16} << 20;
    // Longer lines are cut here.
    static constexpr std::size_t MaxLine = 4096;
    explicit LogRing(std::size_t capacity = DefaultCapacity, std::size_t bytes = DefaultBytes);

    void add(std::string_view line, std::int64_t timeMs);
    // Numbers `count` lines that never came: they and all lines before them
    // are gone.
    void skip(std::uint64_t count);
    // skip(batch.skippedBefore), then add every line of `batch`.
    void add(const Batch& batch);
    // Sequence number of the newest line; 0 while empty.
    std::uint64_t last() const { return next_ - 1; }
    std::uint64_t first() const { return first_; }  // oldest held; last()+1 when empty
    // Appends lines with seq > after (at most `limit`, and no more once the
    // JSON appended passes `maxBytes`) as JSON objects separated by commas,
    // only those `filter` matches when one is given; returns the seq of the
    // last line looked at (appended or not), or max(after, first()-1) when
    // none.
    std::uint64_t appendJson(std::string& out, std::uint64_t after, std::size_t limit,
                             std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                             const LogFilter* filter = nullptr) const;

private:
    struct Entry {
        std::uint64_t offset;  // in bytes written since the start
        std::uint32_t length;
        std::int64_t timeMs;
    };
    void dropFirst();
    template <typename Wanted>
    std::uint64_t walkJson(std::string& out, std::uint64_t after, std::size_t limit, std::size_t maxBytes,
                           Wanted wanted) const;

    std::size_t capacity_;
    std::size_t byteSize_;
    std::unique_ptr<Entry[]> entries_;
    std::unique_ptr<char[]> bytes_;
    std::uint64_t written_ = 0;
    std::uint64_t next_ = 1;
    std::uint64_t first_ = 1;
    // Where the next line goes and where the oldest lies, kept as we go:
    // a modulo per line would cost more than the copy.
    std::size_t at_ = 0;
    std::size_t nextSlot_ = 0;
    std::size_t firstSlot_ = 0;
};

// One line as {"seq":..,"time":..,"text":..}.
void appendLineJson(std::string& out, std::uint64_t seq, std::int64_t timeMs, std::string_view text);

// GET /api/log: {"lines":[...],"next":N}; `next` is the `after` for the next
// call. The page holds at most `limit` lines and not much more than
// MaxLogPage bytes. With a filter, the matching lines only; `next` is then
// the last line looked at, so the next page goes on from there.
constexpr std::size_t MaxLogPage = std::size_t{1} << 20;
std::string logJson(const LogRing& ring, std::uint64_t after, std::size_t limit, const LogFilter* filter = nullptr);
inline std::string logJson(const LogRing& ring, std::uint64_t after, std::size_t limit, const LogFilter& filter)
{
    return logJson(ring, after, limit, &filter);
}

// Telegrams per second over the last ten seconds, sampled once a second.
class RateWindow {
public:
    static constexpr std::size_t Seconds = 10;
    void sample(std::uint64_t total, std::int64_t nowMs);
    double rate() const;

private:
    std::deque<std::pair<std::int64_t, std::uint64_t>> samples_;
};

// Telegrams received in each of the last `Seconds` seconds, sampled once a
// second: what the console's chart shows when a page opens.
class RateHistory {
public:
    static constexpr std::size_t Seconds = 300;
    void sample(std::uint64_t total, std::int64_t nowMs);
    // {"interval_s":1,"last":TIME,"rates":[oldest..newest]}, per second with one decimal.
    std::string json() const;
    std::size_t size() const { return rates_.size(); }

private:
    std::deque<double> rates_;
    std::uint64_t lastTotal_ = 0;
    std::int64_t lastMs_ = 0;
};

// What one browser still has to be sent of the log. Lines are sent in
// batches; one that falls more than MaxBehind lines behind is told how many
// it missed instead.
class BrowserFeed {
public:
    static constexpr std::uint64_t MaxBehind = 10000;
    // Lines per batch: ten batches a second are more than anyone reads, and
    // a bus at full speed must not pay for a JSON text of every line.
    static constexpr std::uint64_t MaxBatch = 1000;
    // A batch ends after the line that takes it past this.
    static constexpr std::size_t MaxBatchBytes = std::size_t{512} << 10;
    explicit BrowserFeed(std::uint64_t sentUpTo)
        : sentUpTo_(sentUpTo)
    {
    }
    // The next messages for the browser (comma-separated), or empty when
    // nothing is new: a "log" message with the lines since the last call,
    // led by a "skipped" message with their number when it is too far
    // behind; then the log holds the newest MaxBatch lines only.
    std::string take(const LogRing& ring);
    std::uint64_t sentUpTo() const { return sentUpTo_; }

private:
    std::uint64_t sentUpTo_;
};

// One client as the console shows it.
struct ClientInfo {
    ClientId id = 0;
    std::string address;
    std::uint16_t port = 0;
    bool neu = false;
    std::string shortName;  // Windows-1252, as the client sent it
    std::string longName;
    std::int64_t connectedSinceMs = 0;
    std::string lineEnd;  // ZeilenEndeAnzeige
    ClientCounters counters;
    std::size_t queuedBytes = 0;
};

// The hub's state at one moment, copied on the bus thread for the console's.
struct HubSnapshot {
    HubCounters counters;
    std::size_t clientsOld = 0;
    std::size_t clientsNew = 0;
    std::size_t watchHubs = 0;
    std::vector<std::string> watchAddresses;
    std::vector<ClientInfo> clients;  // in the order of the client list
};
HubSnapshot snapshot(const Hub& hub, const DuplicateHubWatch& watch);

struct StatusInfo {
    std::string version;
    std::int64_t startedMs = 0;
    std::int64_t nowMs = 0;
    double rateIn = 0;
    std::uint64_t logLines = 0;
    std::string role;  // empty: not shown
    std::size_t browsers = 0;
    std::size_t maxBrowsers = 0;  // 0: not shown
    std::uint64_t browsersDropped = 0;
};

// What the bus thread publishes for the console besides the log lines.
struct Published {
    HubSnapshot hub;
    double rateIn = 0;
    std::uint64_t logLines = 0;  // lines logged up to the snapshot
    std::string role;
    std::string busProblem;                          // why the bus cannot serve; empty when it can
    std::shared_ptr<const std::string> rateHistory;  // RateHistory::json(), new once a second
    // The hub's closed connections, oldest first; copied only when one more closed.
    std::shared_ptr<const std::vector<ClosedConnection>> closed;
    std::uint64_t closedTotal = 0;
    std::uint64_t logDrops = 0;  // log lines the log outputs dropped
    std::int64_t takenMs = 0;
    std::uint64_t generation = 0;  // counts the snapshots from 1
};

// What the console takes in one go: log lines in order (`skippedBefore`
// lines were lost before them, the console's thread fell behind the bus), and
// the newest snapshot, taken after the last of them was logged.
struct Batch {
    struct Line {
        std::uint32_t length;
        std::int64_t timeMs;
    };
    std::string bytes;
    std::vector<Line> lines;
    std::uint64_t skippedBefore = 0;
    std::shared_ptr<const Published> published;

    bool empty() const { return lines.empty() && skippedBefore == 0 && !published; }
    // Keeps the memory for the next use.
    void clear();
};

// From the bus thread to the console's thread. The bus thread gathers lines
// and snapshots in a batch of its own and offers it now and then: the offer
// takes the lock only when it is free and trades the batch for the empty one
// the console left, so the bus never waits for the console and copies no
// line twice. While the console has not taken the previous batch the bus
// keeps gathering, up to MaxPendingBytes or MaxPendingLines; past that the
// gathered lines are dropped and counted. A snapshot travels with the lines
// logged before it: what a status says is in the log.
class HandOver {
    // `a` and then `b` to `to`. Out of line on purpose: knowing a line's
    // bound, the compiler would inline each copy as a string instruction
    // that costs more for log-sized lines than the library's memcpy.
    static void appendBytes(std::string& to, std::string_view a, std::string_view b);

public:
    static constexpr std::size_t MaxPendingBytes = std::size_t{4} << 20;
    static constexpr std::size_t MaxPendingLines = 65536;

    // Bus thread.
    void add(std::string_view line, std::int64_t timeMs)
    {
        line = line.substr(0, LogRing::MaxLine);
        if (pending_.lines.size() >= MaxPendingLines || pending_.bytes.size() + line.size() > MaxPendingBytes)
            dropPending();
        appendBytes(pending_.bytes, line, {});
        pending_.lines.push_back({static_cast<std::uint32_t>(line.size()), timeMs});
        ++added_;
    }
    // The line `first` + `second`, without assembling it first.
    void add(std::string_view first, std::string_view second, std::int64_t timeMs)
    {
        first = first.substr(0, LogRing::MaxLine);
        second = second.substr(0, LogRing::MaxLine - first.size());
        const std::size_t size = first.size() + second.size();
        if (pending_.lines.size() >= MaxPendingLines || pending_.bytes.size() + size > MaxPendingBytes)
            dropPending();
        appendBytes(pending_.bytes, first, second);
        pending_.lines.push_back({static_cast<std::uint32_t>(size), timeMs});
        ++added_;
    }
    void publish(std::shared_ptr<const Published> p) { pending_.published = std::move(p); }
    // True when nothing is left pending.
    bool offer();
    std::uint64_t added() const { return added_; }
    bool pending() const { return !pending_.empty(); }

    // Console thread: replaces `into` with what was handed over.
    void take(Batch& into);

private:
    void dropPending();

    Batch pending_;
    std::uint64_t added_ = 0;
    std::mutex mutex_;
    Batch ready_;  // under mutex_
};

std::string statusJson(const HubSnapshot& hub, const StatusInfo& info);
// The status as a live message: {"type":"status", ...the status fields}.
std::string statusMessage(const HubSnapshot& hub, const StatusInfo& info);
// When each client last sent a telegram, as far as successive snapshots tell
// (to their interval); before its first, since it connected.
class IdleWatch {
public:
    void update(const HubSnapshot& hub, std::int64_t nowMs);
    // ms since the client's last telegram; 0 for one not seen.
    std::int64_t idleMs(const ClientInfo& c, std::int64_t nowMs) const;

private:
    struct Seen {
        std::uint64_t telegrams;
        std::int64_t lastMs;
        std::uint64_t round;
    };
    std::unordered_map<ClientId, Seen> seen_;
    std::uint64_t round_ = 0;
};

// With `idle`, each client also has "idle_s".
std::string clientsJson(const HubSnapshot& hub, const IdleWatch* idle = nullptr, std::int64_t nowMs = 0);
// What changes the client list as the window shows it: rows, names, line ends.
std::string clientsShape(const HubSnapshot& hub);
// GET /api/connections?state=open|closed: {"state":..,"total":N,"connections":[..]},
// newest first, at most `limit`. Open ones carry what the client list shows
// besides; closed ones when and why they ended.
// With `peer` only the connections from that address and port (a bridge
// asking about its own): `total` still counts them all.
struct Peer {
    std::string address;
    std::uint16_t port = 0;
};
// "ADDRESS:PORT" as a connection's key reads, or nothing.
std::optional<Peer> parsePeer(std::string_view text);
std::string openConnectionsJson(const HubSnapshot& hub, std::size_t limit, std::int64_t nowMs,
                                const Peer* peer = nullptr);
std::string closedConnectionsJson(const std::vector<ClosedConnection>& closed, std::uint64_t total, std::size_t limit,
                                  const Peer* peer = nullptr);
// What the bridges of this hub report (POST /api/bridge): each site's
// count of telegrams it had to drop since it started. Input from the
// network: a small JSON object, checked field by field; the sites kept, the
// reports taken per second and per site are bounded.
class BridgeReports {
public:
    static constexpr std::size_t MaxBody = 1024;
    static constexpr std::size_t MaxSites = 32;
    static constexpr std::size_t MaxSiteBytes = 64;
    // A site reports at most once in this; all sites together at most
    // MaxPerSecond times a second.
    static constexpr std::int64_t MinIntervalMs = 1000;
    static constexpr int MaxPerSecond = 20;
    // A site heard from last longer ago than this, and not raising an alarm, is forgotten.
    static constexpr std::int64_t ForgetMs = 3600000;
    // JavaScript's exact integers: what a JSON number can carry anywhere.
    static constexpr std::uint64_t MaxCount = (std::uint64_t{1} << 53) - 1;

    enum class Result { Taken, Bad, TooSoon, TooMany };
    struct Site {
        std::string name;           // letters, digits, '-' and '_' only
        std::uint64_t dropped = 0;  // as the bridge reported it last
        std::uint64_t recent = 0;   // dropped since its alarm was raised
        std::int64_t grewMs = 0;    // the last report that grew; 0: none did
        std::int64_t heardMs = 0;
    };

    // Takes {"site":NAME,"dropped":N}; `why` says what was wrong when it is not Taken.
    Result report(std::string_view body, std::int64_t nowMs, std::string* why = nullptr);
    // Sites whose count grew within `recentMs`.
    std::vector<const Site*> growing(std::int64_t nowMs, std::int64_t recentMs) const;
    const std::vector<Site>& sites() const { return sites_; }

private:
    std::vector<Site> sites_;
    std::int64_t windowMs_ = 0;
    int inWindow_ = 0;
};

// What an operator should look at now, from the newest snapshot: a second
// hub, a named client gone for longer than `clientGoneMs`, a slow consumer
// cut, log lines or archive records dropped, or a bridge's drops, within the
// last `RecentMs`.
class AlarmWatch {
public:
    static constexpr std::int64_t RecentMs = 300000;
    explicit AlarmWatch(std::int64_t clientGoneMs)
        : clientGoneMs_(clientGoneMs)
    {
    }
    // `archiveDropped`: the archive's count of records it dropped, in all;
    // `bridges`: what the bridges reported, when anything.
    void update(const Published& p, std::int64_t nowMs, std::uint64_t archiveDropped = 0,
                const BridgeReports* bridges = nullptr);
    // {"alarms":[{"kind":..,"active":..,"text":..},...]}: every kind, active or not.
    std::string json() const;
    // velmaro_alarm{kind="..."} 0|1
    std::string metrics() const;
    std::size_t active() const;

private:
    struct Alarm {
        const char* kind;
        bool active = false;
        std::string text;  // Windows-1252
    };
    std::int64_t clientGoneMs_;
    bool started_ = false;
    std::uint64_t cuts_ = 0;
    std::uint64_t drops_ = 0;
    std::uint64_t archiveDrops_ = 0;
    std::int64_t cutMs_ = 0;
    std::int64_t dropMs_ = 0;
    std::int64_t archiveDropMs_ = 0;
    std::vector<Alarm> alarms_;
};

std::string metricsText(const HubSnapshot& hub, const StatusInfo& info);

}  // namespace velmaro::console
