// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Input builders shared by the framing tests of the telegram library and the hub.
#include <cstddef>
#include <string>

namespace testdata {

// n distinct-looking printable characters, so a shifted cut shows.
inline std::string printableRun(std::size_t n, char first = 'A')
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(first + i % 26);
    return s;
}

// Every byte value from `from` to `to`, both included.
inline std::string byteRange(int from, int to)
{
    std::string s;
    for (int b = from; b <= to; ++b)
        s += static_cast<char>(b);
    return s;
}

}  // namespace testdata
