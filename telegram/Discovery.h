// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Discovery datagrams on UDP 57111 and the rules for reading them.
//   query  = "QJSERVER?"                     (exactly; broadcast to 255.255.255.255:57111)
//   reply  = "QJSERVERPORT:" port-text       (at most 80 bytes, sent from port 57111)
// A receiver takes at most 2047 bytes; the text is the payload up to its first NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telegram::discovery {

inline constexpr std::string_view Query = "QJSERVER?";
inline constexpr std::string_view ReplyPrefix = "QJSERVERPORT:";
inline constexpr std::size_t MaxPayload = 2047;  // bytes a receiver takes of one datagram
inline constexpr std::size_t MaxReply = 80;
inline constexpr int WatchIntervalMs = 2000;
inline constexpr int StationIntervalMs = 3000;

// The payload up to its first NUL (the whole payload when it holds none).
std::string_view payloadText(std::string_view payload);

bool isQuery(std::string_view text);
bool isReply(std::string_view text);

// "QJSERVERPORT:" + newPort, cut to 80 bytes.
std::string makeReply(std::string_view newPort);

// The port a station reads from a reply text: from character 14 on, leading
// blanks skipped, the decimal digits up to the first other character; 0 when
// there is none. Numbers beyond 65535 come back as read, so a caller can show
// them (isPort says whether one can be connected to); very long ones
// saturate at ReplyPortLimit instead of overflowing.
inline constexpr long ReplyPortLimit = 999'999'999;
long replyPort(std::string_view text);

// Whether a port read from a reply can be connected to.
constexpr bool isPort(long port) { return port >= 1 && port <= 65535; }

// What the hub's responder does with one received datagram.
struct ResponderAnswer {
    enum class Action { Nothing, Answer, Log } action = Action::Nothing;
    std::string data;  // the reply to send, or the log line to write
};
// `size` is the datagram's real size: 2048 bytes or more are dropped unanswered
// and unlogged, whatever a truncating receive delivered in `payload`.
ResponderAnswer respond(std::string_view payload, std::size_t size, std::string_view sender, std::uint16_t senderPort,
                        std::string_view newPort);

}  // namespace telegram::discovery
