// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ZLV telegram formats shared by the hub, the station and the command-line client.
//
// Grammar (one byte a character; telegram characters are bytes 32..255):
//   body      = Vorsatz(2) Typ(2) ZugNr(6) Adresse(6) [Filler(4)]
//   old line  = body20                      ; hub writes body20 CR LF
//   new line  = key ":" value CR LF         ; key compared byte for byte
//   keys      = "ZLV" body | "UHR" hh:mm:ss | "ID" short["," long] | "PING" any | "PONG" ""
// Receivers end a line at CR or LF alike and ignore empty lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telegram {

inline constexpr std::string_view PortAlt = "50099";
inline constexpr std::string_view PortNeu = "50100";
inline constexpr std::uint16_t PortAltNr = 50099;
inline constexpr std::uint16_t PortNeuNr = 50100;
inline constexpr std::uint16_t DiscoveryPortNr = 57111;

inline constexpr std::string_view CRLF = "\r\n";

// Body fields as (0-based offset, length).
struct Field {
    std::size_t pos;
    std::size_t len;
};
inline constexpr Field Vorsatz{0, 2};
inline constexpr Field Typ{2, 2};
inline constexpr Field ZugNr{4, 6};
inline constexpr Field Adresse{10, 6};
inline constexpr Field Filler{16, 4};
inline constexpr std::size_t NewBodyLength = 16;  // what a station writes
inline constexpr std::size_t OldBodyLength = 20;  // old format, always exactly this

inline constexpr std::string_view KeyZLV = "ZLV";
inline constexpr std::string_view KeyUHR = "UHR";
inline constexpr std::string_view KeyID = "ID";
inline constexpr std::string_view KeyPING = "PING";
inline constexpr std::string_view PongLine = "PONG:\r\n";

inline constexpr std::string_view ClockType = "91";
inline constexpr std::string_view IdType = "92";
inline constexpr std::string_view ClockPrefix = "9991";  // "99" prefix + type 91

inline constexpr std::string_view DefaultStationIdLine = "ID:DTN,Devezu-Vuvu-Ravoroz";

// Characters from (1-based) position `from`, at most `count` of them; what lies
// beyond the end of s is simply missing (so the result may be shorter or empty).
std::string_view part(std::string_view s, std::size_t from, std::size_t count);

// First n characters of s, filled with blanks on the right up to n.
std::string NormLaenge(std::string_view s, std::size_t n);

// First n characters of s, "0" put in front up to n, every non-digit made "0".
std::string NormZiffern(std::string_view s, std::size_t n);

// s without leading and trailing blanks (only byte 32 counts as blank).
std::string_view trimBlanks(std::string_view s);

}  // namespace telegram
