#pragma once
// Cuts a connection's byte stream into telegrams. Push-based: bytes go in,
// whole telegrams come out through a callback, the rest waits in the state.
//
//   CR or LF inside a telegram      ends it (the byte is passed as `ende`)
//   CR or LF between telegrams      no telegram; collected in ZeilenEnde
//   other bytes below 32            dropped, they do not count
//   bytes 32..255                   telegram characters; the first MaxLaenge kept
//   old format only                 the 20th character ends the telegram (`ende` empty)
//
// The hub uses both formats; the station and other line readers use Neu and
// ignore the line-end bookkeeping.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace telegram {

// The first byte below 32 in [p, end), or end. Looks at eight bytes at a time:
// telegram text is long runs of plain characters.
const char* ErstesSteuerbyte(const char* p, const char* end);

enum class Format : bool { Alt = false, Neu = true };

struct Rahmen {
    static constexpr int MaxLaenge = 256;
    static constexpr int AltLaenge = 20;
    // Bound for line-end bytes kept between two telegrams; a flood of empty
    // lines must not grow memory.
    static constexpr std::size_t MaxZeilenEnde = 64;

    char Puffer[MaxLaenge];
    int PufferLaenge = 0;
    std::string ZeilenEnde;         // CR/LF that ended the last telegram + all since
    std::string ZeilenEndeAnzeige;  // what the client list shows; taken over when a telegram begins

    void leeren()
    {
        PufferLaenge = 0;
        ZeilenEnde.clear();
        ZeilenEndeAnzeige.clear();
    }
};

// Feeds `bytes` through the framing of format `f`.
//   fertig(std::string_view T, std::string_view ende): one complete telegram; T is
//     never empty and views the state's buffer, valid only during the call.
//   anzeige(): ZeilenEndeAnzeige has just changed (a telegram began).
// Incomplete input stays in `r` for the next call; nothing is ever invalid.
template <class Fertig, class Anzeige>
void Rahme(Rahmen& r, Format f, std::string_view bytes, Fertig&& fertig, Anzeige&& anzeige)
{
    const int grenze = f == Format::Alt ? Rahmen::AltLaenge : Rahmen::MaxLaenge;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b >= 32) {
            // A run of telegram characters, copied as blocks instead of byte by byte.
            const char* const lauf = ErstesSteuerbyte(p + 1, end);
            while (p != lauf) {
                if (r.PufferLaenge == 0 && r.ZeilenEndeAnzeige != r.ZeilenEnde) {
                    r.ZeilenEndeAnzeige = r.ZeilenEnde;
                    anzeige();
                }
                const std::size_t platz = static_cast<std::size_t>(grenze - r.PufferLaenge);
                const std::size_t vorrat = static_cast<std::size_t>(lauf - p);
                const std::size_t n = platz < vorrat ? platz : vorrat;
                std::memcpy(r.Puffer + r.PufferLaenge, p, n);
                r.PufferLaenge += static_cast<int>(n);
                p += n;
                if (r.PufferLaenge < grenze)
                    continue;
                if (f == Format::Alt) {
                    r.ZeilenEnde.clear();
                    r.PufferLaenge = 0;
                    fertig(std::string_view(r.Puffer, Rahmen::AltLaenge), std::string_view());
                } else {
                    p = lauf;  // past the first 256 characters: dropped up to the line end
                }
            }
            continue;
        }
        if (b == 10 || b == 13) {
            if (r.PufferLaenge > 0) {
                r.ZeilenEnde.assign(1, static_cast<char>(b));
                const int n = r.PufferLaenge;
                r.PufferLaenge = 0;
                fertig(std::string_view(r.Puffer, static_cast<std::size_t>(n)), std::string_view(p, 1));
            } else if (r.ZeilenEnde.size() < Rahmen::MaxZeilenEnde) {
                r.ZeilenEnde.push_back(static_cast<char>(b));
            }
        }
        ++p;  // other bytes below 32 are dropped
    }
}

// Convenience for readers that only want the lines.
template <class Fertig>
void Rahme(Rahmen& r, Format f, std::string_view bytes, Fertig&& fertig)
{
    Rahme(r, f, bytes, std::forward<Fertig>(fertig), [] {});
}

}  // namespace telegram
