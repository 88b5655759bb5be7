// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pure part of `zlv bridge`: the NATS subjects of a site, which lines are
// carried between a hub and NATS, and the bounded queue that keeps lines while
// the other side is away. No Qt, no sockets, no locks.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zlv::bridge {

// What `--site` and `--prefix` may hold: a site is one subject token of
// letters, digits, '-' and '_'; a prefix is one or more such tokens joined by
// dots. Wildcards, blanks and empty tokens would make other sites' subjects.
inline constexpr std::size_t MaxNameLength = 64;
std::optional<std::string> siteError(std::string_view site);
std::optional<std::string> prefixError(std::string_view prefix);
// What `--subjects` may hold: tokens as in a prefix, the last one may be '*' or '>'.
std::optional<std::string> subjectsError(std::string_view subjects);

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
// A user name or password in a URL would stand on the command line in the
// clear: such a URL is refused, pointing at the files.
UrlList splitUrls(std::string_view text);

// The secret in a file's text: its first line without the line end. Empty,
// or holding control characters: the error instead.
std::optional<std::string> secretError(std::string_view fileText, std::string* secret);

// Whether a telegram line (without its line end) goes across: 1 to 256
// characters of bytes 32-255, with a key before a colon, and not a PING, PONG
// or ID line, which belong to one hub connection only. A message from NATS
// holding a line end would smuggle in a second line; it is not carried.
bool carried(std::string_view line);

// Core mode carries the lines of one read from the hub in as few NATS
// messages as fit `PackBytes` each: the lines joined by CR LF, so that a
// single line is a message as it stands. The receiving side cuts a message
// at each CR LF and checks every piece on its own (`carried`): a lone CR or
// LF stays inside its piece and keeps it out.
inline constexpr std::size_t PackBytes = 64 * 1024;
template <class F>
void forEachLine(std::string_view message, F&& f)
{
    for (;;) {
        const auto end = message.find("\r\n");
        f(message.substr(0, end));
        if (end == std::string_view::npos)
            return;
        message.remove_prefix(end + 2);
    }
}

// Lines waiting for their side to come back, bounded by a number of lines and
// a number of bytes. A line that does not fit is dropped and counted; the
// oldest ones stay, so what arrives keeps its order.
class Backlog {
public:
    Backlog(std::size_t maxLines, std::size_t maxBytes)
        : maxLines_(maxLines),
          maxBytes_(maxBytes)
    {
    }

    // False (and counted) when the line does not fit.
    bool push(std::string line);
    std::optional<std::string> pop();
    std::deque<std::string> takeAll();
    bool empty() const { return lines_.empty(); }
    std::size_t size() const { return lines_.size(); }
    std::size_t bytes() const { return bytes_; }
    const std::deque<std::string>& lines() const { return lines_; }
    // Drops counted since the last call.
    std::uint64_t takeDropped();

private:
    std::deque<std::string> lines_;
    std::size_t maxLines_, maxBytes_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
};

// The same bounds as a Backlog, for the lines on their way to the hub: each
// kept with its CR LF in one buffer, as the hub takes them, so that a line
// costs no allocation of its own. The lines hold no CR or LF (`carried`).
class HubQueue {
public:
    HubQueue(std::size_t maxLines, std::size_t maxBytes)
        : maxLines_(maxLines),
          maxBytes_(maxBytes)
    {
    }

    // False (and counted) when the line does not fit.
    bool push(std::string_view line);
    // Appends whole lines from the front, each with its CR LF, to `out`: as
    // many as fit `maxBytes`, and one at least while any waits. Returns how many.
    std::size_t take(std::string& out, std::size_t maxBytes);
    bool empty() const { return lines_ == 0; }
    std::size_t size() const { return lines_; }
    std::size_t bytes() const { return bytes_; }  // without the line ends, as a Backlog counts
    std::uint64_t takeDropped() { return std::exchange(dropped_, 0); }

private:
    std::string buffer_;
    std::size_t head_ = 0;  // where the first line waiting starts
    std::size_t maxLines_, maxBytes_;
    std::size_t lines_ = 0, bytes_ = 0;
    std::uint64_t dropped_ = 0;
};

// The bounds the bridge uses each way.
inline constexpr std::size_t QueueLines = 10000;
inline constexpr std::size_t QueueBytes = 4u << 20;

// "zlv: bridge: 3 telegrams dropped on the way to NATS" without the "zlv: ".
std::string droppedText(std::uint64_t count, std::string_view where);

// --- one bridge per hub --------------------------------------------------------
// A hub takes one bridge. Two would each publish its telegrams and each send
// every other site's telegrams into it: every client would see them twice and
// the bridges would echo each other for ever. A hub does not tell a client who
// else is connected, and a test line would reach every station, so a bridge
// learns it from what it sees anyway: the same ZLV line from its hub and from
// NATS means another bridge on this hub (it published what the hub gave both,
// or sent into the hub what NATS gave both). Clock lines do not count: sites
// with synchronised clocks send the same ones.
//
// After every (re)connect a bridge waits: it carries nothing and keeps what it
// gets; it publishes each ZLV line of its hub as a probe on a control subject
// instead, and says there that it waits. It starts carrying once a ZLV line of
// its hub, or (when no older bridge waits) a ZLV line of another site, has gone
// `windowMs` without showing up on the other side. It refuses for good when
// two lines match a carrying bridge's lines or an older waiting bridge's
// probes (one could be two sites sending the same telegram at once). For
// `checkMs` after it starts carrying a match sends it back to waiting, which
// settles two bridges that started carrying at the same moment.

// Which of two bridges is older: the one started first, then the smaller number.
struct BridgeId {
    std::uint64_t startMs = 0;
    std::uint64_t random = 0;
    auto operator<=>(const BridgeId&) const = default;
};
std::string idText(BridgeId id);
std::optional<BridgeId> parseId(std::string_view text);
// "ID LINE" on the probe subject.
std::string probeText(BridgeId id, std::string_view line);
struct Probe {
    BridgeId id;
    std::string_view line;
};
std::optional<Probe> parseProbe(std::string_view text);
// _zlvbridge.PREFIX.probe and _zlvbridge.PREFIX.waiting: outside PREFIX.> (and so
// outside the stream), and no site's subject.
std::string probeSubject(std::string_view prefix);
std::string waitingSubject(std::string_view prefix);
// Whether a line counts for the claim.
bool claimLine(std::string_view line);

class Claim {
public:
    enum class State { Waiting, Carrying, Refused };
    static constexpr std::int64_t WindowMs = 500;
    static constexpr std::int64_t CheckMs = 3000;
    static constexpr std::int64_t PeerMs = 1500;    // a waiting bridge unheard of this long is gone
    static constexpr std::size_t MaxLines = 20000;  // per kind; the oldest go first
    static constexpr int MatchesToRefuse = 2;

    explicit Claim(BridgeId self, std::int64_t windowMs = WindowMs, std::int64_t checkMs = CheckMs)
        : self_(self),
          windowMs_(windowMs),
          checkMs_(checkMs)
    {
    }

    // Either side (re)connected or went away: wait again, forget what was seen.
    void restart(std::int64_t now);
    // A line from this site's hub.
    void fromHub(std::string_view line, std::int64_t now);
    // A line another bridge carried to NATS, of any site (this one's name included).
    void fromSite(std::string_view line, std::int64_t now);
    void fromProbe(BridgeId from, std::string_view line, std::int64_t now);
    void waitingPeer(BridgeId from, std::int64_t now);
    // Lets time pass: may start carrying.
    void tick(std::int64_t now);

    State state() const { return state_; }
    // Whether lines still need to be shown to it.
    bool watching() const
    {
        return state_ == State::Waiting || (state_ == State::Carrying && watchingUntil_ > lastNow_);
    }
    const std::string& reason() const { return reason_; }
    BridgeId self() const { return self_; }

private:
    struct Lines {
        struct Entry {
            std::int64_t at;
            BridgeId from;  // probes only
        };
        using Map = std::unordered_multimap<std::string, Entry>;
        Map byLine;
        std::deque<Map::iterator> order;  // oldest first
        void add(std::string_view line, Entry e);
        void expire(std::int64_t before);
        void clear();
        // Seen at or after `since`, from a bridge older than `than` when given.
        bool holds(std::string_view line, std::int64_t since, const BridgeId* than = nullptr) const;
    };
    void carry(std::int64_t now);
    void refuse(std::string why);
    void matched(std::string why, std::int64_t now);

    BridgeId self_;
    std::int64_t windowMs_, checkMs_;
    State state_ = State::Waiting;
    std::string reason_;
    std::int64_t lastNow_ = 0, watchingUntil_ = 0;
    int matches_ = 0;
    Lines hub_, site_, probes_;
    std::deque<std::int64_t> pendingHub_, pendingSite_;                           // unmatched lines, by time
    std::unordered_map<std::uint64_t, std::pair<BridgeId, std::int64_t>> peers_;  // waiting, older than self
};

// --- JetStream ---------------------------------------------------------------
// Each telegram a bridge publishes carries the de-duplication id ORIGIN.SEQ:
// ORIGIN is the bridge's id (a new one at every start), SEQ counts from 1.
// A retry sends the same id, so that the stream stores it once; the
// receiving side puts each origin's telegrams back in order, since a retry
// can land behind a later telegram, and drops what it has had already.
std::string msgId(BridgeId origin, std::uint64_t seq);
struct MsgId {
    std::string origin;
    std::uint64_t seq = 0;
};
std::optional<MsgId> parseMsgId(std::string_view text);

class Sequencer {
public:
    static constexpr std::int64_t GapMs = 120000;  // how long a later telegram waits for a missing one
    static constexpr std::size_t MaxOrigins = 4096;

    enum class Verdict { Ready, Held, Duplicate };
    // A telegram with `token` (the caller's handle): Ready (it and then
    // `released()` go to the hub, in this order), Held until the ones before it
    // came, or Duplicate (had already).
    Verdict offer(const MsgId& id, std::uint64_t token, std::int64_t now);
    // Held telegrams that may go now, in order: those behind a filled gap, or
    // behind a gap older than GapMs (the missing ones are counted as lost).
    std::vector<std::uint64_t> released(std::int64_t now);
    std::uint64_t takeLost() { return std::exchange(lost_, 0); }
    std::size_t held() const;
    // What the hub had before a restart (the state file): later ones only.
    void had(const std::string& origin, std::uint64_t seq, std::int64_t now);

private:
    struct Origin {
        std::uint64_t next = 0;                                                // 0: none seen yet
        std::map<std::uint64_t, std::pair<std::uint64_t, std::int64_t>> held;  // seq -> token, since
        std::int64_t lastSeen = 0;
    };
    std::unordered_map<std::string, Origin> origins_;
    std::vector<std::uint64_t> ready_;
    std::uint64_t lost_ = 0;
};

// zlv history: a train number is 1 to 6 characters, none of them a blank or
// a control character; a telegram's train is its ZugNr without the blanks
// on the left, for ZLV lines with a body of at least 10 characters.
std::optional<std::string> trainError(std::string_view train);
std::optional<std::string> trainOf(std::string_view line);

// The state file of --state-file: one "ORIGIN SEQ" line per origin, the last
// telegram of that origin the hub has had. Lines that do not parse are skipped.
std::string stateText(const std::map<std::string, std::uint64_t>& had);
std::map<std::string, std::uint64_t> parseState(std::string_view text);

// --- exactly once into the hub (--jetstream with --http) -----------------------
// Only the hub can say what it read of a connection whose bridge died: what
// the bridge's socket had taken may be thrown away by a reset. So before each
// write to the hub the state file notes the connection (the bridge's end and
// when it connected), how many lines and bytes went on it before, and the
// telegrams given to it since; the hub's console lists each closed connection
// with the lines (`telegrams_in`) and bytes it read. A telegram counts as
// read once its CR is: the hub frames a line at its first line-end byte and
// drops a partial last line when the connection ends.
struct Given {
    std::string origin;
    std::uint64_t seq = 0;
    std::uint32_t bytes = 0;  // CR LF included
    bool operator==(const Given&) const = default;
};
struct HubNote {
    std::string address;  // the bridge's end of the connection
    std::uint16_t port = 0;
    std::int64_t connectedMs = 0;   // ms since the epoch
    std::uint64_t linesBefore = 0;  // lines read by the hub for sure, the bridge's ID line included
    std::uint64_t bytesBefore = 0;  // their bytes
    std::vector<Given> given;       // written (or about to be) after them, in order
    bool operator==(const HubNote&) const = default;
};
// How many of `note.given` the hub read whole, when it read `linesIn` lines
// and `bytesIn` bytes of the connection in all: the smaller of the two
// counts (a hub cutting a connection off counts the bytes of the read it
// stops in, not the lines after the cut).
std::size_t receivedOf(const HubNote& note, std::uint64_t linesIn, std::uint64_t bytesIn);
// Moves the first `n` of `note.given` into `had` (per origin, the last one)
// and past `linesBefore` and `bytesBefore`.
void takeReceived(HubNote& note, std::size_t n, std::map<std::string, std::uint64_t>& had);

// The connection in a console answer (GET /api/connections): with `closed`
// the one of `note`'s port and address connected nearest to its time (within
// ClosedSlackMs; a port comes again in time), otherwise the open one.
struct HubCounts {
    std::uint64_t linesIn = 0, bytesIn = 0;
};
inline constexpr std::int64_t ClosedSlackMs = 60000;
std::optional<HubCounts> findConnection(std::string_view json, const HubNote& note, bool closed);
// "&peer=ADDRESS:PORT" of `note`'s connection for that console request, so
// that the hub lists that connection alone (a hub that does not know the
// parameter lists them all, and findConnection picks it out).
std::string peerQuery(const HubNote& note);
// "2026-12-16T14:03:07.123+01:00" (the console's times) in ms since the epoch.
std::optional<std::int64_t> timestampMs(std::string_view text);

// The state file with a note: the "ORIGIN SEQ" lines, then "connection
// ADDRESS PORT MS LINES BYTES" and the given telegrams as runs, "given ORIGIN
// SEQ COUNT BYTES" (COUNT telegrams of BYTES each, the seqs counting up by
// one). Older bridges skip those lines.
std::string stateText(const std::map<std::string, std::uint64_t>& had, const HubNote& note);
std::optional<HubNote> parseNote(std::string_view text);

// The durable consumer of a site: "zlv-" + site, a name of its own per site.
std::string durableName(std::string_view site);

}  // namespace zlv::bridge
