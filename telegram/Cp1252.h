// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows-1252, the code page of every text on the bus and in the windows.
// Texts stay bytes everywhere; this table is for the moment they are shown
// or typed.
#include <array>
#include <cstddef>

namespace telegram::cp1252 {

// 0x80..0x9F; 0 marks the five bytes the code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D). Everything else is Latin-1.
inline constexpr std::array<char16_t, 32> Range80 = {
    u'\u20AC', 0,         u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0,         u'\u017D', 0,
    0,         u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0,         u'\u017E', u'\u0178',
};

inline constexpr bool isAssigned(unsigned char b) { return b < 0x80 || b >= 0xA0 || Range80[b - 0x80] != 0; }

// The character of byte b; an unassigned byte keeps the code point of its value.
inline constexpr char16_t character(unsigned char b)
{
    return isAssigned(b) && b >= 0x80 && b < 0xA0 ? Range80[b - 0x80] : static_cast<char16_t>(b);
}

// The byte of character u, or -1 when the code page cannot hold it; the
// inverse of character() for all 256 bytes.
inline constexpr int byteOf(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) || (u < 0xA0 && !isAssigned(static_cast<unsigned char>(u))))
        return u;
    for (std::size_t i = 0; i < Range80.size(); ++i)
        if (Range80[i] != 0 && Range80[i] == u)
            return static_cast<int>(0x80 + i);
    return -1;
}

}  // namespace telegram::cp1252
