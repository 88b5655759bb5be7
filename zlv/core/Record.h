// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record file: one telegram a line, plain text.
//   MILLISECONDS TAB FORMAT TAB TELEGRAM LF
// MILLISECONDS counts from the first telegram; FORMAT is "new" or "old";
// TELEGRAM is the received line without its line end, escaped by escapeBytes.
// Lines starting with "#" and empty lines are comments. Before the first
// telegram stands "# start TIME": the local wall-clock time of MILLISECONDS 0
// in ISO 8601 with its UTC offset (files written before it have none).
#include "telegram/Framer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zlv {

// Bytes outside 0x20..0x7E and the backslash become \xHH (upper-case hex), so
// the text is plain ASCII, holds no tab or line end, and reads back exactly.
std::string escapeBytes(std::string_view bytes);

// The inverse of escapeBytes; nothing for a backslash not followed by xHH.
std::optional<std::string> unescapeBytes(std::string_view text);

struct RecordEntry {
    std::int64_t ms = 0;
    telegram::Format format = telegram::Format::New;
    std::string text;
    bool operator==(const RecordEntry&) const = default;
};

inline constexpr std::string_view RecordHeader =
    "# zlv record: milliseconds since the first telegram <TAB> new|old <TAB> telegram (\\xHH escapes)\n";

inline constexpr std::string_view StartComment = "# start ";

std::string_view formatName(telegram::Format f);

// "# start " + `isoTime` + LF.
std::string startLine(std::string_view isoTime);

// One line of the file, LF included.
std::string recordLine(const RecordEntry& e);

// One line of a file (its LF removed; a CR before it is tolerated).
// monostate: a comment or empty line; std::string: what is wrong with it.
using ParsedLine = std::variant<std::monostate, RecordEntry, std::string>;
ParsedLine parseRecordLine(std::string_view line);

// A whole file: its entries, or the first error as "line N: ...". All entries
// must share one format, since one connection replays them.
struct Recording {
    std::vector<RecordEntry> entries;
    std::string error;
    std::string start;  // TIME of the "# start" comment; empty when the file has none
};
Recording parseRecording(std::string_view content);

// When each entry is due, in ms after the first one, at `speed` times the
// recorded speed. Times that go back are due with the entry before them.
std::vector<std::int64_t> schedule(const std::vector<RecordEntry>& entries, double speed);

}  // namespace zlv
