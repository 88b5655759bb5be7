// SPDX-License-Identifier: GPL-3.0-or-later
// The framer against a byte-by-byte reference, for every split of the input.
// First input byte: bit 0 picks the format (0 old, 1 new); the rest is the
// stream of one connection.
#include "telegram/Framer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace {

using telegram::Format;

// What the framing reports, in order, as one string: "B" + line ends for a
// telegram beginning, "T" + ending byte ("-" for none) + text for a telegram,
// each with a two-byte length; then the unfinished telegram and the line ends.
class Outcome {
public:
    void begin(std::string_view lineEnd) { add('B', lineEnd); }
    void telegram(std::string_view text, std::string_view end)
    {
        add('T', text);
        s_.push_back(end.empty() ? '-' : end.front());
    }
    std::string finish(std::string_view pending, std::string_view lineEnd)
    {
        add('P', pending);
        add('L', lineEnd);
        return std::move(s_);
    }

private:
    void add(char kind, std::string_view bytes)
    {
        s_.push_back(kind);
        s_.push_back(static_cast<char>(bytes.size() & 0xFF));
        s_.push_back(static_cast<char>(bytes.size() >> 8));
        s_.append(bytes);
    }
    std::string s_;
};

// The framing rules as written, one byte at a time, nothing clever.
std::string reference(Format format, std::string_view bytes)
{
    constexpr std::size_t MaxLength = 256;
    constexpr std::size_t OldLength = 20;
    constexpr std::size_t MaxLineEnd = telegram::Framer::MaxLineEnds;
    Outcome o;
    std::string pending;
    std::string lineEnd;
    std::size_t length = 0;  // characters received, kept or not
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 10 || b == 13) {
            if (length > 0) {
                o.telegram(pending, std::string_view(&c, 1));
                pending.clear();
                length = 0;
                lineEnd.assign(1, c);
            } else if (lineEnd.size() < MaxLineEnd) {
                lineEnd.push_back(c);
            }
            continue;
        }
        if (b < 32)
            continue;
        if (length == 0)
            o.begin(lineEnd);
        ++length;
        if (pending.size() < MaxLength)
            pending.push_back(c);
        if (format == Format::Old && pending.size() == OldLength) {
            o.telegram(pending, {});
            pending.clear();
            length = 0;
            lineEnd.clear();
        }
    }
    return o.finish(pending, lineEnd);
}

// The real framer, fed the chunks one after the other.
std::string framed(Format format, std::initializer_list<std::string_view> chunks)
{
    telegram::Framer r;
    Outcome o;
    for (const std::string_view chunk : chunks)
        r.feed(
            format, chunk,
            [&](std::string_view t, std::string_view end) {
                if (t.empty() || t.size() > 256)
                    std::abort();
                o.telegram(t, end);
            },
            [&](std::string_view lineEnd) { o.begin(lineEnd); });
    if (r.PufferLaenge < 0 || r.PufferLaenge > 256)
        std::abort();
    return o.finish(std::string_view(r.Puffer, static_cast<std::size_t>(r.PufferLaenge)), r.ZeilenEnde);
}

// The real framer, one byte a call.
std::string framedByteByByte(Format format, std::string_view bytes)
{
    telegram::Framer r;
    Outcome o;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        r.feed(
            format, bytes.substr(i, 1), [&](std::string_view t, std::string_view end) { o.telegram(t, end); },
            [&](std::string_view lineEnd) { o.begin(lineEnd); });
    return o.finish(std::string_view(r.Puffer, static_cast<std::size_t>(r.PufferLaenge)), r.ZeilenEnde);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every split costs a pass over the input: keep inputs short enough for
    // many runs a second, long enough for lines past the 256-byte cap.
    if (size == 0 || size > 600)
        return 0;
    const Format format = (data[0] & 1) ? Format::New : Format::Old;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string expected = reference(format, bytes);

    for (std::size_t split = 0; split <= bytes.size(); ++split)
        if (framed(format, {bytes.substr(0, split), bytes.substr(split)}) != expected)
            std::abort();
    if (framedByteByByte(format, bytes) != expected)
        std::abort();
    return 0;
}
