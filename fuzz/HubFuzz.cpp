// SPDX-License-Identifier: GPL-3.0-or-later
// The hub core driven by a fake socket layer, every receiver's stream, the
// protocol log, the client rows and the names checked against a reference
// model that follows the framing and routing rules one byte at a time.
//
// The input is a script; each step's first byte picks the event (low three
// bits) and the following bytes its arguments:
//   0 accept       format bit, port byte (few ports, so keys repeat)
//   1 data         client, length, bytes
//   2 write        client, how many bytes the socket takes (0 = all)
//   3 end          client (the socket layer releases it in a later step)
//   4 release      client (ended first when it was not)
//   5 send failed  client
//   6 time         minutes and seconds to move the clock on
//   7 write all    every writable client is written out completely
#include "Velmaro/core/Hub.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using telegram::Format;
using velmaro::ClientId;

// Reads the input so that any byte string is a complete script: past the end, byte() gives 0 and
// bytes() gives what is left. The views point into the fuzzer's buffer and are not copies.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size)
        : p_(data),
          end_(data + size)
    {
    }
    bool done() const { return p_ == end_; }
    std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    std::string_view bytes(std::size_t n)
    {
        // A length byte of 200 with 3 bytes left gives a run of 3.
        n = std::min(n, static_cast<std::size_t>(end_ - p_));
        const std::string_view b(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return b;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Time stands still except in advance(), so the model and the hub see the same moment for an
// accept or a release and must log the same duration.
class FixedClock : public velmaro::Clock {
public:
    std::int64_t nowMs() const override { return ms_; }
    void advance(std::int64_t ms) { ms_ += ms; }

private:
    std::int64_t ms_ = 1'700'000'000'000;
};

class Log : public velmaro::LogSink {
public:
    void Protokoll(std::string_view line) override { lines_.emplace_back(line); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// ---- the rules, written plainly ---------------------------------------

std::string fitted(std::string_view s, std::size_t n)  // NormLaenge
{
    // Cut or padded with blanks to exactly n: "AB" with n = 5 becomes "AB" and three blanks.
    std::string r(s.substr(0, n));
    r.resize(n, ' ');
    return r;
}

std::string digits(std::string_view s)  // NormZiffern(s, 2)
{
    std::string r(s.substr(0, 2));
    // Short input is filled from the left, then anything that is not a digit becomes 0: "7" gives
    // "07", "1x" gives "10", empty gives "00".
    r.insert(0, 2 - r.size(), '0');
    for (char& c : r)
        if (c < '0' || c > '9')
            c = '0';
    return r;
}

std::string_view part(std::string_view s, std::size_t from, std::size_t n)
{
    // substr throws when it starts beyond the end, so a field missing from a short telegram is
    // returned as empty instead.
    return from >= s.size() ? std::string_view() : s.substr(from, n);
}

std::string trimmed(std::string_view s)
{
    const auto b = s.find_first_not_of(' ');
    // All blanks or empty: without this return, substr would be asked to start at npos and throw.
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

std::string duration(std::int64_t ms)
{
    // Whole seconds, wrapping after a day: 90,061,000 ms is 90,061 s, less 86,400 leaves 3,661,
    // shown as 01:01:01.
    const std::int64_t s = (ms / 1000) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

struct Client {
    ClientId id = 0;
    bool newFormat = false;
    std::string key;
    std::int64_t since = 0;
    // Three separate states: ended stops input, outputClosed stops output, and released takes the
    // client out of routing and comparison. A failed send sets only outputClosed, so that client's
    // telegrams are still routed to others.
    bool ended = false;
    bool outputClosed = false;
    bool released = false;
    std::string shortName, longName;
    // Framing, byte by byte.
    std::string pending;
    // Counts past the cap: after 300 characters on one line this is 300, while pending holds the
    // first 256.
    std::size_t length = 0;
    // lineEnd is still growing; shownLineEnd is the copy taken when the next telegram begins, and
    // it is the one compared with the hub.
    std::string lineEnd, shownLineEnd;
    std::uint64_t telegramsIn = 0;
    // What the socket layer has written to the peer, and what the peer must
    // get in all: written is always a prefix of expected.
    std::string written;
    std::string expected;
};

// Clients stay in the vector after release and are only marked, so a pointer to one holds until
// the next accept, which may reallocate.
class Model {
public:
    std::vector<Client>& clients() { return clients_; }
    const std::vector<std::string>& rows() const { return rows_; }
    const std::vector<std::string>& logLines() const { return logLines_; }

    void accept(Client c)
    {
        // Clients with the same key share one row. The first of them to be released removes it, so
        // a later release may find none.
        if (std::find(rows_.begin(), rows_.end(), c.key) == rows_.end())
            rows_.push_back(c.key);
        logLines_.push_back("Verbinde mit Client " + c.key);
        clients_.push_back(std::move(c));
    }

    void release(Client& c, std::int64_t now)
    {
        c.released = true;
        if (auto i = std::find(rows_.begin(), rows_.end(), c.key); i != rows_.end())
            rows_.erase(i);
        logLines_.push_back("Trenne von Client " + c.key + ", Dauer: " + duration(now - c.since));
    }

    void data(Client& c, std::string_view bytes)
    {
        // The hub is handed data for an ended client too, and must ignore it just the same.
        if (c.ended || c.released)
            return;
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            if (b == 10 || b == 13) {
                // Only the first line end after text closes a telegram. "AB\r\n" is complete at
                // the CR; the LF finds length 0 and is just added to lineEnd.
                if (c.length > 0) {
                    const std::string t = c.pending;
                    c.pending.clear();
                    c.length = 0;
                    c.lineEnd.assign(1, ch);
                    telegram(c, t);
                } else if (c.lineEnd.size() < telegram::Framer::MaxLineEnds) {
                    c.lineEnd.push_back(ch);
                }
                continue;
            }
            // Other control characters are dropped uncounted: "A\tB" is the telegram "AB", and a
            // line of tabs alone begins none.
            if (b < 32)
                continue;
            if (c.length == 0)
                c.shownLineEnd = c.lineEnd;
            ++c.length;
            if (c.pending.size() < 256)
                c.pending.push_back(ch);
            // An old-format telegram is complete at 20 characters without a line end. With length
            // back at 0, a CR LF that follows is collected as line ends and makes no empty
            // telegram.
            if (!c.newFormat && c.pending.size() == 20) {
                const std::string t = c.pending;
                c.pending.clear();
                c.length = 0;
                c.lineEnd.clear();
                telegram(c, t);
            }
        }
    }

private:
    void send(Client& c, std::string_view bytes)
    {
        if (!c.outputClosed)
            c.expected.append(bytes);
    }

    void names(Client& c, std::string_view shortName, std::string_view longName)
    {
        // The short name is cut to five characters before trimming, so leading blanks use up
        // places: three blanks and "ABCDE" give "AB".
        c.shortName = trimmed(fitted(shortName, 5));
        c.longName = trimmed(longName);
    }

    void telegram(Client& source, const std::string& t)
    {
        ++source.telegramsIn;
        // Counted and logged before the content is looked at, so ignored telegrams appear too, and
        // one that changes the names is logged under the old ones.
        logLines_.push_back(source.key + "|" + source.longName + "|" + source.shortName + "|" + t);
        std::string toNew, toOld;
        if (source.newFormat) {
            const auto colon = t.find(':');
            if (colon == std::string::npos)
                return;
            const std::string_view key = std::string_view(t).substr(0, colon);
            const std::string_view value = std::string_view(t).substr(colon + 1);
            if (key == "ID") {
                // Only the first comma separates: "ID:AB,Alpha,Beta" gives "AB" and "Alpha,Beta".
                // Without a comma the value serves as both names.
                const auto comma = value.find(',');
                if (comma == std::string_view::npos)
                    names(source, value, value);
                else
                    names(source, value.substr(0, comma), value.substr(comma + 1));
                return;
            }
            if (key == "PING") {
                send(source, "PONG:\r\n");
                return;
            }
            if (key == "ZLV") {
                toNew = t;
                toOld = fitted(value, 20);
            } else if (key == "UHR") {
                // Fields are taken by position, whatever stands between them: "UHR:7" becomes
                // 07:00:00.
                const std::string clock =
                    digits(part(value, 0, 2)) + ":" + digits(part(value, 3, 2)) + ":" + digits(part(value, 6, 2));
                toNew = "UHR:" + clock;
                // 4 + 8 + 8 characters, the full 20 of an old-format telegram.
                toOld = "9991" + clock + "        ";
            } else {
                return;
            }
        } else {
            // Padded first, so the fixed columns below exist even in a telegram cut short by a
            // line end.
            const std::string body = fitted(t, 20);
            const std::string_view type = part(t, 2, 2);
            if (t.size() >= 4 && type == "92") {
                // The name starts at column 6: "0092", two blanks and "Zentrale" give "Zentr" and
                // "Zentrale".
                names(source, body.substr(6, 14), body.substr(6, 14));
                return;
            }
            if (t.size() >= 4 && type == "91") {
                // "999112:34:56" has its fields at 4, 7 and 10 and becomes "UHR:12:34:56" for
                // new-format clients; old ones get the padded body.
                toNew = "UHR:" + digits(part(body, 4, 2)) + ":" + digits(part(body, 7, 2)) + ":"
                        + digits(part(body, 10, 2));
                toOld = body;
            } else {
                toNew = "ZLV:" + body;
                toOld = body;
            }
        }
        // The source gets no echo. An ended client that is not yet released is still visited, but
        // send() adds nothing for it.
        for (Client& c : clients_)
            if (!c.released && &c != &source)
                send(c, (c.newFormat ? toNew : toOld) + "\r\n");
    }

    std::vector<Client> clients_;
    std::vector<std::string> rows_;
    std::vector<std::string> logLines_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return 0;
    Log log;
    FixedClock clock;
    velmaro::Hub hub(log, clock);
    Model model;
    std::set<ClientId> writable;  // announced by the hub and not yet written out
    std::vector<ClientId> taken;
    std::size_t checkedLines = 0;

    // Maps a byte onto the clients not yet released: 7 with three of them picks index 1. Null when
    // there are none, and the step then does nothing.
    const auto pick = [&](std::uint8_t b) -> Client* {
        std::vector<Client*> live;
        for (Client& c : model.clients())
            if (!c.released)
                live.push_back(&c);
        return live.empty() ? nullptr : live[b % live.size()];
    };
    const auto write = [&](Client& c, std::size_t most) {
        // A view from the hub, so its bytes are compared and copied before written() reports them
        // as taken.
        const std::string_view w = hub.waiting(c.id);
        const std::size_t n = most == 0 ? w.size() : std::min(most, w.size());
        if (c.expected.compare(c.written.size(), n, w.substr(0, n)) != 0)
            std::abort();
        c.written.append(w.substr(0, n));
        hub.written(c.id, n);
        // After a partial write the client stays writable and needs no new announcement.
        if (hub.waiting(c.id).empty())
            writable.erase(c.id);
    };

    Script s(data, size);
    while (!s.done()) {
        const std::uint8_t step = s.byte();
        switch (step & 7) {
        case 0: {
            // Counts released clients as well, so a script gets 64 accepts in all. Beyond that the
            // port byte is not consumed and is read as the next step.
            if (model.clients().size() >= 64)
                break;
            Client c;
            c.newFormat = (step & 8) != 0;
            const std::uint16_t port = static_cast<std::uint16_t>(5000 + s.byte() % 4);
            c.key = "127.0.0.1:" + std::to_string(port);
            c.since = clock.nowMs();
            c.id = hub.accept(c.newFormat ? Format::New : Format::Old, "127.0.0.1", port);
            model.accept(std::move(c));
            break;
        }
        case 1:
            if (Client* c = pick(s.byte())) {
                const std::string_view bytes = s.bytes(s.byte());
                hub.dataAvailable(c->id, bytes);
                model.data(*c, bytes);
            }
            break;
        case 2:
            if (Client* c = pick(s.byte())) {
                const std::size_t most = s.byte();
                if (writable.count(c->id))
                    write(*c, most);
            }
            break;
        case 3:
        case 5:
            if (Client* c = pick(s.byte())) {
                if ((step & 7) == 3) {
                    hub.ended(c->id);
                    c->ended = true;
                } else {
                    hub.outputFailed(c->id);
                }
                // Whatever was still queued is dropped.
                c->outputClosed = true;
                // Cutting expected back to what was written makes the check below demand that the
                // hub has nothing waiting for this client.
                c->expected = c->written;
                writable.erase(c->id);
            }
            break;
        case 4:
            if (Client* c = pick(s.byte())) {
                if (!c->ended) {
                    hub.ended(c->id);
                    c->ended = c->outputClosed = true;
                    c->expected = c->written;
                    writable.erase(c->id);
                }
                hub.release(c->id);
                model.release(*c, clock.nowMs());
                if (hub.client(c->id) != nullptr || !hub.waiting(c->id).empty())
                    std::abort();
            }
            break;
        case 6:
            // Less than an hour a step, so a connection needs at least 25 of these to pass the day
            // at which the duration wraps.
            clock.advance((s.byte() % 60) * 60'000 + (s.byte() % 60) * 1000 + s.byte());
            break;
        default:
            for (Client& c : model.clients())
                if (!c.released && writable.count(c.id))
                    write(c, 0);
            break;
        }

        // Every client with bytes waiting has been announced as writable.
        hub.takeWritable(taken);
        // The ids must be copied out here, because the same vector is handed to takeCutOff next.
        writable.insert(taken.begin(), taken.end());
        hub.takeCutOff(taken);
        if (!taken.empty())
            std::abort();  // nothing here comes near the queue limit

        for (const Client& c : model.clients()) {
            if (c.released)
                continue;
            const velmaro::TInternerClient* h = hub.client(c.id);
            if (!h)
                std::abort();
            const std::string_view w = hub.waiting(c.id);
            if (!w.empty() && !writable.count(c.id))
                std::abort();
            // Written so far (checked as it was written) plus waiting is
            // exactly what the peer must get.
            if (c.written.size() + w.size() != c.expected.size()
                || c.expected.compare(c.written.size(), w.size(), w) != 0)
                std::abort();
            if (h->Kuerzel != c.shortName || h->LangName != c.longName || h->ZeilenEndeAnzeige != c.shownLineEnd
                || h->key != c.key || h->IstNeu != c.newFormat || h->ended != c.ended
                || h->outputClosed != c.outputClosed)
                std::abort();
            // bytesOut is compared with the bytes taken by the socket, not with those still
            // queued.
            if (h->counters.telegramsIn != c.telegramsIn || h->counters.bytesOut != c.written.size())
                std::abort();
        }
        if (hub.rows().size() != model.rows().size())
            std::abort();
        // Compared by position, so the order of the rows counts as well as their text.
        for (std::size_t i = 0; i < model.rows().size(); ++i)
            if (hub.rows()[i].text != model.rows()[i])
                std::abort();
        if (log.lines().size() != model.logLines().size())
            std::abort();
        // The log only grows, so each line is compared once and checkedLines carries over to the
        // next step.
        for (; checkedLines < log.lines().size(); ++checkedLines)
            if (log.lines()[checkedLines] != model.logLines()[checkedLines])
                std::abort();
    }
    return 0;
}
