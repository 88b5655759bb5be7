// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which telegrams zlv listen shows: --typ, --address, --train. Pure: no Qt, no I/O.
#include "telegram/Framer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlv {

// Each list holds normalised values; a telegram matches when every list that
// is not empty holds its field. With any list set only ZLV telegrams match
// (clock, identification and other lines have no such fields).
struct TelegramFilter {
    std::vector<std::string> Typ;      // two digits, "05"
    std::vector<std::string> Adresse;  // six characters, zero-filled as a station fills it
    std::vector<std::string> ZugNr;    // NormZugNr of the train number, as the station keeps it

    bool any() const { return !Typ.empty() || !Adresse.empty() || !ZugNr.empty(); }
    // `telegram` as framed, without its line end.
    bool matches(telegram::Format f, std::string_view telegram) const;
    bool operator==(const TelegramFilter&) const = default;
};

// The values of one option, "10,21" or "4711": each checked and normalised, or
// what is wrong with them.
struct FilterValues {
    std::vector<std::string> values;
    std::string error;
};
FilterValues typValues(std::string_view list);
FilterValues adresseValues(std::string_view list);
FilterValues zugNrValues(std::string_view list);

// The body of a ZLV telegram (16 or 20 characters as it came), or nothing for
// clock, identification and other lines.
std::optional<std::string_view> zlvBody(telegram::Format f, std::string_view telegram);

}  // namespace zlv
