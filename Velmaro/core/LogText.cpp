#include "Velmaro/core/LogText.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmaro {

namespace {

bool escaped(unsigned char b)
{
    return b < 32 || b == '\\' || (b >= 0x7F && b <= 0x9F);
}

void appendHex(std::string& out, unsigned char b)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const char esc[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
    out.append(esc, 4);
}

void appendEscaped(std::string& out, const char* p, const char* const end)
{
    for (;;) {
        // Telegram lines rarely hold a byte to escape: usually one block.
        const char* const q = firstByteToEscape(p, end);
        out.append(p, static_cast<std::size_t>(q - p));  // the pointer-pair form costs a replace()
        if (q == end)
            return;
        appendHex(out, static_cast<unsigned char>(*q));
        p = q + 1;
    }
}

// Names are short: byte by byte, "|" escaped as well.
void appendEscapedName(std::string& out, std::string_view name)
{
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (escaped(b) || b == '|')
            appendHex(out, b);
        else
            out.push_back(c);
    }
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

const char* firstByteToEscape(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i below32 = _mm_set1_epi8(31);
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i c1Start = _mm_set1_epi8(static_cast<char>(0x7F));
    const __m128i c1Span = _mm_set1_epi8(0x9F - 0x7F);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned x <= 31, x == '\\', and x - 0x7F <= 0x20 (wrapping), each as 0xFF per byte.
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, below32), x);
        const __m128i bs = _mm_cmpeq_epi8(x, backslash);
        const __m128i shifted = _mm_sub_epi8(x, c1Start);
        const __m128i c1 = _mm_cmpeq_epi8(_mm_min_epu8(shifted, c1Span), shifted);
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, bs), c1));
        if (mask)
            return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && !escaped(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

void appendEscapedLine(std::string& out, std::string_view line)
{
    appendEscaped(out, line.data(), line.data() + line.size());
    out.push_back('\n');
}

void appendEscapedLine(std::string& out, std::string_view line, const NameFields& names)
{
    const std::size_t shortNameEnd = names.shortNameBegin() + names.shortNameSize;
    if (shortNameEnd > line.size()) {  // not a telegram line after all
        appendEscapedLine(out, line);
        return;
    }
    const char* const p = line.data();
    appendEscaped(out, p, p + names.longNameBegin);
    appendEscapedName(out, line.substr(names.longNameBegin, names.longNameSize));
    out.push_back('|');
    appendEscapedName(out, line.substr(names.shortNameBegin(), names.shortNameSize));
    appendEscaped(out, p + shortNameEnd, p + line.size());
    out.push_back('\n');
}

void formatTimestamp(char (&out)[TimestampSize + 1], std::int64_t msSinceEpoch, long utcOffsetSeconds)
{
    const std::int64_t localMs = msSinceEpoch + std::int64_t{utcOffsetSeconds} * 1000;
    const std::int64_t days = floorDiv(localMs, 86'400'000);
    const std::int64_t msOfDay = localMs - days * 86'400'000;
    // The calendar's years run from 0000 to 9999 here.
    using std::chrono::sys_days;
    constexpr std::int64_t FirstDay = (sys_days{std::chrono::year{0} / 1 / 1}).time_since_epoch().count();
    constexpr std::int64_t LastDay = (sys_days{std::chrono::year{9999} / 12 / 31}).time_since_epoch().count();
    const std::chrono::year_month_day date{sys_days{std::chrono::days{std::clamp(days, FirstDay, LastDay)}}};
    const long off = utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds;
    char* o = out;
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
    put(msOfDay % 1000, 3, utcOffsetSeconds < 0 ? '-' : '+');
    put(off / 3600 % 100, 2, ':');
    put(off / 60 % 60, 2, 0);
    *o = '\0';
}

std::string_view LocalTimestamps::at(std::int64_t msSinceEpoch)
{
    if (msSinceEpoch != stampMs_) {
        const std::int64_t second = floorDiv(msSinceEpoch, 1000);
        if (second != offsetSecond_) {
            tm local{};
            const auto t = static_cast<std::time_t>(second);
            utcOffset_ = ::localtime_r(&t, &local) ? local.tm_gmtoff : 0;
            offsetSecond_ = second;
        }
        formatTimestamp(stamp_, msSinceEpoch, utcOffset_);
        stampMs_ = msSinceEpoch;
    }
    return {stamp_, TimestampSize};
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
