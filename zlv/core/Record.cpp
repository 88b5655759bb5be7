// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/Record.h"

#include "telegram/ByteEscape.h"
#include "telegram/Telegram.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zlv {

namespace {

// Reads digits of either case, so \x4a and \x4A both give J. -1 lies outside 0..15, which lets the
// caller find a bad digit with < 0.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Takes off one CR at most. The result is a view into the caller's buffer and must not outlive it.
std::string_view withoutCr(std::string_view line)
{
    return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

std::string escapeBytes(std::string_view bytes)
{
    std::string r;
    r.reserve(bytes.size());
    telegram::appendHexEscaped<telegram::PrintableAscii>(r, bytes);
    return r;
}

std::optional<std::string> unescapeBytes(std::string_view text)
{
    std::string r;
    r.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            r += text[i];
            continue;
        }
        // An escape spans i to i + 3, so the last of these must exist before it is read: "\x4" has
        // size 3 and fails at 0 + 3 >= 3.
        if (i + 3 >= text.size() || text[i + 1] != 'x')
            return std::nullopt;
        const int high = hexValue(text[i + 2]), low = hexValue(text[i + 3]);
        if (high < 0 || low < 0)
            return std::nullopt;
        r += static_cast<char>(high * 16 + low);
        // Three here and one from the loop's ++i step over the four characters of the escape.
        i += 3;
    }
    return r;
}

std::string_view formatName(telegram::Format f) { return f == telegram::Format::Old ? "old" : "new"; }

std::string recordLine(const RecordEntry& e)
{
    std::string z = std::to_string(e.ms);
    z += '\t';
    z += formatName(e.format);
    z += '\t';
    z += escapeBytes(e.text);
    z += '\n';
    return z;
}

std::string startLine(std::string_view isoTime) { return std::string(StartComment) + std::string(isoTime) + '\n'; }

ParsedLine parseRecordLine(std::string_view line)
{
    // The CR goes first, so that a line holding nothing but a CR counts as empty.
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.empty() || line.starts_with('#'))
        return std::monostate{};
    const auto tab1 = line.find('\t');
    // Without a first tab there is no second search: npos + 1 would wrap to 0 and start again at
    // the front.
    const auto tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos)
        return std::string("expected MILLISECONDS<TAB>FORMAT<TAB>TELEGRAM");
    const std::string_view timeText = line.substr(0, tab1);
    const std::string_view format = line.substr(tab1 + 1, tab2 - tab1 - 1);
    // Only the first two tabs separate fields; a raw tab further on belongs to the telegram.
    const std::string_view text = line.substr(tab2 + 1);

    RecordEntry e;
    const auto [end, error] = std::from_chars(timeText.data(), timeText.data() + timeText.size(), e.ms);
    // from_chars accepts a minus sign and stops without an error at the first character it cannot
    // use, so both need their own check: "1.5" yields 1 with end at the dot. A number too big for
    // 64 bits comes back as an error.
    if (timeText.empty() || timeText.front() == '-' || error != std::errc() || end != timeText.data() + timeText.size())
        return "bad time '" + std::string(timeText) + "'";
    if (format == "new")
        e.format = telegram::Format::New;
    else if (format == "old")
        e.format = telegram::Format::Old;
    else
        return "bad format '" + std::string(format) + "' (new or old)";
    auto raw = unescapeBytes(text);
    if (!raw)
        return std::string("bad escape in telegram (\\xHH expected)");
    if (raw->empty())
        return std::string("empty telegram");
    e.text = std::move(*raw);
    return e;
}

Recording parseRecording(std::string_view content)
{
    Recording a;
    std::size_t number = 0;
    while (!content.empty()) {
        ++number;
        const auto lf = content.find('\n');
        const std::string_view line = content.substr(0, lf);
        // A missing LF made the substr above take the whole rest as the last line, and emptying
        // content then ends the loop.
        content = lf == std::string_view::npos ? std::string_view() : content.substr(lf + 1);
        // Only a start comment ahead of all entries counts, and the first with a non-empty time
        // wins. The line still goes to parseRecordLine, which passes over it as a comment.
        if (line.starts_with(StartComment) && a.entries.empty() && a.start.empty())
            a.start = std::string(telegram::trimBlanks(withoutCr(line.substr(StartComment.size()))));
        ParsedLine g = parseRecordLine(line);
        if (auto* error = std::get_if<std::string>(&g)) {
            a.error = "line " + std::to_string(number) + ": " + *error;
            a.entries.clear();
            return a;
        }
        if (auto* e = std::get_if<RecordEntry>(&g)) {
            // Each entry kept so far has passed this check, so comparing with the first covers
            // them all.
            if (!a.entries.empty() && e->format != a.entries.front().format) {
                a.error = "line " + std::to_string(number) + ": format '" + std::string(formatName(e->format))
                          + "' differs from the first telegram's; replay one format per file";
                a.entries.clear();
                return a;
            }
            a.entries.push_back(std::move(*e));
        }
    }
    return a;
}

namespace {
// The largest int64_t, 2^63 - 1, has no exact double and rounds up to this value, so comparing
// with >= catches what llround could not return.
constexpr double Never = 9223372036854775807.0;  // 2^63 as a double
}  // namespace

std::vector<std::int64_t> schedule(const std::vector<RecordEntry>& entries, double speed)
{
    std::vector<std::int64_t> plan;
    plan.reserve(entries.size());
    if (entries.empty())
        return plan;
    const std::int64_t first = entries.front().ms;
    std::int64_t latest = first;
    for (const RecordEntry& e : entries) {
        // The running maximum keeps latest - first at zero or more, even when a later entry has a
        // smaller time than the first.
        latest = std::max(latest, e.ms);
        // A due time beyond what 64 bits hold is as good as never.
        const double due = static_cast<double>(latest - first) / speed;
        plan.push_back(due >= Never ? std::numeric_limits<std::int64_t>::max() : std::llround(due));
    }
    return plan;
}

}  // namespace zlv
