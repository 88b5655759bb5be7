#pragma once
// The record file: one telegram a line, plain text.
//   MILLISECONDS TAB FORMAT TAB TELEGRAM LF
// MILLISECONDS counts from the first telegram; FORMAT is "new" or "old";
// TELEGRAM is the received line without its line end, escaped by Maskiere.
// Lines starting with "#" and empty lines are comments.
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
std::string Maskiere(std::string_view bytes);

// The inverse of Maskiere; nothing for a backslash not followed by xHH.
std::optional<std::string> Demaskiere(std::string_view text);

struct Eintrag {
    std::int64_t ms = 0;
    telegram::Format format = telegram::Format::Neu;
    std::string telegramm;
    bool operator==(const Eintrag&) const = default;
};

inline constexpr std::string_view AufnahmeKopf =
    "# zlv record: milliseconds since the first telegram <TAB> new|old <TAB> telegram (\\xHH escapes)\n";

std::string_view FormatName(telegram::Format f);

// One line of the file, LF included.
std::string AufnahmeZeile(const Eintrag& e);

// One line of a file (its LF removed; a CR before it is tolerated).
// monostate: a comment or empty line; std::string: what is wrong with it.
using GeleseneZeile = std::variant<std::monostate, Eintrag, std::string>;
GeleseneZeile LeseZeile(std::string_view zeile);

// A whole file: its entries, or the first error as "line N: ...". All entries
// must share one format, since one connection replays them.
struct Aufnahme {
    std::vector<Eintrag> eintraege;
    std::string fehler;
};
Aufnahme LeseAufnahme(std::string_view inhalt);

// When each entry is due, in ms after the first one, at `tempo` times the
// recorded speed. Times that go back are due with the entry before them.
std::vector<std::int64_t> Zeitplan(const std::vector<Eintrag>& eintraege, double tempo);

}  // namespace zlv
