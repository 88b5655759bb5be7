// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tessora/core/StationId.h"

namespace tessora {

namespace {

// Turns the operator's SHORT,LONG text into a checked StationId and builds the line that announces
// it. parseStationId splits the text, runs checkName on each half and then applies the length
// limits. idLine checks nothing itself, so an id built by other means has to meet the same rules
// beforehand.
constexpr std::string_view IdPrefix = "ID:";

// Printable in Windows-1252: no control bytes, no DEL, none of the five
// unassigned bytes.
bool printable(unsigned char b)
{
    if (b < 0x20 || b == 0x7F)
        return false;
    return b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D;
}

// Why a name cannot go on the wire as given; empty when it can.
std::string checkName(std::string_view name, std::string_view which)
{
    const std::string w(which);
    if (name.empty())
        return "the " + w + " name is empty";
    // front() and back() need a non-empty name, which the check above ensures.
    if (name.front() == ' ' || name.back() == ' ')
        return "the " + w + " name begins or ends with a blank, which the hub would drop";
    for (const char c : name) {
        if (c == '|')
            return "the " + w + " name holds '|', which separates the columns of the hub's log";
        if (!printable(static_cast<unsigned char>(c)))
            return "the " + w + " name holds a control character or a byte Windows-1252 does not assign";
    }
    return {};
}

}  // namespace

StationId defaultStationId() { return {std::string(DefaultShortName), std::string(DefaultLongName)}; }

std::optional<StationId> parseStationId(std::string_view value, std::string& error)
{
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos) {
        error = "expected SHORT,LONG: a short name, a comma and a long name";
        return std::nullopt;
    }
    // Everything after the first comma is the long name, so "A,B,C" gives "A" and "B,C".
    StationId id{std::string(value.substr(0, comma)), std::string(value.substr(comma + 1))};
    // The first part of the if stores checkName's text in error, so a refusal returns with its
    // reason already set.
    if (error = checkName(id.shortName, "short"); !error.empty())
        return std::nullopt;
    if (id.shortName.size() > MaxShortName) {
        error = "the short name has more than " + std::to_string(MaxShortName) + " characters";
        return std::nullopt;
    }
    if (error = checkName(id.longName, "long"); !error.empty())
        return std::nullopt;
    // The 1 is the comma; CR LF is not counted. With "S1" this gives 256 - 3 - 2 - 1 = 250. The
    // short name has at most five characters by now, so the unsigned subtraction cannot wrap.
    const std::size_t room = MaxIdLine - IdPrefix.size() - id.shortName.size() - 1;
    if (id.longName.size() > room) {
        error = "the long name has more than " + std::to_string(room)
                + " characters with this short name (the hub keeps " + std::to_string(MaxIdLine)
                + " characters of a line)";
        return std::nullopt;
    }
    error.clear();
    return id;
}

std::string idLine(const StationId& id)
{
    std::string line(IdPrefix);
    line += id.shortName;
    line += ',';
    line += id.longName;
    line += "\r\n";
    return line;
}

}  // namespace tessora
