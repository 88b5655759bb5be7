// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a hub answers discovery queries. A hub started as a spare stays
// silent while another hub answers and answers once none does.
//
// A discovery reply alone proves nothing: anyone can send one. So a spare
// links to the new-format port of every address that replies (the port the
// reply names, else 50100), announces itself and asks "PING:Rolle?". Only a
// link that answers with a PONG counts as a hub, and the answer says what
// kind: a spare answers "PONG:Reserve" (silent) or "PONG:Reserve aktiv"
// (answering); every other PONG, the plain "PONG:" of any other hub
// included, is a plain hub, which always answers. A spare gives way to every
// plain hub, and of two answering spares the one with the higher address
// gives way, so exactly one hub answers unless two plain hubs do.
//
// The link stays up while its hub counts and tells of the hub's end at once:
// a spare whose link to the only answering hub ends tries once more and takes
// over when that fails too, or at once when a PING went unanswered, without
// waiting for the watch.
//
// Pure: the socket side opens and closes the links this asks for (takeOpen,
// takeClose) and reports what they answer (linkAnswered, linkLost).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

// Dotted-decimal IPv4 ("10.0.0.1") as a number, for ordering; nothing for any other text.
std::optional<std::uint32_t> parseIpv4(std::string_view text);

// What a spare's link sends and reads.
namespace spare {
// Shows the link in the other hub's client list as this hub's spare.
inline constexpr std::string_view IdLine = "ID:RES,Velmaro-Reserve\r\n";
inline constexpr std::string_view PingLine = "PING:Rolle?\r\n";
// A spare's answers to that PING (a plain hub answers "PONG:").
inline constexpr std::string_view PongSilent = "PONG:Reserve\r\n";
inline constexpr std::string_view PongAnswering = "PONG:Reserve aktiv\r\n";
}  // namespace spare

// One discovery reply: its sender and the new-format port it names.
struct HubReply {
    std::string address;
    std::uint16_t port = 0;
    bool operator==(const HubReply&) const = default;
};

// What a hub said about itself on its link.
enum class PeerKind {
    Plain,           // any PONG but a spare's: it always answers discovery
    SpareSilent,     // "PONG:Reserve"
    SpareAnswering,  // "PONG:Reserve aktiv"
};

// The kind a PONG line (without its line end) tells; nothing for a line that is no PONG.
std::optional<PeerKind> pongKind(std::string_view line);

class StandbyRole {
public:
    enum class Role { Active, Standby };
    // Cycles without any other hub a spare waits before it answers.
    static constexpr int QuietCyclesToTakeOver = 2;
    // Addresses linked or tried at once; further new addresses wait for a
    // later cycle, so that a flood of forged replies costs a bounded number
    // of connection attempts.
    static constexpr std::size_t MaxLinks = 16;
    // A linked hub that does not count (a silent spare, or one that never
    // answered) is let go after this many cycles without a reply from it.
    static constexpr int UnheardCyclesToDrop = 5;

    // `standby` false: a plain hub, active for good; it links to nothing.
    explicit StandbyRole(bool standby)
        : standby_(standby),
          role_(standby ? Role::Standby : Role::Active)
    {
    }

    // One watch cycle: `answered` are the replies to the last query (own
    // replies included), `own` the hub's own IPv4 addresses, whose replies
    // are the hub itself. Returns true when the role changed.
    bool cycle(const std::vector<HubReply>& answered, const std::vector<std::string>& own);
    // The link to `address` got a PONG of `kind`. Returns true when the role changed.
    bool linkAnswered(const std::string& address, PeerKind kind);
    // The link to `address` ended or failed to open; `unanswered`: it left a
    // PING unanswered too long, the hub behind it is stalled or gone, and
    // trying again would only wait as long once more. Returns true when the
    // role changed.
    bool linkLost(const std::string& address, bool unanswered = false);

    // Links to open (in this order) and to close, since the last call.
    std::vector<HubReply> takeOpen();
    std::vector<std::string> takeClose();

    Role role() const { return role_; }
    bool answers() const { return role_ == Role::Active; }
    bool standbyMode() const { return standby_; }
    // "active" or "standby".
    const char* name() const { return role_ == Role::Active ? "active" : "standby"; }
    // How many other hubs count now (linked and answering discovery).
    std::size_t countingHubs() const;

private:
    struct Peer {
        std::uint16_t port = 0;
        bool linked = false;  // its link has answered at least once
        PeerKind kind = PeerKind::Plain;
        int unheard = 0;       // cycles since its last reply
        bool retried = false;  // the link is the one try after a lost one
    };
    static bool counts(const Peer& p) { return p.linked && p.kind != PeerKind::SpareSilent; }
    bool anyCounting() const;
    // Active: gives way to a plain hub and to an answering spare with a lower address.
    void stepBackIfOutranked();
    void open(const std::string& address, Peer& p);
    void become(Role r);

    bool standby_;
    Role role_;
    int quietCycles_ = 0;
    // The address other hubs see this hub by, from the last cycle.
    std::optional<std::uint32_t> self_;
    std::map<std::string, Peer> peers_;
    std::vector<HubReply> toOpen_;
    std::vector<std::string> toClose_;
};

}  // namespace velmaro
