// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/HubReport.h"

#include "telegram/ByteEscape.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace zlv {

namespace {

using Json = nlohmann::ordered_json;

// The parsed answer, or nothing when it is no JSON at all.
std::optional<Json> parse(std::string_view text)
{
    // With exceptions off, bad text gives a discarded value instead of a throw, so every caller
    // can turn it into an error text or an empty answer.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

// One value as a report shows it.
std::string valueText(const Json& v)
{
    // Taken with get, not dump, so the text comes without JSON quotes. An empty string stays empty
    // and does not become "-".
    if (v.is_string())
        return terminalText(v.get<std::string>());
    if (v.is_null())
        return "-";
    // Items are joined through this same method, so nested lists come out flat: [1,[2,3]] gives
    // "1,2,3". An empty list gives empty text.
    if (v.is_array()) {
        std::string r;
        for (const Json& item : v) {
            if (!r.empty())
                r += ',';
            r += valueText(item);
        }
        return r;
    }
    // Numbers, booleans and objects end here. The replace handler matters because dump otherwise
    // throws on a string that is not valid UTF-8.
    return terminalText(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Not passed through terminalText: escaping the backslashes would spoil the JSON. dump writes line
// breaks within strings as escapes, so the result is always a single line.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Flattens nested objects by recursion, with the outer key and '_' as prefix: {"a":{"b":1}} gives
// "a_b:1". An empty object gives no line. Lines keep the order of the answer because Json is the
// ordered kind.
void appendFields(std::string& out, const Json& object, const std::string& prefix)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string name = prefix + terminalText(it.key());
        if (it->is_object()) {
            appendFields(out, *it, name + '_');
            continue;
        }
        out += name + ':' + valueText(*it) + '\n';
        // The bare key is compared, so this works at any depth, and the added line carries the
        // same prefix as its source. A negative, fractional or quoted value gets no second line.
        if (it.key() == "uptime_s" && it->is_number_unsigned())
            out += prefix + "uptime:" + durationText(it->get<std::int64_t>()) + '\n';
    }
}

// Characters on the screen: UTF-8 continuation bytes take no column.
std::size_t columns(std::string_view s)
{
    // Each code point counts as one column: "ü" is C3 BC, of which only C3 is counted. The cast
    // keeps the mask independent of whether char is signed.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The backslash is escaped too, so that a literal "\x1B" in the input cannot be mistaken for an
// escaped control byte. For the same reason text must pass through here only once; a second pass
// would escape the backslashes of the first.
std::string terminalText(std::string_view s)
{
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because with a signed char every byte from 0x80 up would be negative and count
        // as below 0x20.
        const auto b = static_cast<unsigned char>(s[i]);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F
            && static_cast<unsigned char>(s[i + 1]) >= 0x80) {
            telegram::appendHexByte(r, b);
            // The increment takes the second byte as well, so the loop does not visit it again. C2
            // before A0 or higher is an ordinary character and is copied by the last branch.
            telegram::appendHexByte(r, static_cast<unsigned char>(s[++i]));
        } else if (b < 0x20 || b == 0x7F || b == '\\') {
            telegram::appendHexByte(r, b);
        } else {
            r += s[i];
        }
    }
    return r;
}

// Splits the seconds into four units, each the remainder of the next larger one. 93784 gives 1, 2,
// 3 and 4, so "1d 2h 3m 4s".
std::string durationText(std::int64_t seconds)
{
    // A start time ahead of the local clock gives a negative span; it is shown as "0s" and not as
    // negative parts.
    if (seconds < 0)
        seconds = 0;
    const std::int64_t parts[] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
    const char units[] = {'d', 'h', 'm', 's'};
    std::string r;
    for (int i = 0; i < 4; ++i) {
        // An empty r means that no unit has been written yet, so only leading zeros are dropped:
        // 7207 gives "2h 0m 7s". The seconds are exempt, which makes 0 come out as "0s".
        if (r.empty() && parts[i] == 0 && i < 3)
            continue;
        if (!r.empty())
            r += ' ';
        r += std::to_string(parts[i]) + units[i];
    }
    return r;
}

// Reads fields at fixed positions, then the optional milliseconds and the zone, with `at` marking
// how far the text is used up. A time before 1970 gives a negative number, so callers have to take
// any negative result as no usable time.
std::int64_t parseIsoTime(std::string_view t)
{
    // Reads exactly n digits and fails if the text ends sooner, so it can be called at any
    // position without a length test before it.
    const auto number = [&t](std::size_t at, std::size_t n, int& out) {
        if (at + n > t.size())
            return false;
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s, ms = 0;
    // The length test has to come before the first t[4]: from there on the separators are read by
    // index, and 19 characters cover them all.
    if (!number(0, 4, y) || t.size() < 19 || t[4] != '-' || !number(5, 2, mo) || t[7] != '-' || !number(8, 2, d)
        || t[10] != 'T' || !number(11, 2, h) || t[13] != ':' || !number(14, 2, mi) || t[16] != ':' || !number(17, 2, s))
        return -1;
    std::size_t at = 19;
    // A fraction must have exactly three digits. With fewer, number fails; with more, the next
    // digit is neither 'Z' nor a sign and the text is refused below.
    if (at < t.size() && t[at] == '.') {
        if (!number(at + 1, 3, ms))
            return -1;
        at += 4;
    }
    int offsetMinutes = 0;
    if (at < t.size() && t[at] == 'Z') {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        int oh, om;
        // The colon is required, so "+0100" is refused. The length is tested before t[at + 3] is
        // read.
        if (!number(at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !number(at + 4, 2, om))
            return -1;
        offsetMinutes = (t[at] == '-' ? -1 : 1) * (oh * 60 + om);
        at += 6;
    } else {
        return -1;
    }
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                           std::chrono::day{static_cast<unsigned>(d)}};
    // year_month_day takes any numbers, so ok() must reject dates such as 30 February before
    // sys_days converts them. The first test refuses trailing text. Second 60 is let through for
    // leap seconds and counts as the start of the next minute.
    if (at != t.size() || !date.ok() || h > 23 || mi > 59 || s > 60)
        return -1;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    // The offset is subtracted to reach UTC. For 1970-01-02T01:00:00.500+01:00, days is 1 and the
    // minutes are 25 * 60 - 60 = 1440, which gives 86400500.
    return ((days * 24 + h) * 60 + mi - offsetMinutes) * 60'000 + std::int64_t{s} * 1000 + ms;
}

Report statusReport(std::string_view text)
{
    const auto j = parse(text);
    if (!j || !j->is_object())
        return {{}, "the answer is no JSON object"};
    Report r;
    r.text = "# Hub\n";
    // Plain fields are collected first, because one that follows an object in the answer would
    // otherwise be printed under that object's heading.
    Json plain = Json::object();
    for (auto it = j->begin(); it != j->end(); ++it)
        if (!it->is_object())
            plain[it.key()] = *it;
    appendFields(r.text, plain, "");
    for (auto it = j->begin(); it != j->end(); ++it) {
        if (!it->is_object())
            continue;
        r.text += "\n# " + terminalText(it.key()) + '\n';
        // The prefix starts empty again since the heading names the object; only objects deeper
        // inside add one.
        appendFields(r.text, *it, "");
    }
    return r;
}

Report statusJsonLine(std::string_view text)
{
    const auto j = parse(text);
    if (!j || !j->is_object())
        return {{}, "the answer is no JSON object"};
    // The answer is parsed and written anew, not passed through, which removes any line breaks
    // between its fields.
    return {compact(*j) + '\n', {}};
}

namespace {

// The client objects of an answer: a list, or an object holding one as "clients".
const Json* clientList(const Json& j)
{
    // The result points into j, so the caller must keep the parsed answer alive while using the
    // list.
    if (j.is_array())
        return &j;
    // contains comes first because operator[] on a const object must not be given a missing key.
    if (j.is_object() && j.contains("clients") && j["clients"].is_array())
        return &j["clients"];
    return nullptr;
}

}  // namespace

Report clientsReport(std::string_view text, std::int64_t nowMs)
{
    const auto j = parse(text);
    const Json* list = j ? clientList(*j) : nullptr;
    if (!list)
        return {{}, "the answer is no JSON list of clients"};
    struct Column {
        const char* title;
        const char* field;  // empty: made below
        bool number;
    };
    // The code below fills CLIENT as row[0] and CONNECTED as row[4], and reads FORMAT as row[1].
    // Moving or inserting a column means changing those indexes too.
    static const Column Columns[] = {
        {"CLIENT", "", false},
        {"FORMAT", "format", false},
        {"SHORT", "short_name", false},
        {"LONG NAME", "long_name", false},
        {"CONNECTED", "", true},
        {"TEL_IN", "telegrams_in", true},
        {"TEL_OUT", "telegrams_out", true},
        {"BYTES_IN", "bytes_in", true},
        {"BYTES_OUT", "bytes_out", true},
        {"QUEUED", "queued_bytes", true},
    };
    constexpr std::size_t N = std::size(Columns);
    std::vector<std::array<std::string, N>> rows;
    std::array<std::string, N> head;
    for (std::size_t c = 0; c < N; ++c)
        head[c] = Columns[c].title;
    rows.push_back(head);
    // Only the format "old" counts as old; any other value, or none, counts as new, so the two
    // always add up to the total.
    long newCount = 0, oldCount = 0;
    for (const Json& client : *list) {
        // One entry that is no object voids the whole answer; the rows made so far are not shown.
        if (!client.is_object())
            return {{}, "the answer is no JSON list of clients"};
        const auto get = [&client](const char* name) { return client.contains(name) ? valueText(client[name]) : "-"; };
        std::array<std::string, N> row;
        for (std::size_t c = 0; c < N; ++c)
            if (*Columns[c].field)
                row[c] = get(Columns[c].field);
        std::string address = get("address");
        // An IPv6 address has colons of its own, so it is bracketed to set the port apart: "::1"
        // and 80 give "[::1]:80".
        if (address.find(':') != std::string::npos)
            address = '[' + address + ']';
        row[0] = address + ':' + get("port");
        row[4] = "-";
        if (client.contains("connected_since") && client["connected_since"].is_string()) {
            // A time that cannot be read leaves the "-" set above.
            const std::int64_t since = parseIsoTime(client["connected_since"].get<std::string>());
            if (since >= 0)
                row[4] = durationText((nowMs - since) / 1000);
        }
        (row[1] == "old" ? oldCount : newCount) += 1;
        rows.push_back(std::move(row));
    }
    std::array<std::size_t, N> width{};
    for (const auto& row : rows)
        for (std::size_t c = 0; c < N; ++c)
            width[c] = std::max(width[c], columns(row[c]));
    Report r;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < N; ++c) {
            // Padded by hand, since printf widths count bytes and would misalign names with
            // umlauts. width holds the largest value of the column, so the difference is never
            // below zero.
            const std::string pad(width[c] - columns(row[c]), ' ');
            if (c)
                line += "  ";
            line += Columns[c].number ? pad + row[c] : row[c] + pad;
        }
        while (line.ends_with(' '))
            line.pop_back();
        r.text += line + '\n';
    }
    // The heading is always the first row, so an empty list gives 0 here and still prints headings
    // and total.
    const std::size_t total = rows.size() - 1;
    r.text += std::to_string(total) + (total == 1 ? " client: " : " clients: ") + std::to_string(newCount) + " new, "
              + std::to_string(oldCount) + " old\n";
    return r;
}

// The plain json type sorts its keys, so "dropped" comes before "site". site must be valid UTF-8,
// or dump throws.
std::string bridgeDropReport(std::string_view site, std::uint64_t dropped)
{
    return nlohmann::json{{"site", std::string(site)}, {"dropped", dropped}}.dump();
}

// A body that is no JSON, no object or has no string under "error" gives the empty answer; so does
// an empty reason.
std::string answerError(std::string_view body)
{
    const auto j = parse(body);
    if (!j || !j->is_object() || !j->contains("error") || !(*j)["error"].is_string())
        return {};
    return terminalText((*j)["error"].get<std::string>());
}

std::string utcTime(std::int64_t ms)
{
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // tm counts years from 1900 and months from 0. An ms of 1500 gives "1970-01-01T00:00:01.500Z".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

namespace {

// A missing or null field gives "-", but an empty string gives "", which is why callers test for
// empty() separately.
std::string field(const Json& o, const char* name)
{
    return o.is_object() && o.contains(name) ? valueText(o[name]) : "-";
}

// Rows as aligned columns, trailing blanks cut.
std::string tableText(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& number)
{
    // number sets the count of columns, so it needs at least as many entries as the longest row; a
    // row may be shorter.
    std::vector<std::size_t> width(number.size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], columns(row[c]));
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(width[c] - columns(row[c]), ' ');
            if (c)
                line += "  ";
            line += number[c] ? pad + row[c] : row[c] + pad;
        }
        while (line.ends_with(' '))
            line.pop_back();
        out += line + '\n';
    }
    return out;
}

}  // namespace

Report boardReport(std::string_view text)
{
    const auto j = parse(text);
    if (!j || !j->is_object() || !j->contains("positions") || !(*j)["positions"].is_array())
        return {{}, "the answer is no board"};
    std::vector<const Json*> list;
    for (const Json& p : (*j)["positions"]) {
        if (!p.is_object())
            return {{}, "the answer is no board"};
        list.push_back(&p);
    }
    // Sorts pointers, so the positions stay in j. Addresses compare as text, which puts "10"
    // before "9", and equal ones keep the hub's order.
    std::stable_sort(list.begin(), list.end(),
                     [](const Json* a, const Json* b) { return field(*a, "address") < field(*b, "address"); });
    std::vector<std::vector<std::string>> rows{{"ADDRESS", "TRAIN", "OFFER", "PREVIEW", "CHANGED", "TYPE", "BY", ""}};
    std::size_t stale = 0;
    for (const Json* p : list) {
        std::string changed = "-";
        if (p->contains("changed") && (*p)["changed"].is_number_integer() && (*p)["changed"].get<std::int64_t>() > 0)
            changed = utcTime((*p)["changed"].get<std::int64_t>());
        std::string by = "-";
        if (p->contains("by") && (*p)["by"].is_object() && !field((*p)["by"], "address").empty()) {
            const Json& o = (*p)["by"];
            by = field(o, "address") + ':' + field(o, "port");
            if (!field(o, "short_name").empty())
                by += ' ' + field(o, "short_name");
        }
        // The type is tested first because get<bool> throws on anything but a boolean.
        const bool isStale = p->contains("stale") && (*p)["stale"].is_boolean() && (*p)["stale"].get<bool>();
        stale += isStale;
        rows.push_back({field(*p, "address"), field(*p, "train"), field(*p, "offer"), field(*p, "preview"), changed,
                        field(*p, "type"), by, isStale ? "stale" : ""});
    }
    Report r;
    // One flag for each of the eight headings above; only TYPE is set to the right.
    r.text = tableText(rows, {false, false, false, false, false, true, false, false});
    r.text += std::to_string(list.size()) + (list.size() == 1 ? " position" : " positions");
    if (stale)
        r.text += ", " + std::to_string(stale) + " from before the hub's restart";
    r.text += '\n';
    return r;
}

Report historyReport(std::string_view text)
{
    const auto j = parse(text);
    if (!j || !j->is_object() || !j->contains("telegrams") || !(*j)["telegrams"].is_array())
        return {{}, "the answer is no list of telegrams"};
    const Json& list = (*j)["telegrams"];
    Report r;
    // The hub sends the newest first; walking backwards prints the oldest first.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const Json& t = *it;
        if (!t.is_object() || !t.contains("time") || !t["time"].is_number_integer())
            return {{}, "the answer is no list of telegrams"};
        std::string line = utcTime(t["time"].get<std::int64_t>()) + ' ' + field(t, "address") + ' ';
        // The remainder keeps the number to two digits, so it fits the buffer: 7 gives "07". A
        // missing or non-integer type gives "00".
        char type[8];
        std::snprintf(type, sizeof type, "%02d",
                      t.contains("type") && t["type"].is_number_integer() ? t["type"].get<int>() % 100 : 0);
        line += std::string(type) + ' ' + field(t, "sender") + ' ';
        const std::string name = field(t, "short_name");
        // An empty name becomes "-", so that the line keeps a visible entry in that place.
        line += (name.empty() ? std::string("-") : name) + ' ' + field(t, "raw");
        r.text += line + '\n';
    }
    // The note goes on top because the telegrams left out are older than the first line shown.
    if (j->contains("more") && (*j)["more"].is_boolean() && (*j)["more"].get<bool>())
        r.text = "(older telegrams left out)\n" + r.text;
    return r;
}

Report clientsJsonLines(std::string_view text)
{
    const auto j = parse(text);
    const Json* list = j ? clientList(*j) : nullptr;
    if (!list)
        return {{}, "the answer is no JSON list of clients"};
    // An empty list is a valid answer: text and error both stay empty.
    Report r;
    for (const Json& client : *list)
        r.text += compact(client) + '\n';
    return r;
}

}  // namespace zlv
