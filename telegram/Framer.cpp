// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/Framer.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace telegram {

const char* firstControlByte(const char* p, const char* end)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high = 0x8080808080808080ull;
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            // Subtracting 32 sets the high bit of a byte below 32 (whose own
            // high bit is clear). A borrow can only mark bytes after a real
            // hit, so the lowest mark is exact.
            const std::uint64_t hit = (x - ones * 32) & ~x & high;
            if (hit)
                return p + (std::countr_zero(hit) >> 3);
            p += 8;
        }
    }
    while (p != end && static_cast<unsigned char>(*p) >= 32)
        ++p;
    return p;
}

}  // namespace telegram
