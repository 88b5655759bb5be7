#pragma once
// The pure part of `zlv bridge`: the NATS subjects of a site, which lines are
// carried between a hub and NATS, and the bounded queue that keeps lines while
// the other side is away. No Qt, no sockets, no locks.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlv::bridge {

// What `--site` and `--prefix` may hold: a site is one subject token of
// letters, digits, '-' and '_'; a prefix is one or more such tokens joined by
// dots. Wildcards, blanks and empty tokens would make other sites' subjects.
inline constexpr std::size_t MaxNameLength = 64;
std::optional<std::string> siteError(std::string_view site);
std::optional<std::string> prefixError(std::string_view prefix);

// "zlv" + "north" -> "zlv.north": where a site publishes its hub's telegrams.
std::string siteSubject(std::string_view prefix, std::string_view site);
// "zlv.*": every site's subject.
std::string allSitesSubject(std::string_view prefix);
// The site a subject under `prefix` names, or none for any other subject.
std::optional<std::string> siteOf(std::string_view prefix, std::string_view subject);

// `--nats` split at commas into server URLs; "host:port" gets "nats://" in
// front. An empty list, an empty entry or one with blanks or control
// characters gives the error instead.
struct UrlList {
    std::vector<std::string> urls;
    std::string error;
};
UrlList splitUrls(std::string_view text);

// Whether a telegram line (without its line end) goes across: 1 to 256
// characters of bytes 32-255, with a key before a colon, and not a PING, PONG
// or ID line, which belong to one hub connection only. A message from NATS
// holding a line end would smuggle in a second line; it is not carried.
bool carried(std::string_view line);

// Lines waiting for their side to come back, bounded by a number of lines and
// a number of bytes. A line that does not fit is dropped and counted; the
// oldest ones stay, so what arrives keeps its order.
class Backlog {
public:
    Backlog(std::size_t maxLines, std::size_t maxBytes) : maxLines_(maxLines), maxBytes_(maxBytes) {}

    // False (and counted) when the line does not fit.
    bool push(std::string line);
    std::optional<std::string> pop();
    bool empty() const { return lines_.empty(); }
    std::size_t size() const { return lines_.size(); }
    std::size_t bytes() const { return bytes_; }
    // Drops counted since the last call.
    std::uint64_t takeDropped();

private:
    std::deque<std::string> lines_;
    std::size_t maxLines_, maxBytes_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
};

// The bounds the bridge uses each way.
inline constexpr std::size_t QueueLines = 10000;
inline constexpr std::size_t QueueBytes = 4u << 20;

// "zlv: bridge: 3 telegrams dropped on the way to NATS" without the "zlv: ".
std::string droppedText(std::uint64_t count, std::string_view where);

}  // namespace zlv::bridge
