#pragma once
// The console's data, without sockets: the ring of the newest log lines, the
// hand-over of log lines and hub snapshots from the bus thread to the
// console's thread, the inbound rate, each browser's feed and the JSON and
// Prometheus texts built from a snapshot.
#include "Velmaro/core/Hub.h"
#include "Velmaro/core/DuplicateHubWatch.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
    // JSON appended passes `maxBytes`) as JSON objects separated by commas;
    // returns the seq of the last one appended, or max(after, first()-1) when
    // none.
    std::uint64_t appendJson(std::string& out, std::uint64_t after, std::size_t limit,
                             std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) const;

private:
    struct Entry {
        std::uint64_t offset;  // in bytes written since the start
        std::uint32_t length;
        std::int64_t timeMs;
    };
    void dropFirst();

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
// MaxLogPage bytes.
constexpr std::size_t MaxLogPage = std::size_t{1} << 20;
std::string logJson(const LogRing& ring, std::uint64_t after, std::size_t limit);

// Telegrams per second over the last ten seconds, sampled once a second.
class RateWindow {
public:
    static constexpr std::size_t Seconds = 10;
    void sample(std::uint64_t total, std::int64_t nowMs);
    double rate() const;

private:
    std::deque<std::pair<std::int64_t, std::uint64_t>> samples_;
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
    explicit BrowserFeed(std::uint64_t sentUpTo) : sentUpTo_(sentUpTo) {}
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
    std::uint64_t browsersDropped = 0;
};

// What the bus thread publishes for the console besides the log lines.
struct Published {
    HubSnapshot hub;
    double rateIn = 0;
    std::uint64_t logLines = 0;  // lines logged up to the snapshot
    std::string role;
    std::string busProblem;  // why the bus cannot serve; empty when it can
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
public:
    static constexpr std::size_t MaxPendingBytes = std::size_t{4} << 20;
    static constexpr std::size_t MaxPendingLines = 65536;

    // Bus thread.
    void add(std::string_view line, std::int64_t timeMs)
    {
        line = line.substr(0, LogRing::MaxLine);
        if (pending_.lines.size() >= MaxPendingLines || pending_.bytes.size() + line.size() > MaxPendingBytes)
            dropPending();
        pending_.bytes.append(line);
        pending_.lines.push_back({static_cast<std::uint32_t>(line.size()), timeMs});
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
std::string clientsJson(const HubSnapshot& hub);
// What changes the client list as the window shows it: rows, names, line ends.
std::string clientsShape(const HubSnapshot& hub);
std::string metricsText(const HubSnapshot& hub, const StatusInfo& info);

}  // namespace velmaro::console
