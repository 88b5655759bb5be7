// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bytes written as \xHH (two upper-case hex digits) so that a text reads back
// unambiguously: the hub's log text and zlv's output and record files. Each
// says which bytes it escapes with an EscapeSet; every other byte is copied.
//
// The hub escapes every line it logs, so the search for the next byte to
// escape runs 16 bytes at a time, and the set is a template argument: its
// bytes are constants in the comparisons whether or not the call is inlined.
//
//   telegram::appendHexEscaped<telegram::PrintableAscii>(out, bytes);
#include <bit>
#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telegram {

// The bytes below `below`, the bytes from `rangeFirst` to `rangeLast`, and
// the two single bytes `also` (repeat one when only one is needed); `below`
// is at least 1. Every set in use has this shape, which a vector compare
// tests in a few instructions.
struct EscapeSet {
    unsigned char below;
    unsigned char rangeFirst, rangeLast;
    unsigned char also[2];

    constexpr bool contains(unsigned char b) const
    {
        return b < below || static_cast<unsigned char>(b - rangeFirst) <= rangeLast - rangeFirst || b == also[0]
               || b == also[1];
    }
    constexpr bool operator==(const EscapeSet&) const = default;
};

// Printable ASCII stays: bytes outside 0x20-0x7E and the backslash are
// escaped, so the text holds no tab, no line end and no byte above 0x7E.
inline constexpr EscapeSet PrintableAscii{0x20, 0x7F, 0xFF, {'\\', '\\'}};

// The first byte of `Set` in [p, end), or end.
template <EscapeSet Set>
const char* findEscaped(const char* p, const char* const end)
{
    constexpr EscapeSet set = Set;
#if defined(__SSE2__)
    const __m128i belowMax = _mm_set1_epi8(static_cast<char>(set.below - 1));
    const __m128i rangeFirst = _mm_set1_epi8(static_cast<char>(set.rangeFirst));
    const __m128i rangeSpan = _mm_set1_epi8(static_cast<char>(set.rangeLast - set.rangeFirst));
    const __m128i also0 = _mm_set1_epi8(static_cast<char>(set.also[0]));
    const __m128i also1 = _mm_set1_epi8(static_cast<char>(set.also[1]));
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned x <= below - 1 and x - rangeFirst <= span (wrapping), each as 0xFF per byte.
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, belowMax), x);
        const __m128i shifted = _mm_sub_epi8(x, rangeFirst);
        const __m128i range = _mm_cmpeq_epi8(_mm_min_epu8(shifted, rangeSpan), shifted);
        __m128i single = _mm_cmpeq_epi8(x, also0);
        if constexpr (set.also[1] != set.also[0])
            single = _mm_or_si128(single, _mm_cmpeq_epi8(x, also1));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, range), single));
        if (mask)
            return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && !set.contains(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

inline void appendHexByte(std::string& out, unsigned char b)
{
    constexpr char hex[] = "0123456789ABCDEF";
    const char esc[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
    out.append(esc, 4);
}

// Appends `bytes` with every byte of `Set` as \xHH.
template <EscapeSet Set>
void appendHexEscaped(std::string& out, std::string_view bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (;;) {
        // Most texts hold no byte to escape: one block.
        const char* const q = findEscaped<Set>(p, end);
        out.append(p, static_cast<std::size_t>(q - p));  // the pointer-pair form costs a replace()
        if (q == end)
            return;
        appendHexByte(out, static_cast<unsigned char>(*q));
        p = q + 1;
    }
}

}  // namespace telegram
