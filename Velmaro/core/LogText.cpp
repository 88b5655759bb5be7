// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/LogText.h"

#include "telegram/ByteEscape.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace velmaro {

namespace {

// What the log text escapes (see LogText.h); inside the name fields "|" too.
constexpr telegram::EscapeSet LogEscapes{32, 0x7F, 0x9F, {'\\', '\\'}};
constexpr telegram::EscapeSet NameEscapes{32, 0x7F, 0x9F, {'\\', '|'}};

// Rounds down where plain division rounds toward zero: floorDiv(-1, 1000) is -1, not 0, so moments
// before the epoch fall into the right second and day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

const char* firstByteToEscape(const char* p, const char* end) { return telegram::findEscaped<LogEscapes>(p, end); }

void appendEscapedLine(std::string& out, std::string_view line)
{
    telegram::appendHexEscaped<LogEscapes>(out, line);
    out.push_back('\n');
}

void appendEscapedLine(std::string& out, std::string_view line, const NameFields& names)
{
    const std::size_t shortNameEnd = names.shortNameBegin() + names.shortNameSize;
    // substr() throws when it starts past the end, so the offsets are checked once here before the
    // line is cut up.
    if (shortNameEnd > line.size()) {  // not a telegram line after all
        appendEscapedLine(out, line);
        return;
    }
    telegram::appendHexEscaped<LogEscapes>(out, line.substr(0, names.longNameBegin));
    telegram::appendHexEscaped<NameEscapes>(out, line.substr(names.longNameBegin, names.longNameSize));
    // The separator is written bare and the one in `line` is skipped by shortNameBegin(). In
    // "K1|Lo|Sh|T" the names start at 3 and 6; the last "|" comes with the remainder from 8, where
    // "|" is not escaped.
    out.push_back('|');
    telegram::appendHexEscaped<NameEscapes>(out, line.substr(names.shortNameBegin(), names.shortNameSize));
    telegram::appendHexEscaped<LogEscapes>(out, line.substr(shortNameEnd));
    out.push_back('\n');
}

std::string escapedClientPart(std::string_view key, std::string_view longName, std::string_view shortName)
{
    std::string out;
    telegram::appendHexEscaped<LogEscapes>(out, key);
    out.push_back('|');
    telegram::appendHexEscaped<NameEscapes>(out, longName);
    out.push_back('|');
    telegram::appendHexEscaped<NameEscapes>(out, shortName);
    out.push_back('|');
    return out;
}

void formatTimestamp(char (&out)[TimestampSize + 1], std::int64_t msSinceEpoch, long utcOffsetSeconds)
{
    const std::int64_t localMs = msSinceEpoch + std::int64_t{utcOffsetSeconds} * 1000;
    const std::int64_t days = floorDiv(localMs, 86'400'000);
    // Stays within 0 to 86'399'999 even for negative times, as put() needs: -1 ms at offset 0
    // gives day -1 and 23:59:59.999.
    const std::int64_t msOfDay = localMs - days * 86'400'000;
    // The calendar's years run from 0000 to 9999 here.
    using std::chrono::sys_days;
    constexpr std::int64_t FirstDay = (sys_days{std::chrono::year{0} / 1 / 1}).time_since_epoch().count();
    constexpr std::int64_t LastDay = (sys_days{std::chrono::year{9999} / 12 / 31}).time_since_epoch().count();
    // Holds the year to the four digits put() writes; the time of day is not clamped.
    const std::chrono::year_month_day date{sys_days{std::chrono::days{std::clamp(days, FirstDay, LastDay)}}};
    const long off = utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds;
    char* o = out;
    // Fills exactly `width` digits from the right, zero-padded, and cuts higher digits. An `after`
    // of 0 adds no separator, so the text keeps its fixed length and fits `out`.
    const auto put = [&o](std::int64_t v, int width, char after) {
        for (int k = width - 1; k >= 0; --k, v /= 10)
            o[k] = static_cast<char>('0' + v % 10);
        o += width;
        if (after)
            *o++ = after;
    };
    put(static_cast<int>(date.year()), 4, '-');
    put(static_cast<unsigned>(date.month()), 2, '-');
    put(static_cast<unsigned>(date.day()), 2, 'T');
    put(msOfDay / 3'600'000, 2, ':');
    put(msOfDay / 60'000 % 60, 2, ':');
    put(msOfDay / 1000 % 60, 2, '.');
    // The offset's sign takes the separator's place, which is why `off` is absolute: -12600
    // seconds becomes "-03:30".
    put(msOfDay % 1000, 3, utcOffsetSeconds < 0 ? '-' : '+');
    put(off / 3600 % 100, 2, ':');
    put(off / 60 % 60, 2, 0);
    *o = '\0';
}

std::string_view LocalTimestamps::at(std::int64_t msSinceEpoch)
{
    // Two caches, one inside the other: after 5000, a call with 5000 returns the stored text, and
    // one with 5001 formats anew but keeps the offset of second 5.
    if (msSinceEpoch != stampMs_) {
        const std::int64_t second = floorDiv(msSinceEpoch, 1000);
        if (second != offsetSecond_) {
            tm local{};
            const auto t = static_cast<std::time_t>(second);
            // If the system cannot convert the time, the stamp is given in UTC with "+00:00".
            utcOffset_ = ::localtime_r(&t, &local) ? local.tm_gmtoff : 0;
            offsetSecond_ = second;
        }
        formatTimestamp(stamp_, msSinceEpoch, utcOffset_);
        stampMs_ = msSinceEpoch;
    }
    return {stamp_, TimestampSize};
}

// LineQueue::failed() subtracts one line end per note, so the text must hold exactly one "\n", at
// its end.
std::string dropNote(std::uint64_t lines) { return "velmaro: " + std::to_string(lines) + " log lines dropped\n"; }

// Each name brings its own trailing space, so CR LF gives "CR LF " and an empty input an empty
// text.
std::string ZeilenEndeText(std::string_view lineEnd)
{
    std::string t;
    for (const char c : lineEnd) {
        if (c == '\r')
            t += "CR ";
        else if (c == '\n')
            t += "LF ";
    }
    return t;
}

}  // namespace velmaro
