// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names a station announces in its identification line, and the rules a
// name given on the command line must meet to arrive at the hub unchanged.
#include <optional>
#include <string>
#include <string_view>

namespace tessora {

struct StationId {
    std::string shortName;  // Windows-1252 bytes
    std::string longName;
    bool operator==(const StationId&) const = default;
};

inline constexpr std::string_view DefaultShortName = "DTN";
inline constexpr std::string_view DefaultLongName = "Devezu-Vuvu-Ravoroz";

// The hub keeps five characters of a short name and 256 of a line.
inline constexpr std::size_t MaxShortName = 5;
inline constexpr std::size_t MaxIdLine = 256;

StationId defaultStationId();

// Reads "SHORT,LONG" (Windows-1252 bytes). Refuses, with a message for the
// operator, what the hub would change or misread: no comma, an empty name, a
// short name over five characters, blanks at either end of a name (the hub
// strips them), control characters and bytes Windows-1252 leaves unassigned,
// "|" (it separates the hub's log columns), and a line over 256 characters.
// The long name may hold further commas: the hub splits at the first.
std::optional<StationId> parseStationId(std::string_view value, std::string& error);

// "ID:" + short + "," + long + CR LF.
std::string idLine(const StationId& id);

}  // namespace tessora
