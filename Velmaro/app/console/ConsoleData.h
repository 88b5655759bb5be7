#pragma once
// The console's data, without sockets: the ring of the newest log lines, the
// inbound rate, each browser's feed and the JSON and Prometheus texts built
// from the hub's state.
#include "Velmaro/core/Hub.h"
#include "Velmaro/core/DuplicateHubWatch.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::console {

// Appends `bytes` (Windows-1252) as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view bytes);
// ms since the epoch as local ISO 8601 time with milliseconds and UTC offset.
std::string isoTime(std::int64_t ms);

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
    // Sequence number of the newest line; 0 while empty.
    std::uint64_t last() const { return next_ - 1; }
    std::uint64_t first() const { return first_; }  // oldest held; last()+1 when empty
    // Appends lines with seq > after (at most limit) as JSON objects
    // separated by commas; returns the seq of the last one appended, or
    // max(after, first()-1) when none.
    std::uint64_t appendJson(std::string& out, std::uint64_t after, std::size_t limit) const;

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

// GET /api/log: {"lines":[...],"next":N}; `next` is the `after` for the next call.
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

std::size_t countFormat(const Hub& hub, bool neu);
std::string statusJson(const Hub& hub, const DuplicateHubWatch& watch, const StatusInfo& info);
std::string clientsJson(const Hub& hub);
// What changes the client list as the window shows it: rows, names, line ends.
std::string clientsShape(const Hub& hub);
std::string metricsText(const Hub& hub, const DuplicateHubWatch& watch, const StatusInfo& info);

}  // namespace velmaro::console
