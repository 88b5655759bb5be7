#include "Velmaro/app/console/ConsoleData.h"

#include "Velmaro/core/LogText.h"
#include "telegram/Cp1252.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <climits>
#include <ctime>

namespace velmaro::console {

namespace {

void appendUtf8(std::string& out, char16_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendNumber(std::string& out, std::uint64_t n)
{
    out += std::to_string(n);
}

void field(std::string& out, const char* name, std::uint64_t n, bool comma = true)
{
    if (comma)
        out += ',';
    out += '"';
    out += name;
    out += "\":";
    appendNumber(out, n);
}

void fieldText(std::string& out, const char* name, std::string_view bytes, bool comma = true)
{
    if (comma)
        out += ',';
    out += '"';
    out += name;
    out += "\":";
    appendJsonString(out, bytes);
}

std::string rateText(double r)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", r);
    return b;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes)
{
    out += '"';
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b == 0x7F) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", b);
            out += e;
        } else {
            appendUtf8(out, telegram::cp1252::character(b));
        }
    }
    out += '"';
}

std::string isoTime(std::int64_t ms)
{
    thread_local LocalTimestamps stamps;
    return std::string(stamps.at(ms));
}

LogRing::LogRing(std::size_t capacity, std::size_t bytes)
    : capacity_(std::max<std::size_t>(capacity, 1)), byteSize_(std::max(bytes, MaxLine)),
      // Not zeroed: a slot or byte is read only after it was written, and
      // pages nobody wrote cost no memory.
      entries_(std::make_unique_for_overwrite<Entry[]>(capacity_)),
      bytes_(std::make_unique_for_overwrite<char[]>(byteSize_)), nextSlot_(1 % capacity_), firstSlot_(nextSlot_)
{
    // Line `seq` lies in slot seq % capacity.
}

namespace {

// Out of line on purpose: knowing a line's bound, the compiler would inline
// the copy as a string instruction that costs more for log-sized lines than
// the library's memcpy.
[[gnu::noipa]] void copyBytes(char* to, const char* from, std::size_t n)
{
    std::memcpy(to, from, n);
}

}  // namespace

void LogRing::add(std::string_view line, std::int64_t timeMs)
{
    // Called for every line the hub logs: no division, no allocation.
    line = line.substr(0, MaxLine);
    const std::size_t size = byteSize_;
    const std::size_t head = std::min(line.size(), size - at_);
    copyBytes(bytes_.get() + at_, line.data(), head);
    if (head < line.size())
        copyBytes(bytes_.get(), line.data() + head, line.size() - head);
    at_ += line.size();
    if (at_ >= size)
        at_ -= size;
    entries_[nextSlot_] = {written_, static_cast<std::uint32_t>(line.size()), timeMs};
    written_ += line.size();
    ++next_;
    if (++nextSlot_ == capacity_)
        nextSlot_ = 0;
    if (next_ - first_ > capacity_)
        dropFirst();
    // Lines whose bytes have been written over are gone too.
    while (first_ < next_ && entries_[firstSlot_].offset + size < written_)
        dropFirst();
}

void LogRing::dropFirst()
{
    ++first_;
    if (++firstSlot_ == capacity_)
        firstSlot_ = 0;
}

void appendLineJson(std::string& out, std::uint64_t seq, std::int64_t timeMs, std::string_view text)
{
    out += '{';
    field(out, "seq", seq, false);
    out += ",\"time\":\"";
    out += isoTime(timeMs);
    out += '"';
    fieldText(out, "text", text);
    out += '}';
}

std::uint64_t LogRing::appendJson(std::string& out, std::uint64_t after, std::size_t limit) const
{
    std::uint64_t seq = std::max(after + 1, first());
    std::uint64_t done = seq - 1;
    std::string wrapped;
    const std::size_t size = byteSize_;
    for (std::size_t n = 0; seq < next_ && n < limit; ++seq, ++n) {
        const Entry& e = entries_[seq % capacity_];
        const std::size_t at = static_cast<std::size_t>(e.offset % size);
        std::string_view text(bytes_.get() + at, std::min<std::size_t>(e.length, size - at));
        if (text.size() < e.length) {
            wrapped.assign(text);
            wrapped.append(bytes_.get(), e.length - text.size());
            text = wrapped;
        }
        if (n > 0)
            out += ',';
        appendLineJson(out, seq, e.timeMs, text);
        done = seq;
    }
    return done;
}

std::string logJson(const LogRing& ring, std::uint64_t after, std::size_t limit)
{
    std::string out = "{\"lines\":[";
    const std::uint64_t next = ring.appendJson(out, after, limit);
    out += "],\"next\":";
    appendNumber(out, next);
    out += '}';
    return out;
}

void RateWindow::sample(std::uint64_t total, std::int64_t nowMs)
{
    samples_.emplace_back(nowMs, total);
    while (samples_.size() > 1 && nowMs - samples_.front().first > static_cast<std::int64_t>(Seconds) * 1000)
        samples_.pop_front();
}

double RateWindow::rate() const
{
    if (samples_.size() < 2)
        return 0;
    const auto& [t0, n0] = samples_.front();
    const auto& [t1, n1] = samples_.back();
    if (t1 <= t0)
        return 0;
    return static_cast<double>(n1 - n0) * 1000.0 / static_cast<double>(t1 - t0);
}

std::string BrowserFeed::take(const LogRing& ring)
{
    const std::uint64_t last = ring.last();
    if (last <= sentUpTo_)
        return {};
    std::string out;
    const std::uint64_t from = std::max(sentUpTo_ + 1, ring.first());
    if (last - from + 1 > MaxBehind || from > sentUpTo_ + 1) {
        // Too far behind: it goes on with the newest lines at once.
        const std::uint64_t resume = last - std::min<std::uint64_t>(MaxBatch, last - from + 1);
        out = "{\"type\":\"skipped\",\"count\":";
        appendNumber(out, resume - sentUpTo_);
        out += "},";
        sentUpTo_ = resume;
    }
    out += "{\"type\":\"log\",\"lines\":[";
    sentUpTo_ = ring.appendJson(out, sentUpTo_, MaxBatch);
    out += "]}";
    return out;
}

std::size_t countFormat(const Hub& hub, bool neu)
{
    return neu ? hub.clientsNew().size() : hub.clientsOld().size();
}

namespace {

void appendWatch(std::string& out, const DuplicateHubWatch& w)
{
    out += "\"watch\":{";
    field(out, "hubs", w.repliesLastCycle(), false);
    out += ",\"addresses\":[";
    for (std::size_t i = 0; i < w.answeredLastCycle().size(); ++i) {
        if (i)
            out += ',';
        appendJsonString(out, w.answeredLastCycle()[i]);
    }
    out += "]}";
}

}  // namespace

std::string statusJson(const Hub& hub, const DuplicateHubWatch& watch, const StatusInfo& info)
{
    const HubCounters& c = hub.counters();
    std::string out = "{";
    fieldText(out, "version", info.version, false);
    if (!info.role.empty())
        fieldText(out, "role", info.role);
    out += ",\"started\":\"" + isoTime(info.startedMs) + '"';
    field(out, "uptime_s", static_cast<std::uint64_t>(std::max<std::int64_t>(0, info.nowMs - info.startedMs) / 1000));
    out += ",\"clients\":{";
    field(out, "old", countFormat(hub, false), false);
    field(out, "new", countFormat(hub, true));
    out += "},";
    appendWatch(out, watch);
    field(out, "telegrams_in", c.telegramsIn);
    field(out, "deliveries_out", c.deliveriesOut);
    field(out, "bytes_in", c.bytesIn);
    field(out, "bytes_out", c.bytesOut);
    field(out, "slow_consumer_cuts", c.slowConsumerCuts);
    out += ",\"rate_in\":" + rateText(info.rateIn);
    field(out, "log_lines", info.logLines);
    out += '}';
    return out;
}

std::string clientsJson(const Hub& hub)
{
    std::string out = "[";
    bool firstRow = true;
    for (const ClientRow& row : hub.rows()) {
        const TInternerClient* c = hub.client(row.client);
        if (!c)
            continue;
        if (!firstRow)
            out += ',';
        firstRow = false;
        out += '{';
        fieldText(out, "address", c->peerAddr, false);
        field(out, "port", c->peerPort);
        fieldText(out, "format", c->IstNeu ? "new" : "old");
        fieldText(out, "short_name", c->Kuerzel);
        fieldText(out, "long_name", c->LangName);
        out += ",\"connected_since\":\"" + isoTime(c->VerbundenSeit) + '"';
        fieldText(out, "line_end", ZeilenEndeText(c->ZeilenEndeAnzeige));
        field(out, "telegrams_in", c->counters.telegramsIn);
        field(out, "telegrams_out", c->counters.telegramsOut);
        field(out, "bytes_in", c->counters.bytesIn);
        field(out, "bytes_out", c->counters.bytesOut);
        field(out, "queued_bytes", c->queue.size());
        out += '}';
    }
    out += ']';
    return out;
}

std::string clientsShape(const Hub& hub)
{
    std::string out;
    for (const ClientRow& row : hub.rows()) {
        const TInternerClient* c = hub.client(row.client);
        if (!c)
            continue;
        out += std::to_string(row.client) + '\x01' + c->Kuerzel + '\x01' + c->LangName + '\x01' +
               c->ZeilenEndeAnzeige + '\x02';
    }
    return out;
}

std::string metricsText(const Hub& hub, const DuplicateHubWatch& watch, const StatusInfo& info)
{
    const HubCounters& c = hub.counters();
    std::string out;
    auto metric = [&out](const char* name, const char* type, const char* help, const std::string& samples) {
        out += std::string("# HELP velmaro_") + name + ' ' + help + "\n# TYPE velmaro_" + name + ' ' + type + '\n' +
               samples;
    };
    // A metric with one sample and no labels: its name is written once.
    auto single = [&metric](const char* name, const char* type, const char* help, const std::string& value) {
        metric(name, type, help, std::string("velmaro_") + name + ' ' + value + '\n');
    };
    metric("build_info", "gauge", "The hub's version.",
           "velmaro_build_info{version=\"" + info.version + "\"} 1\n");
    metric("clients", "gauge", "Connected clients by telegram format.",
           "velmaro_clients{format=\"old\"} " + std::to_string(countFormat(hub, false)) +
               "\nvelmaro_clients{format=\"new\"} " + std::to_string(countFormat(hub, true)) + '\n');
    single("telegrams_in_total", "counter", "ZLV and clock telegrams received from clients.",
           std::to_string(c.telegramsIn));
    metric("lines_in_total", "counter", "Other lines received from clients, by key.",
           "velmaro_lines_in_total{key=\"ID\"} " + std::to_string(c.idLinesIn) +
               "\nvelmaro_lines_in_total{key=\"PING\"} " + std::to_string(c.pingLinesIn) +
               "\nvelmaro_lines_in_total{key=\"other\"} " + std::to_string(c.otherLinesIn) + '\n');
    single("deliveries_out_total", "counter", "Telegrams queued for receivers, one per receiver.",
           std::to_string(c.deliveriesOut));
    metric("lines_out_total", "counter", "Answers queued for clients, by key.",
           "velmaro_lines_out_total{key=\"PONG\"} " + std::to_string(c.pongLinesOut) + '\n');
    single("bytes_in_total", "counter", "Bytes received from clients.",
           std::to_string(c.bytesIn));
    single("bytes_out_total", "counter", "Bytes written to clients.",
           std::to_string(c.bytesOut));
    single("slow_consumer_cuts_total", "counter", "Receivers cut off for not reading.",
           std::to_string(c.slowConsumerCuts));
    single("log_lines_total", "counter", "Protocol log lines written.",
           std::to_string(info.logLines));
    single("console_browsers", "gauge", "Browsers on the live console.",
           std::to_string(info.browsers));
    single("console_browsers_dropped_total", "counter", "Browsers dropped for not reading.",
           std::to_string(info.browsersDropped));
    single("watch_hubs", "gauge", "Hubs that answered the last watch cycle.",
           std::to_string(watch.repliesLastCycle()));
    single("rate_in", "gauge", "Telegrams per second received over the last 10 s.",
           rateText(info.rateIn));
    single("uptime_seconds", "gauge", "Seconds since the hub started.",
           std::to_string(std::max<std::int64_t>(0, info.nowMs - info.startedMs) / 1000));
    return out;
}

}  // namespace velmaro::console
