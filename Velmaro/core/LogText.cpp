#include "Velmaro/core/LogText.h"

#include "telegram/ByteEscape.h"

#include <algorithm>
#include <cstring>

namespace velmaro {

namespace {

// What the log text escapes (see LogText.h); inside the name fields "|" too.
constexpr telegram::EscapeSet LogEscapes{32, 0x7F, 0x9F, {'\\', '\\'}};
constexpr telegram::EscapeSet NameEscapes{32, 0x7F, 0x9F, {'\\', '|'}};

// Days since 1970-01-01 to year, month, day (proleptic Gregorian calendar).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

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
    if (shortNameEnd > line.size()) {  // not a telegram line after all
        appendEscapedLine(out, line);
        return;
    }
    telegram::appendHexEscaped<LogEscapes>(out, line.substr(0, names.longNameBegin));
    telegram::appendHexEscaped<NameEscapes>(out, line.substr(names.longNameBegin, names.longNameSize));
    out.push_back('|');
    telegram::appendHexEscaped<NameEscapes>(out, line.substr(names.shortNameBegin(), names.shortNameSize));
    telegram::appendHexEscaped<LogEscapes>(out, line.substr(shortNameEnd));
    out.push_back('\n');
}

void formatTimestamp(char (&out)[TimestampSize + 1], std::int64_t msSinceEpoch, long utcOffsetSeconds)
{
    const std::int64_t localMs = msSinceEpoch + std::int64_t{utcOffsetSeconds} * 1000;
    const std::int64_t days = floorDiv(localMs, 86'400'000);
    const std::int64_t msOfDay = localMs - days * 86'400'000;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    const long off = utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds;
    char* o = out;
    const auto put = [&o](std::int64_t v, int width, char after) {
        for (int k = width - 1; k >= 0; --k, v /= 10)
            o[k] = static_cast<char>('0' + v % 10);
        o += width;
        if (after)
            *o++ = after;
    };
    put(std::clamp<std::int64_t>(y, 0, 9999), 4, '-');
    put(m, 2, '-');
    put(d, 2, 'T');
    put(msOfDay / 3'600'000, 2, ':');
    put(msOfDay / 60'000 % 60, 2, ':');
    put(msOfDay / 1000 % 60, 2, '.');
    put(msOfDay % 1000, 3, utcOffsetSeconds < 0 ? '-' : '+');
    put(off / 3600 % 100, 2, ':');
    put(off / 60 % 60, 2, 0);
    *o = '\0';
}

std::string dropNote(std::uint64_t lines)
{
    return "velmaro: " + std::to_string(lines) + " log lines dropped\n";
}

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
