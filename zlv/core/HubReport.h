// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What zlv status and zlv clients print, made from the answers of the hub's
// console (/api/status, /api/clients). Fields the hub adds later are shown
// too; fields it leaves out are shown as "-". Pure: no Qt, no I/O.
#include <cstdint>
#include <string>
#include <string_view>

namespace zlv {

// The text for standard output, or why the answer is of no use.
struct Report {
    std::string text;
    std::string error;
};

// Sections of NAME:VALUE lines: "# Hub" for the plain fields, one section
// per object ("# clients", "# watch"); lists joined with ",". uptime_s gets
// an "uptime:1d 2h 3m 4s" line below it.
Report statusReport(std::string_view json);
// The answer as one line of compact JSON.
Report statusJsonLine(std::string_view json);

// A table, one client a line in the hub's order, and a total. `nowMs` (ms
// since the epoch) gives the CONNECTED column from connected_since.
Report clientsReport(std::string_view json, std::int64_t nowMs);
// One compact JSON object a client, one a line.
Report clientsJsonLines(std::string_view json);

// The board (/api/board): a table, one position a line by address, and a
// total. CHANGED is UTC time; "-" for a position not changed yet.
Report boardReport(std::string_view json);
// A train's telegrams (/api/trains/N, newest first), oldest first, one a
// line: TIME ADDRESS TYPE SENDER SHORT_NAME LINE.
Report historyReport(std::string_view json);
// What zlv bridge tells the hub's console (POST /api/bridge): its site and
// the telegrams it dropped since it started.
std::string bridgeDropReport(std::string_view site, std::uint64_t dropped);
// The reason in an error answer's body ({"error": REASON}), for a
// terminal; empty when there is none.
std::string answerError(std::string_view body);
// ms since 1970 as "2027-01-03T14:03:07.412Z".
std::string utcTime(std::int64_t ms);

// "1d 2h 3m 4s", leading zero units left out ("5s", "2h 0m 7s").
std::string durationText(std::int64_t seconds);

// "2027-01-03T14:03:07.412+01:00" (also "Z", without milliseconds) as ms
// since the epoch, or -1 when it is no such time.
std::int64_t parseIsoTime(std::string_view text);

// Text for a terminal: control characters (C0, DEL, and the C1 range of
// UTF-8) and the backslash as \xHH, everything else as it is.
std::string terminalText(std::string_view utf8);

}  // namespace zlv
