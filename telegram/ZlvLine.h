// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "ZLV:" line as a station writes and reads it: the station, and zlv
// when it sends or shows a telegram as a station would.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telegram {

inline constexpr std::string_view ZlvLinePrefix = "ZLV:";
// The Vorsatz field of every line a station writes.
inline constexpr std::string_view StationPrefix = "42";

// S fitted to exactly Width characters: cut on the right, padded on the left
// with Fill, then every byte that is not a blank, 0-9 or A-F made a blank.
// Never fails; any input gives a text of Width bytes.
std::string Formatiere(std::string_view S, std::size_t Width, char Fill);

// The 22-byte line that SendeZLV writes: "ZLV:" + "42" + Typ(2, '0') +
// ZugNr(6, ' ') + Adresse(6, '0') + CR LF. Any field length is accepted.
std::string zlvLine(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse);

// The four body fields of a received line, as they stand (not yet cleaned).
struct ZlvFields {
    std::string Vorsatz;
    std::string Typ;
    std::string ZugNr;
    std::string Adresse;
    bool operator==(const ZlvFields&) const = default;
};

// Decodes one received line. Returns nothing unless the line, without its
// outer blanks, begins with "ZLV:" exactly; a short body is filled with
// blanks, characters after the 16th (the old-format filler) are ignored.
std::optional<ZlvFields> EmpfangeZLV(std::string_view line);

}  // namespace telegram
