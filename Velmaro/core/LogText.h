// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The protocol log as text for a terminal, a pipe or a file: every line reads
// back unambiguously, one line per "\n", fields split at "|".
//
// Escaped as \xHH (two upper-case hex digits): bytes 0-31, the backslash,
// bytes 0x7F-0x9F (DEL and the C1 controls, which also breaks the UTF-8 line
// and paragraph separators), and, inside the two name fields of a telegram
// line, "|". Every other byte is copied unchanged. The window and the wire
// get the lines unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmaro {

// Where the two name fields (LangName, Kuerzel) of a telegram line stand:
// key "|" LangName "|" Kuerzel "|" telegram.
struct NameFields {
    std::size_t longNameBegin = 0;
    std::size_t longNameSize = 0;
    std::size_t shortNameSize = 0;
    std::size_t shortNameBegin() const { return longNameBegin + longNameSize + 1; }
};

// The first byte in [p, end) that is escaped outside names, or end.
const char* firstByteToEscape(const char* p, const char* end);

// The client's part of its telegram lines, key "|" LangName "|" Kuerzel "|",
// escaped as appendEscapedLine escapes it within a whole telegram line (names
// with "|" escaped inside them), so that this part followed by the telegram
// escaped alone is the same text.
std::string escapedClientPart(std::string_view key, std::string_view longName, std::string_view shortName);

// Appends `line` escaped, then "\n".
void appendEscapedLine(std::string& out, std::string_view line);
// The same for a telegram line whose names may hold "|": those are escaped too.
void appendEscapedLine(std::string& out, std::string_view line, const NameFields& names);

// Local time in ISO 8601 with milliseconds and UTC offset, as in
// "2026-12-16T14:03:07.123+01:00" (29 characters), from ms since the epoch
// (UTC) and the offset of local time from UTC in seconds at that moment.
inline constexpr std::size_t TimestampSize = 29;
void formatTimestamp(char (&out)[TimestampSize + 1], std::int64_t msSinceEpoch, long utcOffsetSeconds);

// The local timestamps of moments that come by the thousand per second: the
// UTC offset (it changes with daylight saving time) is asked of the system
// once a second, the text is made once a millisecond. One per thread.
class LocalTimestamps {
public:
    // The timestamp of `msSinceEpoch`, TimestampSize characters; valid until the next call.
    std::string_view at(std::int64_t msSinceEpoch);

private:
    std::int64_t stampMs_ = INT64_MIN;
    std::int64_t offsetSecond_ = INT64_MIN;  // the second whose UTC offset is known
    long utcOffset_ = 0;
    char stamp_[TimestampSize + 1] = {};
};

// "velmaro: N log lines dropped\n": stands where N lines went missing.
std::string dropNote(std::uint64_t lines);

// The line ends a client row shows: "CR " for each CR and "LF " for each LF,
// in order; other bytes add nothing.
std::string ZeilenEndeText(std::string_view lineEnd);

}  // namespace velmaro
