// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's login, without sockets: the token from its file, the
// sessions a login opens, and the checks of Host names and origins.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::console {

// The token in `path`: the file's first line, without surrounding blanks.
// Refused (empty, with the reason in `error`, which never holds the token)
// when the file is not a regular file, can be read by its group or others,
// or holds no token.
std::optional<std::string> readTokenFile(const std::string& path, std::string* error);

// Equal in a time that depends on the lengths only.
bool sameSecret(std::string_view a, std::string_view b);

// The value of cookie `name` in a Cookie header, or empty.
std::string_view cookieValue(std::string_view header, std::string_view name);

// Sessions opened by a login: random identifiers, each valid for
// Lifetime; at most MaxSessions, the oldest dropped first.
class Sessions {
public:
    static constexpr std::size_t MaxSessions = 64;
    static constexpr std::int64_t LifetimeMs = 12 * 3600 * 1000;
    // A new identifier (64 hex digits); empty when the system has no random bytes.
    std::string open(std::int64_t nowMs);
    bool valid(std::string_view id, std::int64_t nowMs);

private:
    struct Session {
        std::string id;
        std::int64_t openedMs;
    };
    std::deque<Session> sessions_;
};

// "a,b,c" into names (lower case); empty when a name is empty or holds
// anything but letters, digits, '-' and '.'.
std::optional<std::vector<std::string>> parseHostList(std::string_view text);

// The host of a Host header value (or of an origin's authority), without the
// port and brackets.
std::string_view hostName(std::string_view host);

// Whether a Host header names this console: empty, localhost, a literal IPv4
// or IPv6 address, or one of `allowed` (any case). Other names could point at
// this machine from a site that controls them (DNS rebinding).
bool hostAllowed(std::string_view host, const std::vector<std::string>& allowed);

// Whether a WebSocket's Origin may read the live stream: none, the page's
// own ("http://" + Host), or http(s)://NAME[:PORT] for an allowed name.
bool originAllowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed);

// Whether `address` (IPv4, dotted) is a loopback address.
bool isLoopback(const std::string& address);

}  // namespace velmaro::console
