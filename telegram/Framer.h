// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cuts a connection's byte stream into telegrams. Push-based: bytes go in,
// whole telegrams come out through a callback, the rest waits in the state.
//
//   CR or LF inside a telegram      ends it (the byte is passed as `end`)
//   CR or LF between telegrams      no telegram; collected in ZeilenEnde
//   other bytes below 32            dropped, they do not count
//   bytes 32..255                   telegram characters; the first MaxLength kept
//   old format only                 the 20th character ends the telegram (`end` empty)
//
// The hub uses both formats and watches where telegrams begin; the station
// and other line readers use New and only want the lines.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace telegram {

// The first byte below 32 in [p, end), or end. Looks at eight bytes at a time:
// telegram text is long runs of plain characters.
const char* firstControlByte(const char* p, const char* end);

enum class Format : bool { Old = false, New = true };

// The framing state of one connection.
struct Framer {
    static constexpr int MaxLength = 256;
    static constexpr int OldLength = 20;
    // Bound for line-end bytes kept between two telegrams; a flood of empty
    // lines must not grow memory.
    static constexpr std::size_t MaxLineEnds = 64;

    char Puffer[MaxLength];
    int PufferLaenge = 0;
    std::string ZeilenEnde;  // CR/LF that ended the last telegram + all since

    void reset()
    {
        PufferLaenge = 0;
        ZeilenEnde.clear();
    }

    // Feeds `bytes` through the framing of format `f`.
    //   onTelegram(std::string_view T, std::string_view end): one complete
    //     telegram; T is never empty and views Puffer, or the bytes fed when
    //     they hold it whole, valid only during the call; `end` views the
    //     line-end byte that ended it in the bytes fed (empty when its 20th
    //     character did).
    //   onBegin(std::string_view lineEnds): a telegram's first character has
    //     arrived; ZeilenEnde holds the line ends since the previous telegram.
    // Incomplete input stays here for the next call; nothing is ever invalid.
    template <class OnTelegram, class OnBegin>
    void feed(Format f, std::string_view bytes, OnTelegram&& onTelegram, OnBegin&& onBegin);

    template <class OnTelegram>
    void feed(Format f, std::string_view bytes, OnTelegram&& onTelegram)
    {
        feed(f, bytes, std::forward<OnTelegram>(onTelegram), [](std::string_view) {});
    }
};

template <class OnTelegram, class OnBegin>
void Framer::feed(Format f, std::string_view bytes, OnTelegram&& onTelegram, OnBegin&& onBegin)
{
    const int limit = f == Format::Old ? OldLength : MaxLength;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b >= 32) {
            // A run of telegram characters, copied as blocks instead of byte by byte.
            const char* const run = firstControlByte(p + 1, end);
            // A whole new-format line in the bytes fed, the usual case: no copy.
            if (f == Format::New && PufferLaenge == 0 && run != end && (*run == 10 || *run == 13) && run - p <= limit) {
                onBegin(std::string_view(ZeilenEnde));
                ZeilenEnde.assign(1, *run);
                onTelegram(std::string_view(p, static_cast<std::size_t>(run - p)), std::string_view(run, 1));
                p = run + 1;
                continue;
            }
            while (p != run) {
                if (PufferLaenge == 0)
                    onBegin(std::string_view(ZeilenEnde));
                const std::size_t room = static_cast<std::size_t>(limit - PufferLaenge);
                const std::size_t supply = static_cast<std::size_t>(run - p);
                const std::size_t n = room < supply ? room : supply;
                std::memcpy(Puffer + PufferLaenge, p, n);
                PufferLaenge += static_cast<int>(n);
                p += n;
                if (PufferLaenge < limit)
                    continue;
                if (f == Format::Old) {
                    ZeilenEnde.clear();
                    PufferLaenge = 0;
                    onTelegram(std::string_view(Puffer, OldLength), std::string_view());
                } else {
                    p = run;  // past the first 256 characters: dropped up to the line end
                }
            }
            continue;
        }
        if (b == 10 || b == 13) {
            if (PufferLaenge > 0) {
                ZeilenEnde.assign(1, static_cast<char>(b));
                const int n = PufferLaenge;
                PufferLaenge = 0;
                onTelegram(std::string_view(Puffer, static_cast<std::size_t>(n)), std::string_view(p, 1));
            } else if (ZeilenEnde.size() < MaxLineEnds) {
                ZeilenEnde.push_back(static_cast<char>(b));
            }
        }
        ++p;  // other bytes below 32 are dropped
    }
}

}  // namespace telegram
