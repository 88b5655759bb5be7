// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/console/ConsoleData.h"

#include "Velmaro/core/LogText.h"
#include "telegram/Cp1252.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

namespace velmaro::console {

namespace {

// Stores the hub's log lines and turns them, the hub's state and its alarms into the JSON and
// metrics text the console serves. Lines cross from the bus thread in HandOver's batches, are kept
// as code page bytes in LogRing, and become UTF-8 JSON only when logJson() or BrowserFeed reads a
// range of them. For the hub itself snapshot() gathers the values once, and the status, client,
// connection and metrics functions work from that. IdleWatch, AlarmWatch and the rate classes
// compare each new sample with what they kept from earlier ones, so they need their calls in order
// of time. HandOver's offer() and take() lock a mutex; the other classes leave it to their caller
// not to use one object from two threads at once.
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
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code is not looked at.
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, n);
    out.append(b, r.ptr);
}

// `name` goes out unescaped, so it must hold no quote or backslash. The first field of an object
// passes `comma` as false.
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

}  // namespace

std::string decimal(std::uint64_t n)
{
    std::string out;
    appendNumber(out, n);
    return out;
}

std::string oneDecimal(double x)
{
    // JSON has no way to write infinity or NaN, so both become 0.
    if (!std::isfinite(x))
        x = 0;
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, x, std::chars_format::fixed, 1);
    // A number too long for the buffer gives "0.0" instead of a cut-off text. Otherwise 3.14159
    // gives "3.1", with a point whatever the locale.
    return r.ec == std::errc() ? std::string(b, r.ptr) : std::string("0.0");
}

void appendJsonString(std::string& out, std::string_view bytes)
{
    out += '"';
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b == 0x7F) {
            static constexpr char Hex[] = "0123456789abcdef";
            const char e[6] = {'\\', 'u', '0', '0', Hex[b >> 4], Hex[b & 15]};
            out.append(e, sizeof e);
        } else {
            // The bytes are code page 1252, not UTF-8: 0xE4 is U+00E4 and goes out as the two
            // bytes C3 A4. Copied as it is, it would make the JSON invalid.
            appendUtf8(out, telegram::cp1252::character(b));
        }
    }
    out += '"';
}

std::string utf8(std::string_view bytes)
{
    std::string out;
    // Only a lower bound: a byte can become up to three, as 0x80, the euro sign, becomes E2 82 AC.
    // Nothing is escaped here; where the text goes into a Json value, the library does that when
    // it writes.
    out.reserve(bytes.size());
    for (const char ch : bytes)
        appendUtf8(out, telegram::cp1252::character(static_cast<unsigned char>(ch)));
    return out;
}

std::string isoTime(std::int64_t ms)
{
    // One per thread, so threads can format times side by side without a lock.
    thread_local LocalTimestamps stamps;
    return std::string(stamps.at(ms));
}

char foldByte(char ch)
{
    const auto b = static_cast<unsigned char>(ch);
    // In these two ranges the small letter lies 0x20 above the capital, so 0xC4 becomes 0xE4. 0xD7
    // is the multiplication sign, which has no small form.
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
        return static_cast<char>(b + 0x20);
    // Capitals of the code page outside the regular ranges: three have their small letter 0x10
    // higher, the last one 0x60 higher.
    switch (b) {
    case 0x8A:
        return static_cast<char>(0x9A);  // S caron
    case 0x8C:
        return static_cast<char>(0x9C);  // OE
    case 0x8E:
        return static_cast<char>(0x9E);  // Z caron
    case 0x9F:
        return static_cast<char>(0xFF);  // Y diaeresis
    default:
        return ch;
    }
}

std::string folded(std::string_view bytes)
{
    std::string out(bytes);
    for (char& c : out)
        c = foldByte(c);
    return out;
}

std::string cp1252(std::string_view u)
{
    std::string out;
    for (std::size_t i = 0; i < u.size();) {
        const auto b = static_cast<unsigned char>(u[i]);
        char32_t c = 0;
        std::size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < u.size()) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(u[i + 1]) & 0x3Fu);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < u.size()) {
            // Example: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign, which is byte
            // 0x80 in the code page.
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(u[i + 1]) & 0x3Fu) << 6)
                | (static_cast<unsigned char>(u[i + 2]) & 0x3Fu);
            n = 3;
        } else {
            c = 0x110000;  // four bytes or broken: not in the code page
            // A four-byte character is stepped over as a whole and leaves one mark; a stray or
            // cut-off byte is stepped over alone and leaves one too.
            n = (b & 0xF8) == 0xF0 ? 4 : 1;
        }
        const int byte = c < 0x10000 ? telegram::cp1252::byteOf(static_cast<char16_t>(c)) : -1;
        // A character the code page lacks leaves the byte 0x01 in its place, so the text on its
        // two sides does not run together.
        out += byte < 0 ? '\x01' : static_cast<char>(byte);
        // A four-byte lead near the end may claim more bytes than are left; the step is cut so
        // that it ends exactly at the end of the text.
        i += std::min(n, u.size() - i);
    }
    return out;
}

namespace {

// `needle` (folded) in `line`, compared folded, starting at or after `from`;
// npos when not.
std::size_t findFolded(std::string_view line, std::string_view needle, std::size_t from = 0)
{
    if (needle.empty())
        return from <= line.size() ? from : std::string_view::npos;
    if (needle.size() > line.size())
        return std::string_view::npos;
    // Only the line is folded while comparing, so `needle` must come folded: one with a capital
    // letter would match nothing.
    for (std::size_t i = from; i + needle.size() <= line.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && foldByte(line[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `line` is one of client `key`'s own lines: a telegram it sent, or
// its connect or disconnect.
bool ownLine(std::string_view line, std::string_view key)
{
    if (key.empty())
        return false;
    // The bar must follow the key directly; otherwise a client whose port is 12 would also claim
    // the lines of one at the same address whose port is 123.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '|')
        return true;
    for (const std::string_view lead :
         {std::string_view("Verbinde mit Client "), std::string_view("Trenne von Client ")}) {
        if (line.substr(0, lead.size()) != lead)
            continue;
        const std::string_view rest = line.substr(lead.size());
        // In connect and disconnect lines the key ends the line or is followed by a comma, which
        // again keeps a longer port from matching.
        if (rest.substr(0, key.size()) == key && (rest.size() == key.size() || rest[key.size()] == ','))
            return true;
    }
    return false;
}

// Field `index` (0-based) of a telegram line "Key|LangName|Kuerzel|T", folded
// against `name`.
bool nameField(std::string_view line, std::size_t index, std::string_view name)
{
    // Steps over `index` bars. In "K|Lang|Ku|T" index 2 moves the start to 2 and then to 7, and
    // the field up to the next bar is "Ku". A field with no bar after it does not count.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = line.find('|', start);
        if (start == std::string_view::npos)
            return false;
        ++start;
    }
    const std::size_t end = line.find('|', start);
    if (end == std::string_view::npos)
        return false;
    const std::string_view f = line.substr(start, end - start);
    // With equal lengths a match can only be at 0, so this is equality without regard to case, not
    // a search within the field.
    return f.size() == name.size() && findFolded(f, name) == 0;
}

}  // namespace

// Each criterion that is set must hold, and unset ones are passed over. `text` and `clientName`
// must be folded beforehand; address, train and client keys are compared byte for byte.
bool LogFilter::matches(std::string_view line) const
{
    if (!text.empty() && findFolded(line, text) == std::string_view::npos)
        return false;
    if (!address.empty() && line.find(address) == std::string_view::npos)
        return false;
    if (!train.empty()) {
        bool found = false;
        // A number must not start inside a longer one: 123 is not found in "4123". Digits may
        // follow, so it is found in "1234". After a refused place the search goes on one byte
        // further.
        for (std::size_t at = line.find(train); at != std::string_view::npos && !found; at = line.find(train, at + 1))
            found = at == 0 || !isDigit(line[at - 1]);
        if (!found)
            return false;
    }
    if (byClient) {
        // A line belongs to the client if it is one of its connections' own lines or, failing
        // that, carries its name in the second or third field. With neither keys nor a name given,
        // no line passes.
        bool own =
            std::any_of(clientKeys.begin(), clientKeys.end(), [&](const std::string& k) { return ownLine(line, k); });
        if (!own && !clientName.empty())
            own = nameField(line, 1, clientName) || nameField(line, 2, clientName);
        if (!own)
            return false;
    }
    return true;
}

void Batch::clear()
{
    bytes.clear();
    lines.clear();
    skippedBefore = 0;
    published.reset();
}

// Line numbers start at 1, so the first line goes to slot 1, or to slot 0 when there is just one.
// The byte store holds at least MaxLine, so one line cannot write over its own start.
LogRing::LogRing(std::size_t capacity, std::size_t bytes)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      byteSize_(std::max(bytes, MaxLine)),
      // Not zeroed: a slot or byte is read only after it was written, and
      // pages nobody wrote cost no memory.
      entries_(std::make_unique_for_overwrite<Entry[]>(capacity_)),
      bytes_(std::make_unique_for_overwrite<char[]>(byteSize_)),
      nextSlot_(1 % capacity_),
      firstSlot_(nextSlot_)
{
    // Line `seq` lies in slot seq % capacity.
}

namespace {

// Out of line on purpose: knowing a line's bound, the compiler would inline
// the copy as a string instruction that costs more for log-sized lines than
// the library's memcpy.
[[gnu::noipa]] void copyBytes(char* to, const char* from, std::size_t n) { std::memcpy(to, from, n); }

}  // namespace

void LogRing::add(std::string_view line, std::int64_t timeMs)
{
    // Called for every line the hub logs: no division, no allocation.
    line = line.substr(0, MaxLine);
    const std::size_t size = byteSize_;
    // `at_` is below `size`, and a line that reaches the end goes on at the front. With 100 bytes
    // and `at_` at 95, a line of 8 puts 5 bytes at the end and 3 at the front, and `at_` becomes
    // 3.
    const std::size_t head = std::min(line.size(), size - at_);
    copyBytes(bytes_.get() + at_, line.data(), head);
    if (head < line.size())
        copyBytes(bytes_.get(), line.data() + head, line.size() - head);
    at_ += line.size();
    // One subtraction is enough, because a line is no longer than the store.
    if (at_ >= size)
        at_ -= size;
    // The offset counts all bytes ever written, not the place in the store. So it can be compared
    // with `written_` to tell whether the line is still whole, and its remainder by the size gives
    // the place.
    entries_[nextSlot_] = {written_, static_cast<std::uint32_t>(line.size()), timeMs};
    written_ += line.size();
    ++next_;
    if (++nextSlot_ == capacity_)
        nextSlot_ = 0;
    // In a full ring the slot just filled belonged to the oldest line. That line must go before
    // the loop below reads `firstSlot_`, or the new entry would be taken for the oldest.
    if (next_ - first_ > capacity_)
        dropFirst();
    // Lines whose bytes have been written over are gone too.
    while (first_ < next_ && entries_[firstSlot_].offset + size < written_)
        dropFirst();
}

void LogRing::skip(std::uint64_t count)
{
    if (count == 0)
        return;
    // Rare (the console fell far behind): the divisions do not matter here.
    next_ += count;
    // Numbers in the ring have no gaps, so the lines held so far are given up too and the ring is
    // empty. A reader notices because first() has moved past the line it expected next.
    first_ = next_;
    nextSlot_ = static_cast<std::size_t>(next_ % capacity_);
    firstSlot_ = nextSlot_;
}

void LogRing::add(const Batch& batch)
{
    // The lines counted here were dropped before the batch's first line, so their numbers must be
    // used up first.
    skip(batch.skippedBefore);
    // A batch stores lengths, not positions: after lines of 5 and 3 bytes the third one starts at
    // 8.
    std::size_t at = 0;
    for (const Batch::Line& l : batch.lines) {
        add(std::string_view(batch.bytes).substr(at, l.length), l.timeMs);
        at += l.length;
    }
}

void LogRing::dropFirst()
{
    // Number and slot move together, which keeps `firstSlot_` equal to `first_ % capacity_`
    // without a division.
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

// One walk for both: `wanted` is a predicate the compiler sees through, so
// the unfiltered page pays nothing for it.
template <typename Wanted>
std::uint64_t LogRing::walkJson(std::string& out, std::uint64_t after, std::size_t limit, std::size_t maxBytes,
                                Wanted wanted) const
{
    // Past the newest line there is nothing, whatever `after` is (no wrap to the oldest).
    if (after >= last())
        return std::max(after, first() - 1);
    // Lines after `after` that the ring no longer holds are passed over. The return above has
    // ruled out the largest value, so adding 1 cannot wrap.
    std::uint64_t seq = std::max(after + 1, first());
    std::uint64_t done = seq - 1;
    std::string wrapped;
    const std::size_t size = byteSize_;
    const std::size_t start = out.size();
    std::size_t n = 0;
    // `limit` counts only the lines written, not those filtered out. `maxBytes` is tested before
    // each line and counts from where this call began, so the last line may reach past it.
    for (; seq < next_ && n < limit && out.size() - start < maxBytes; ++seq) {
        const Entry& e = entries_[seq % capacity_];
        const std::size_t at = static_cast<std::size_t>(e.offset % size);
        std::string_view text(bytes_.get() + at, std::min<std::size_t>(e.length, size - at));
        // A line that wraps is joined in `wrapped`. In a store of 100, offset 295 with length 8
        // starts at 95: 5 bytes come from the end and 3 from the front. `text` then points into
        // `wrapped`, which holds until the next such line.
        if (text.size() < e.length) {
            wrapped.assign(text);
            wrapped.append(bytes_.get(), e.length - text.size());
            text = wrapped;
        }
        // Noted before the filter is asked: a rejected line is done as well. Otherwise a caller
        // that goes on from the returned number would go through the same unwanted lines again.
        done = seq;
        if (!wanted(text))
            continue;
        if (n++ > 0)
            out += ',';
        appendLineJson(out, seq, e.timeMs, text);
    }
    return done;
}

std::uint64_t LogRing::appendJson(std::string& out, std::uint64_t after, std::size_t limit, std::size_t maxBytes,
                                  const LogFilter* filter) const
{
    if (!filter)
        return walkJson(out, after, limit, maxBytes, [](std::string_view) { return true; });
    return walkJson(out, after, limit, maxBytes, [filter](std::string_view text) { return filter->matches(text); });
}

[[gnu::noipa]] void HandOver::appendBytes(std::string& to, std::string_view a, std::string_view b)
{
    to.append(a.data(), a.size());
    to.append(b.data(), b.size());
}

bool HandOver::offer()
{
    if (pending_.empty())
        return true;
    // Only tries the lock, so the bus thread does not wait for the console. False means that the
    // console holds it or has not fetched the last batch; the lines then stay in `pending_` for a
    // later offer.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !ready_.empty())
        return false;
    // `ready_` is empty here, so the swap hands the lines over without copying them and leaves an
    // empty batch to gather into.
    std::swap(pending_, ready_);
    return true;
}

void HandOver::take(Batch& into)
{
    // Emptied before the swap, because this batch becomes the new `ready_`: offer() succeeds again
    // only when that is empty. Doing it before the lock keeps the time under the lock short.
    into.clear();
    std::lock_guard lock(mutex_);
    std::swap(into, ready_);
}

void HandOver::dropPending()
{
    // Added to the count, not set, as lines may have been dropped before in the same batch.
    // LogRing::add() later skips as many numbers, so readers can tell that lines are missing.
    pending_.skippedBefore += pending_.lines.size();
    pending_.bytes.clear();
    pending_.lines.clear();
}

std::string logJson(const LogRing& ring, std::uint64_t after, std::size_t limit, const LogFilter* filter)
{
    std::string out = "{\"lines\":[";
    // The 64 bytes kept back cover the text around the lines: 10 bytes before them and at most 30
    // after. `next` is the value to pass as `after` for the following page.
    const std::uint64_t next = ring.appendJson(out, after, limit, MaxLogPage - 64, filter);
    out += "],\"next\":";
    appendNumber(out, next);
    out += '}';
    return out;
}

void RateHistory::sample(std::uint64_t total, std::int64_t nowMs)
{
    // The first sample only sets the starting point, for which a `lastMs_` of 0 stands. If the
    // clock stood still or went back, no rate is added, but the starting point still moves.
    if (lastMs_ != 0 && nowMs > lastMs_) {
        // A total below the last one counts as no growth; the unsigned subtraction would give a
        // huge number. Otherwise 250 more in 500 ms make a rate of 500 per second.
        const std::uint64_t n = total >= lastTotal_ ? total - lastTotal_ : 0;
        rates_.push_back(static_cast<double>(n) * 1000.0 / static_cast<double>(nowMs - lastMs_));
        while (rates_.size() > Seconds)
            rates_.pop_front();
    }
    lastTotal_ = total;
    lastMs_ = nowMs;
}

std::string RateHistory::json() const
{
    // The interval is written as a fixed 1, so it is true only if sample() is called about once a
    // second. The newest rate comes last, and "last" is empty before the first sample.
    std::string out = "{\"interval_s\":1,\"last\":\"";
    out += lastMs_ ? isoTime(lastMs_) : std::string();
    out += "\",\"rates\":[";
    bool first = true;
    for (const double r : rates_) {
        if (!first)
            out += ',';
        first = false;
        out += oneDecimal(r);
    }
    out += "]}";
    return out;
}

void RateWindow::sample(std::uint64_t total, std::int64_t nowMs)
{
    samples_.emplace_back(nowMs, total);
    // The newest sample stays whatever its age. After a long pause it is the only one left, and
    // rate() gives 0 until the next arrives.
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
    // The difference is unsigned, so the totals passed to sample() must not fall. With 100 at 2000
    // ms and 400 at 5000 ms the rate is 300 in 3 s, that is 100.
    return static_cast<double>(n1 - n0) * 1000.0 / static_cast<double>(t1 - t0);
}

std::string BrowserFeed::take(const LogRing& ring)
{
    const std::uint64_t last = ring.last();
    if (last <= sentUpTo_)
        return {};
    std::string out;
    // The first line still to be had. It lies past `sentUpTo_ + 1` when the ring has dropped lines
    // this browser has not been sent.
    const std::uint64_t from = std::max(sentUpTo_ + 1, ring.first());
    if (last - from + 1 > MaxBehind || from > sentUpTo_ + 1) {
        // Too far behind: it goes on with the newest lines at once.
        const std::uint64_t resume = last - std::min<std::uint64_t>(MaxBatch, last - from + 1);
        // With 1000 as the last line, 150 sent and a batch of 100, `resume` is 900: 750 lines are
        // reported as skipped and 901 to 1000 follow. The two objects are joined by a comma, so
        // the result is valid JSON only inside an array.
        out = "{\"type\":\"skipped\",\"count\":";
        appendNumber(out, resume - sentUpTo_);
        out += "},";
        sentUpTo_ = resume;
    }
    out += "{\"type\":\"log\",\"lines\":[";
    // Moves on only as far as lines were written; what did not fit into this batch comes with the
    // next call.
    sentUpTo_ = ring.appendJson(out, sentUpTo_, MaxBatch, MaxBatchBytes);
    out += "]}";
    return out;
}

HubSnapshot snapshot(const Hub& hub, const DuplicateHubWatch& watch)
{
    // Reads the hub without a lock, so it belongs on the bus thread, where the hub changes.
    HubSnapshot s;
    s.counters = hub.counters();
    s.clientsOld = hub.clientsOld().size();
    s.clientsNew = hub.clientsNew().size();
    s.watchHubs = watch.repliesLastCycle();
    s.watchAddresses = watch.answeredLastCycle();
    s.clients.reserve(hub.rows().size());
    for (const ClientRow& row : hub.rows()) {
        // A row whose client cannot be found is left out, so the list can be shorter than the
        // hub's rows.
        const TInternerClient* c = hub.client(row.client);
        if (!c)
            continue;
        // The values are matched to the members of ClientInfo by position alone, so a change of
        // order there has to be made here too.
        s.clients.push_back({c->id, c->peerAddr, c->peerPort, c->IstNeu, c->Kuerzel, c->LangName, c->VerbundenSeit,
                             c->ZeilenEndeAnzeige, c->counters, c->queue.size()});
    }
    return s;
}

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& j)
{
    // Every text in it went through utf8(): nothing to replace, but never a throw.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One decimal, as a number: the rate shows as the window shows it.
double rounded(double x) { return std::isfinite(x) ? std::round(x * 10) / 10 : 0.0; }

Json statusObject(const HubSnapshot& hub, const StatusInfo& info)
{
    const HubCounters& c = hub.counters;
    // This Json type keeps its fields in the order they are set, so the order of the lines below
    // is the order in the output.
    Json j;
    j["version"] = utf8(info.version);
    if (!info.role.empty())
        j["role"] = utf8(info.role);
    j["started"] = isoTime(info.startedMs);
    // If the clock was set back past the start, the difference is negative and is shown as 0. Cast
    // to unsigned, it would be huge.
    j["uptime_s"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, info.nowMs - info.startedMs) / 1000);
    // The live stream's browsers, so a page refused for their number can say so.
    j["browsers"] = info.browsers;
    if (info.maxBrowsers)
        j["max_browsers"] = info.maxBrowsers;
    j["clients"] = {{"old", hub.clientsOld}, {"new", hub.clientsNew}};
    Json addresses = Json::array();
    for (const std::string& a : hub.watchAddresses)
        addresses.push_back(utf8(a));
    j["watch"] = {{"hubs", hub.watchHubs}, {"addresses", std::move(addresses)}};
    j["telegrams_in"] = c.telegramsIn;
    j["deliveries_out"] = c.deliveriesOut;
    j["bytes_in"] = c.bytesIn;
    j["bytes_out"] = c.bytesOut;
    j["slow_consumer_cuts"] = c.slowConsumerCuts;
    j["rate_in"] = rounded(info.rateIn);
    j["log_lines"] = info.logLines;
    return j;
}

}  // namespace

std::string statusJson(const HubSnapshot& hub, const StatusInfo& info) { return dump(statusObject(hub, info)); }

std::string statusMessage(const HubSnapshot& hub, const StatusInfo& info)
{
    // Set first, so "type" leads the message; update() then adds the status fields after it.
    Json j = {{"type", "status"}};
    j.update(statusObject(hub, info));
    return dump(j);
}

void IdleWatch::update(const HubSnapshot& hub, std::int64_t nowMs)
{
    ++round_;
    for (const ClientInfo& c : hub.clients) {
        auto [it, added] = seen_.try_emplace(c.id, Seen{c.counters.telegramsIn, 0, round_});
        // A client first seen without telegrams has been idle since it connected. One that has
        // sent some already is counted from now, as the time of its last telegram is not known.
        // After that, any change of the count sets the time anew.
        Seen& s = it->second;
        if (added)
            s.lastMs = c.counters.telegramsIn == 0 ? c.connectedSinceMs : nowMs;
        else if (s.telegrams != c.counters.telegramsIn)
            s.lastMs = nowMs;
        s.telegrams = c.counters.telegramsIn;
        // Marks the client as present in this round. Each listed client now has an entry, so more
        // entries than clients means that some have left, and those still carry an older round.
        s.round = round_;
    }
    // Those gone from the list are forgotten.
    if (seen_.size() > hub.clients.size())
        std::erase_if(seen_, [this](const auto& e) { return e.second.round != round_; });
}

std::int64_t IdleWatch::idleMs(const ClientInfo& c, std::int64_t nowMs) const
{
    const auto it = seen_.find(c.id);
    // A client not yet seen by update() counts as not idle, and a clock set back gives 0 instead
    // of a negative time.
    return it == seen_.end() ? 0 : std::max<std::int64_t>(0, nowMs - it->second.lastMs);
}

std::string clientsJson(const HubSnapshot& hub, const IdleWatch* idle, std::int64_t nowMs)
{
    Json list = Json::array();
    for (const ClientInfo& c : hub.clients) {
        Json j;
        j["address"] = utf8(c.address);
        j["port"] = c.port;
        j["format"] = c.neu ? "new" : "old";
        j["short_name"] = utf8(c.shortName);
        j["long_name"] = utf8(c.longName);
        j["connected_since"] = isoTime(c.connectedSinceMs);
        j["line_end"] = utf8(ZeilenEndeText(c.lineEnd));
        j["telegrams_in"] = c.counters.telegramsIn;
        j["telegrams_out"] = c.counters.telegramsOut;
        j["bytes_in"] = c.counters.bytesIn;
        j["bytes_out"] = c.counters.bytesOut;
        j["queued_bytes"] = c.queuedBytes;
        // Without an IdleWatch the field is missing, not 0, which would read as a client that has
        // just sent. 12345 ms are shown as 12.3.
        if (idle)
            j["idle_s"] = rounded(static_cast<double>(idle->idleMs(c, nowMs)) / 1000.0);
        list.push_back(std::move(j));
    }
    return dump(list);
}

namespace {

// Shared by the open and the closed list. `untilMs` is the present time for an open connection and
// its end for a closed one, so the duration of an open one grows from call to call.
Json connectionObject(const std::string& address, std::uint16_t port, bool neu, const std::string& shortName,
                      const std::string& longName, std::int64_t connectedMs, std::int64_t untilMs,
                      const ClientCounters& counters)
{
    Json j;
    j["address"] = utf8(address);
    j["port"] = port;
    // Address and port in the form that parsePeer() takes apart again.
    j["key"] = utf8(address + ':' + std::to_string(port));
    j["format"] = neu ? "new" : "old";
    j["short_name"] = utf8(shortName);
    j["long_name"] = utf8(longName);
    j["connected"] = isoTime(connectedMs);
    j["duration_s"] = rounded(static_cast<double>(std::max<std::int64_t>(0, untilMs - connectedMs)) / 1000.0);
    j["telegrams_in"] = counters.telegramsIn;
    j["telegrams_out"] = counters.telegramsOut;
    j["bytes_in"] = counters.bytesIn;
    j["bytes_out"] = counters.bytesOut;
    return j;
}

}  // namespace

std::optional<Peer> parsePeer(std::string_view text)
{
    // The last colon, because an IPv6 address has colons of its own.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 64)
        return std::nullopt;
    const std::string_view address = text.substr(0, colon), port = text.substr(colon + 1);
    // Only the characters are checked, not whether they form an address. One that makes no sense
    // is accepted here and then equals no connection's.
    for (char c : address)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':')
            return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The range is checked while the number is still wide: cut to 16 bits, 65537 would pass as
    // port 1. Comparing `end` refuses digits with something after them, such as "80x".
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
        return std::nullopt;
    return Peer{std::string(address), static_cast<std::uint16_t>(value)};
}

std::string openConnectionsJson(const HubSnapshot& hub, std::size_t limit, std::int64_t nowMs, const Peer* peer)
{
    Json list = Json::array();
    // Walks from the back of the list, so `limit` keeps the entries added last. Connections that
    // do not match `peer` do not count towards it.
    for (auto it = hub.clients.rbegin(); it != hub.clients.rend() && list.size() < limit; ++it) {
        const ClientInfo& c = *it;
        if (peer && (c.port != peer->port || c.address != peer->address))
            continue;
        Json j =
            connectionObject(c.address, c.port, c.neu, c.shortName, c.longName, c.connectedSinceMs, nowMs, c.counters);
        j["queued_bytes"] = c.queuedBytes;
        list.push_back(std::move(j));
    }
    Json out;
    out["state"] = "open";
    // All open connections, whatever `peer` and `limit` left out of the list.
    out["total"] = hub.clients.size();
    out["connections"] = std::move(list);
    return dump(out);
}

std::string closedConnectionsJson(const std::vector<ClosedConnection>& closed, std::uint64_t total, std::size_t limit,
                                  const Peer* peer)
{
    Json list = Json::array();
    for (auto it = closed.rbegin(); it != closed.rend() && list.size() < limit; ++it) {
        const ClosedConnection& c = *it;
        if (peer && (c.peerPort != peer->port || c.peerAddr != peer->address))
            continue;
        Json j = connectionObject(c.peerAddr, c.peerPort, c.IstNeu, c.Kuerzel, c.LangName, c.VerbundenSeit, c.closedMs,
                                  c.counters);
        j["closed"] = isoTime(c.closedMs);
        j["reason"] = std::string(endReasonName(c.reason));
        // The field is there for this reason only, so a reader must not expect it with the others.
        if (c.reason == EndReason::SlowConsumer)
            j["cut_at_bytes"] = c.cutAtBytes;
        list.push_back(std::move(j));
    }
    Json out;
    out["state"] = "closed";
    // Passed in by the caller and not taken from `closed`, so it can be higher than the number of
    // entries held.
    out["total"] = total;
    out["connections"] = std::move(list);
    return dump(out);
}

namespace {

std::string ago(std::int64_t ms)
{
    // Whole units, rounded down: 7500 s give "2 h 5 min", 90 s give "1 min". A negative time gives
    // "0 s".
    const std::int64_t s = std::max<std::int64_t>(0, ms / 1000);
    if (s >= 3600)
        return decimal(static_cast<std::uint64_t>(s / 3600)) + " h "
               + decimal(static_cast<std::uint64_t>(s % 3600 / 60)) + " min";
    if (s >= 60)
        return decimal(static_cast<std::uint64_t>(s / 60)) + " min";
    return decimal(static_cast<std::uint64_t>(s)) + " s";
}

}  // namespace

BridgeReports::Result BridgeReports::report(std::string_view body, std::int64_t nowMs, std::string* why)
{
    const auto bad = [why](const char* reason) {
        if (why)
            *why = reason;
        return Result::Bad;
    };
    // Tested before parsing, so a long body costs no more than this comparison.
    if (body.size() > MaxBody)
        return bad("the report is longer than 1024 bytes");
    // The last argument turns exceptions off. Broken JSON gives a discarded value, which is not an
    // object and so is refused by the next test.
    const Json j = Json::parse(body.begin(), body.end(), nullptr, false);
    if (!j.is_object())
        return bad("the report is not a JSON object");
    const auto site = j.find("site");
    const auto dropped = j.find("dropped");
    if (site == j.end() || !site->is_string())
        return bad("site: a name of letters, digits, '-' and '_', at most 64");
    const std::string& name = site->get_ref<const std::string&>();
    const bool nameOk =
        !name.empty() && name.size() <= MaxSiteBytes && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
    if (!nameOk)
        return bad("site: a name of letters, digits, '-' and '_', at most 64");
    // A negative number or one written with a fraction, even 3.0, is not unsigned to the library
    // and is refused. The type is tested before get() reads the value.
    if (dropped == j.end() || !dropped->is_number_unsigned() || dropped->get<std::uint64_t>() > MaxCount)
        return bad("dropped: a whole number from 0 to 9007199254740991");
    const std::uint64_t count = dropped->get<std::uint64_t>();

    // The second begins with the first valid report after the last one ran out. Malformed reports
    // have returned before this and use up nothing.
    if (nowMs - windowMs_ >= 1000) {
        windowMs_ = nowMs;
        inWindow_ = 0;
    }
    if (inWindow_ >= MaxPerSecond)
        return Result::TooMany;
    auto it = std::find_if(sites_.begin(), sites_.end(), [&](const Site& s) { return s.name == name; });
    // `heardMs` stays as it was on refusal. A site that reports too often is therefore taken again
    // MinIntervalMs after its last accepted report, not after its last attempt.
    if (it != sites_.end() && nowMs - it->heardMs < MinIntervalMs)
        return Result::TooSoon;
    ++inWindow_;
    if (it == sites_.end()) {
        // Room for a new site: the ones long silent and quiet go first.
        std::erase_if(sites_, [&](const Site& s) {
            // A silent site whose alarm is still running stays in the list, since the alarm's text
            // is built from it.
            return nowMs - s.heardMs > ForgetMs && (s.grewMs == 0 || nowMs - s.grewMs >= AlarmWatch::RecentMs);
        });
        if (sites_.size() >= MaxSites)
            return Result::TooMany;
        // Starts with a count of 0, so the first report counts in full: a new site that reports 7
        // has grown by 7 and raises the alarm at once.
        sites_.push_back({name, 0, 0, 0, nowMs});
        // Removing and adding entries makes the old iterator invalid, so it is set again.
        it = sites_.end() - 1;
    }
    Site& s = *it;
    // A count below the last one: the bridge started again and counts anew.
    const std::uint64_t grown = count >= s.dropped ? count - s.dropped : count;
    // After a count of 10, a report of 14 has grown by 4 and one of 3 by 3. An unchanged count
    // leaves `grewMs` alone, so the alarm runs out.
    if (grown > 0) {
        if (s.grewMs == 0 || nowMs - s.grewMs >= AlarmWatch::RecentMs)
            s.recent = 0;  // a new alarm
        // Adds up the growth within one alarm; a later alarm starts again from 0. The upper bound
        // keeps the sum from growing without end.
        s.recent = std::min(s.recent + grown, MaxCount);
        s.grewMs = nowMs;
    }
    s.dropped = count;
    s.heardMs = nowMs;
    return Result::Taken;
}

std::vector<const BridgeReports::Site*> BridgeReports::growing(std::int64_t nowMs, std::int64_t recentMs) const
{
    // The pointers lead into `sites_` and hold only until the next report(), which may add or
    // remove entries.
    std::vector<const Site*> out;
    for (const Site& s : sites_)
        if (s.grewMs != 0 && nowMs - s.grewMs < recentMs)
            out.push_back(&s);
    return out;
}

void AlarmWatch::update(const Published& p, std::int64_t nowMs, std::uint64_t archiveDropped,
                        const BridgeReports* bridges)
{
    // For the three counters below, a rise since the last call notes the time, and the alarm lasts
    // for RecentMs after the latest rise. A counter that stands still or falls notes nothing.
    const std::uint64_t cuts = p.hub.counters.slowConsumerCuts;
    if (started_ && cuts > cuts_)
        cutMs_ = nowMs;
    if (started_ && p.logDrops > drops_)
        dropMs_ = nowMs;
    if (started_ && archiveDropped > archiveDrops_)
        archiveDropMs_ = nowMs;
    // A hub that started with them counts them as new.
    if (!started_ && cuts > 0)
        cutMs_ = nowMs;
    if (!started_ && p.logDrops > 0)
        dropMs_ = nowMs;
    if (!started_ && archiveDropped > 0)
        archiveDropMs_ = nowMs;
    // Set only after the tests above, which use it to tell the first call from later ones.
    started_ = true;
    cuts_ = cuts;
    drops_ = p.logDrops;
    archiveDrops_ = archiveDropped;

    // The list is built anew each time, with an entry for each kind whether raised or not, so
    // readers find the same kinds in the same order.
    alarms_.clear();
    Alarm hub{"second_hub", false, {}};
    // One answering hub is normal. From two on, the text names all addresses that answered,
    // without telling which of them is the second.
    if (p.hub.watchHubs > 1) {
        hub.active = true;
        hub.text = "a second hub answers discovery:";
        for (const std::string& a : p.hub.watchAddresses)
            hub.text += ' ' + a;
    }
    alarms_.push_back(std::move(hub));

    // Named clients whose newest end is older than the bound and that are not back.
    Alarm gone{"client_gone", false, {}};
    if (p.closed) {
        std::vector<std::pair<std::string, std::int64_t>> names;  // newest end first
        for (auto it = p.closed->rbegin(); it != p.closed->rend(); ++it) {
            const std::string name = it->LangName.empty() ? it->Kuerzel : it->LangName;
            // The walk starts at the newest end, so the first entry for a name is its latest and
            // older ones are passed over. Connections without any name raise no alarm.
            if (name.empty() || std::any_of(names.begin(), names.end(), [&](const auto& n) { return n.first == name; }))
                continue;
            names.emplace_back(name, it->closedMs);
        }
        for (const auto& entry : names) {
            const std::string& name = entry.first;
            const std::int64_t closedMs = entry.second;
            if (nowMs - closedMs < clientGoneMs_)
                continue;
            const bool back = std::any_of(p.hub.clients.begin(), p.hub.clients.end(), [&](const ClientInfo& c) {
                // Must choose the name as the loop over the closed connections does, long before
                // short, or a client that came back would still count as gone. Address and port
                // play no part, so it may return from elsewhere.
                return (c.longName.empty() ? c.shortName : c.longName) == name;
            });
            if (back)
                continue;
            if (gone.active)
                gone.text += ", ";
            gone.active = true;
            gone.text += name + " gone for " + ago(nowMs - closedMs);
        }
    }
    alarms_.push_back(std::move(gone));

    Alarm cut{"slow_consumer_cut", false, {}};
    // A time of 0 means that no cut has been seen. The other two counter alarms below follow the
    // same pattern.
    if (cutMs_ != 0 && nowMs - cutMs_ < RecentMs) {
        cut.active = true;
        cut.text = "a receiver was cut off as a slow consumer " + ago(nowMs - cutMs_) + " ago (" + decimal(cuts_)
                   + " cuts in all)";
    }
    alarms_.push_back(std::move(cut));

    Alarm drops{"log_drops", false, {}};
    if (dropMs_ != 0 && nowMs - dropMs_ < RecentMs) {
        drops.active = true;
        drops.text =
            "protocol log lines were dropped " + ago(nowMs - dropMs_) + " ago (" + decimal(drops_) + " in all)";
    }
    alarms_.push_back(std::move(drops));

    Alarm archive{"archive_drops", false, {}};
    if (archiveDropMs_ != 0 && nowMs - archiveDropMs_ < RecentMs) {
        archive.active = true;
        archive.text = "the archive dropped telegrams " + ago(nowMs - archiveDropMs_) + " ago ("
                       + decimal(archiveDrops_) + " in all)";
    }
    alarms_.push_back(std::move(archive));

    Alarm bridge{"bridge_drops", false, {}};
    if (bridges) {
        // RecentMs is also the span after which report() starts `recent` from 0, so the number
        // shown belongs to the alarm now running and not to the site's whole count.
        for (const BridgeReports::Site* site : bridges->growing(nowMs, RecentMs)) {
            if (bridge.active)
                bridge.text += ", ";
            bridge.active = true;
            bridge.text += "bridge " + site->name + " dropped " + decimal(site->recent);
        }
    }
    alarms_.push_back(std::move(bridge));
}

std::string AlarmWatch::json() const
{
    Json list = Json::array();
    for (const Alarm& a : alarms_)
        list.push_back({{"kind", a.kind}, {"active", a.active}, {"text", utf8(a.text)}});
    Json out;
    out["alarms"] = std::move(list);
    return dump(out);
}

std::string AlarmWatch::metrics() const
{
    std::string out = "# HELP velmaro_alarm Whether an alarm of the kind is raised.\n# TYPE velmaro_alarm gauge\n";
    // Writes a 0 for kinds that are not raised, so a series does not vanish when its alarm ends.
    // The kind goes into the label unescaped and must hold no quote or backslash.
    for (const Alarm& a : alarms_)
        out += std::string("velmaro_alarm{kind=\"") + a.kind + "\"} " + (a.active ? "1" : "0") + '\n';
    return out;
}

std::size_t AlarmWatch::active() const
{
    return static_cast<std::size_t>(
        std::count_if(alarms_.begin(), alarms_.end(), [](const Alarm& a) { return a.active; }));
}

std::string clientsShape(const HubSnapshot& hub)
{
    // A text that changes when a client comes, goes, or changes its name or line end, so two calls
    // can be compared to see whether the list differs. Counters are left out, as they would change
    // it with each telegram.
    std::string out;
    for (const ClientInfo& c : hub.clients) {
        appendNumber(out, c.id);
        // The separators keep the parts apart: without them the names "ab" and "c" would give the
        // same text as "a" and "bc".
        out += '\x01' + c.shortName + '\x01' + c.longName + '\x01' + c.lineEnd + '\x02';
    }
    return out;
}

std::string metricsText(const HubSnapshot& hub, const StatusInfo& info)
{
    const HubCounters& c = hub.counters;
    std::string out;
    // Takes `name` without the prefix, but `samples` as finished lines with the prefix and a
    // closing line feed. HELP and TYPE are written once per name, however many labelled samples
    // follow.
    auto metric = [&out](const char* name, const char* type, const char* help, const std::string& samples) {
        out += std::string("# HELP velmaro_") + name + ' ' + help + "\n# TYPE velmaro_" + name + ' ' + type + '\n'
               + samples;
    };
    // A metric with one sample and no labels: its name is written once.
    auto single = [&metric](const char* name, const char* type, const char* help, const std::string& value) {
        metric(name, type, help, std::string("velmaro_") + name + ' ' + value + '\n');
    };
    // A label value in the exposition format: backslash, quote and line feed escaped.
    std::string version;
    for (const char ch : utf8(info.version)) {
        if (ch == '\\' || ch == '"')
            version += '\\';
        if (ch == '\n')
            version += "\\n";
        else
            version += ch;
    }
    metric("build_info", "gauge", "The hub's version.", "velmaro_build_info{version=\"" + version + "\"} 1\n");
    // Both formats belong to one metric, so their two sample lines are passed together in one
    // call.
    metric("clients", "gauge", "Connected clients by telegram format.",
           "velmaro_clients{format=\"old\"} " + decimal(hub.clientsOld) + "\nvelmaro_clients{format=\"new\"} "
               + decimal(hub.clientsNew) + '\n');
    single("telegrams_in_total", "counter", "ZLV and clock telegrams received from clients.", decimal(c.telegramsIn));
    metric("lines_in_total", "counter", "Other lines received from clients, by key.",
           "velmaro_lines_in_total{key=\"ID\"} " + decimal(c.idLinesIn) + "\nvelmaro_lines_in_total{key=\"PING\"} "
               + decimal(c.pingLinesIn) + "\nvelmaro_lines_in_total{key=\"other\"} " + decimal(c.otherLinesIn) + '\n');
    single("deliveries_out_total", "counter", "Telegrams queued for receivers, one per receiver.",
           decimal(c.deliveriesOut));
    metric("lines_out_total", "counter", "Answers queued for clients, by key.",
           "velmaro_lines_out_total{key=\"PONG\"} " + decimal(c.pongLinesOut) + '\n');
    single("bytes_in_total", "counter", "Bytes received from clients.", decimal(c.bytesIn));
    single("bytes_out_total", "counter", "Bytes written to clients.", decimal(c.bytesOut));
    single("slow_consumer_cuts_total", "counter", "Receivers cut off for not reading.", decimal(c.slowConsumerCuts));
    single("log_lines_total", "counter", "Protocol log lines written.", decimal(info.logLines));
    single("console_browsers", "gauge", "Browsers on the live console.", decimal(info.browsers));
    single("console_browsers_dropped_total", "counter", "Browsers dropped for not reading.",
           decimal(info.browsersDropped));
    single("watch_hubs", "gauge", "Hubs that answered the last watch cycle.", decimal(hub.watchHubs));
    single("rate_in", "gauge", "Telegrams per second received over the last 10 s.", oneDecimal(info.rateIn));
    // Held at 0 when the clock was set back past the start, as in the status, because the value is
    // cast to unsigned.
    single("uptime_seconds", "gauge", "Seconds since the hub started.",
           decimal(static_cast<std::uint64_t>(std::max<std::int64_t>(0, info.nowMs - info.startedMs) / 1000)));
    return out;
}

}  // namespace velmaro::console
