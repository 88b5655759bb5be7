// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/StandbyRole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace velmaro;

namespace {

using Role = StandbyRole::Role;
constexpr Role A = Role::Active;
constexpr Role S = Role::Standby;

// The first octet lands in the top byte, so comparing two parsed values as numbers ranks the
// addresses octet by octet.
TEST(StandbyRoleTest, ParsesDottedDecimalOnly)
{
    EXPECT_EQ(parseIpv4("10.231.9.2"), (10u << 24) | (231u << 16) | (9u << 8) | 2u);
    EXPECT_EQ(parseIpv4("0.0.0.0"), 0u);
    EXPECT_EQ(parseIpv4("255.255.255.255"), 0xFFFFFFFFu);
    // The refused forms cover an empty text, too few and too many octets, an octet above 255, an
    // empty octet, a trailing blank, letters, IPv6, and an octet of four digits even though its
    // value 4 is in range.
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1..2.3", "1.2.3.4 ", "a.b.c.d", "::1", "1.2.3.0004"})
        EXPECT_FALSE(parseIpv4(bad)) << bad;
}

TEST(StandbyRoleTest, PongTellsTheKindOfHub)
{
    EXPECT_EQ(pongKind("PONG:"), PeerKind::Plain);
    // An unknown text after the colon still means a plain hub; only the two spare texts below give
    // another kind.
    EXPECT_EQ(pongKind("PONG:anything"), PeerKind::Plain);
    EXPECT_EQ(pongKind("PONG:Reserve"), PeerKind::SpareSilent);
    EXPECT_EQ(pongKind("PONG:Reserve aktiv"), PeerKind::SpareAnswering);
    EXPECT_EQ(pongKind("PONG:reserve"), PeerKind::Plain);  // the exact words only
    // Without the exact prefix at the very start there is no kind at all, which differs from
    // falling back to Plain.
    for (const char* no : {"", "PONG", "ZLV:PONG:", "pong:", " PONG:"})
        EXPECT_FALSE(pongKind(no)) << no;
}

// One event for the role and what it must leave.
struct Step {
    // Lost and Unanswered both end in linkLost; they differ only in the flag passed with the
    // address.
    enum class Kind { Cycle, Pong, Lost, Unanswered } kind;
    std::vector<std::string> answered;  // Cycle: the replies (each naming 50100)
    std::string address;                // Pong, Lost
    PeerKind peer = PeerKind::Plain;    // Pong
    // Checked right after this step, so a table row also pins down when the role changes, not just
    // where it ends.
    Role after = S;
    // An empty list is a check too: the step must not ask for any link.
    std::vector<std::string> opens;  // the links it asks for, in order
};
Step cyc(std::vector<std::string> answered, Role after, std::vector<std::string> opens = {})
{
    return {Step::Kind::Cycle, std::move(answered), {}, PeerKind::Plain, after, std::move(opens)};
}
Step pong(std::string address, PeerKind k, Role after)
{
    return {Step::Kind::Pong, {}, std::move(address), k, after, {}};
}
// The link ended or could not be opened. When it had counted, the table expects a second try in
// `opens` before the role changes.
Step lost(std::string address, Role after, std::vector<std::string> opens = {})
{
    return {Step::Kind::Lost, {}, std::move(address), PeerKind::Plain, after, std::move(opens)};
}

// The link is there but its PING got no reply. It takes no `opens`, so such a step must not ask
// for a new try.
Step unanswered(std::string address, Role after)
{
    return {Step::Kind::Unanswered, {}, std::move(address), PeerKind::Plain, after, {}};
}

// The steps of a case run in order on one StandbyRole, so each expectation rests on the state left
// by the steps before it.
struct Case {
    const char* name;
    // Handed to the constructor: true starts in Standby, false starts in Active.
    bool standby;
    std::vector<Step> steps;
};

constexpr PeerKind Plain = PeerKind::Plain;
constexpr PeerKind Silent = PeerKind::SpareSilent;
constexpr PeerKind Answering = PeerKind::SpareAnswering;

TEST(StandbyRoleTest, EventsDecideTheRole)
{
    const std::vector<std::string> me = {"127.0.0.1", "10.0.0.5"};
    const std::string h1 = "10.0.0.1";
    const std::string h9 = "10.0.0.9";
    // A spare that has taken over alone.
    const std::vector<Step> alone = {cyc({}, S), cyc({}, A)};
    // Puts the two quiet cycles of `alone` in front, so the steps given here start on an active
    // spare. A failure message counts those two as well: its step 3 is the first step written in
    // the case.
    const auto after = [&alone](std::vector<Step> more) {
        std::vector<Step> all = alone;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // A reply alone only asks for a link; the PONG on that link decides whether the sender counts.
    // With h9 replying but its link failing, cycle one stays in Standby and cycle two turns
    // Active, just as if nobody had replied. Once h1 has answered as Plain, quiet cycles no longer
    // matter while its link lasts. A lost link is tried once more and the role turns only when
    // that fails, whereas an unanswered PING turns it at once.
    const Case cases[] = {
        {"a plain hub never steps back and links nowhere",
         false,
         {{cyc({}, A)},
          cyc({"10.0.0.5", h1}, A),
          cyc({h1, "10.0.0.2", "x"}, A),
          pong(h1, Plain, A),
          pong(h1, Answering, A)}},
        {"a lone spare takes over after two quiet cycles", true, {cyc({}, S), cyc({}, A), cyc({"10.0.0.5"}, A)}},
        {"a reply whose link never answers is no hub",
         true,
         {cyc({h9}, S, {h9}), lost(h9, S), cyc({h9}, A, {h9}), lost(h9, A)}},
        {"a spare stays silent while a linked hub answers",
         true,
         {cyc({h1}, S, {h1}), pong(h1, Plain, S), cyc({h1}, S), cyc({h1}, S), cyc({}, S), cyc({}, S), cyc({h1}, S)}},
        {"the link's end, and the try after it failing, make the spare take over at once",
         true,
         {cyc({h1}, S, {h1}), pong(h1, Plain, S), lost(h1, S, {h1}), lost(h1, A)}},
        {"a link ended by a hub that still runs: the next try answers",
         true,
         {cyc({h1}, S, {h1}), pong(h1, Plain, S), lost(h1, S, {h1}), pong(h1, Plain, S), cyc({h1}, S), cyc({h1}, S),
          lost(h1, S, {h1}), lost(h1, A)}},
        {"a PING left unanswered (a stalled hub): the spare takes over at once",
         true,
         {cyc({h1}, S, {h1}), pong(h1, Plain, S), unanswered(h1, A), cyc({h1}, A, {h1}), pong(h1, Plain, S)}},
        {"an unanswered link that never counted changes nothing",
         true,
         {cyc({h1}, S, {h1}), unanswered(h1, S), cyc({h1}, A, {h1})}},
        {"the hub's own replies are not another hub", true, {cyc({"10.0.0.5"}, S), cyc({"10.0.0.5", "127.0.0.1"}, A)}},
        {"active, a spare gives way to a plain hub with a higher address", true,
         after({cyc({"10.0.0.5", h9}, A, {h9}), pong(h9, Plain, S), cyc({h9}, S), cyc({}, S)})},
        {"active, a spare gives way to a plain hub with a lower address", true,
         after({cyc({"10.0.0.5", h1}, A, {h1}), pong(h1, Plain, S)})},
        {"active, of two answering spares the higher address steps back", true,
         after({cyc({"10.0.0.5", "10.0.0.4"}, A, {"10.0.0.4"}), pong("10.0.0.4", Answering, S),
                pong("10.0.0.4", Answering, S), lost("10.0.0.4", S, {"10.0.0.4"}), lost("10.0.0.4", A)})},
        {"active, the lower address stays", true,
         after({cyc({"10.0.0.5", "10.0.0.6"}, A, {"10.0.0.6"}), pong("10.0.0.6", Answering, A),
                cyc({"10.0.0.6", "10.0.0.5"}, A)})},
        {"active, a silent spare is no hub", true,
         after({cyc({"10.0.0.4"}, A, {"10.0.0.4"}), pong("10.0.0.4", Silent, A)})},
        {"standing by, a silent spare keeps no one silent",
         true,
         {cyc({"10.0.0.4"}, S, {"10.0.0.4"}), pong("10.0.0.4", Silent, S), cyc({"10.0.0.4"}, A)}},
        {"standing by, a spare that stepped back counts no more",
         true,
         {cyc({"10.0.0.4"}, S, {"10.0.0.4"}), pong("10.0.0.4", Answering, S), cyc({"10.0.0.4"}, S),
          pong("10.0.0.4", Silent, S), cyc({}, S), cyc({}, A)}},
        {"active, a reply from the hub's own address twice counts once", true,
         after({cyc({"10.0.0.5", "10.0.0.5"}, A)})},
        {"an address that cannot be ranked wins", true,
         after({cyc({"10.0.0.5", "hub"}, A, {"hub"}), pong("hub", Answering, S)})},
        {"without its own reply the hub ranks by its highest address but loopback", true,
         after({cyc({"10.0.0.6"}, A, {"10.0.0.6"}), pong("10.0.0.6", Answering, A), cyc({"10.0.0.4"}, A, {"10.0.0.4"}),
                pong("10.0.0.4", Answering, S)})},
        {"a PONG on a link never asked for changes nothing", true, after({pong(h1, Plain, A), pong(h9, Answering, A)})},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so no links or quiet cycles carry over from the one
        // before.
        StandbyRole r(c.standby);
        EXPECT_EQ(r.role(), c.standby ? S : A) << c.name;
        Role before = r.role();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            bool changed = false;
            if (s.kind == Step::Kind::Cycle) {
                std::vector<HubReply> replies;
                // The port stays the same throughout, so no step here can make a link reopen
                // because of a port change.
                for (const std::string& a : s.answered)
                    replies.push_back({a, 50100});
                changed = r.cycle(replies, me);
            } else if (s.kind == Step::Kind::Pong) {
                changed = r.linkAnswered(s.address, s.peer);
            } else {
                // True only for Unanswered; a plain loss passes false.
                changed = r.linkLost(s.address, s.kind == Step::Kind::Unanswered);
            }
            std::vector<std::string> opened;
            // Taken after every step, so the list holds only what this step asked for and can be
            // compared with `opens` alone.
            for (const HubReply& o : r.takeOpen())
                opened.push_back(o.address);
            EXPECT_EQ(r.role(), s.after) << c.name << ", step " << i + 1;
            EXPECT_EQ(opened, s.opens) << c.name << ", step " << i + 1;
            // The return value must report a real change of role: the second quiet cycle of a lone
            // spare returns true, the first one false.
            EXPECT_EQ(changed, r.role() != before) << c.name << ", step " << i + 1;
            EXPECT_EQ(r.answers(), r.role() == A);
            before = r.role();
        }
    }
}

TEST(StandbyRoleTest, LinksTheNamedPortAndOpensAgainWhenItChanges)
{
    StandbyRole r(true);
    const std::vector<std::string> me = {"10.0.0.5"};
    // Two replies from one address with different ports give one link, to the port named first.
    r.cycle({{"10.0.0.1", 50123}, {"10.0.0.1", 50124}}, me);
    EXPECT_EQ(r.takeOpen(), (std::vector<HubReply>{{"10.0.0.1", 50123}}));
    r.linkAnswered("10.0.0.1", PeerKind::Plain);
    // The same address and port again keep the link: nothing to open and nothing to close.
    r.cycle({{"10.0.0.1", 50123}}, me);
    EXPECT_TRUE(r.takeOpen().empty());
    EXPECT_TRUE(r.takeClose().empty());
    // The port moves from 50123 to 50100, so the old link is closed and a new one asked for. The
    // close names only the address, so a caller has to carry out closes before opens.
    r.cycle({{"10.0.0.1", 50100}}, me);
    EXPECT_EQ(r.takeClose(), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(r.takeOpen(), (std::vector<HubReply>{{"10.0.0.1", 50100}}));
    EXPECT_EQ(r.countingHubs(), 0u);  // what answered on the old port says nothing of the new one
}

// A flood of forged replies from ever new addresses: the links tried at once
// stay bounded, and the spare still takes over.
TEST(StandbyRoleTest, ForgedRepliesCostBoundedLinksAndKeepNoSpareSilent)
{
    StandbyRole r(true);
    std::size_t most = 0;
    std::set<std::string> open;
    // Twenty cycles is only an upper limit; the loop ends as soon as the spare answers.
    for (int n = 0; n < 20 && !r.answers(); ++n) {
        std::vector<HubReply> replies;
        for (int i = 0; i < 64; ++i)
            replies.push_back({"10.1." + std::to_string(n) + "." + std::to_string(i), 50100});
        r.cycle(replies, {"10.0.0.5"});
        for (const auto& o : r.takeOpen())
            open.insert(o.address);
        // Measured before the tries fail, while all links of this cycle are open at once.
        most = std::max(most, open.size());
        // Every try fails before the next cycle.
        for (const std::string& a : open)
            r.linkLost(a);
        open.clear();
    }
    EXPECT_LE(most, StandbyRole::MaxLinks);
    // Tells a takeover from a loop that merely ran out of cycles.
    EXPECT_TRUE(r.answers());
}

TEST(StandbyRoleTest, LetsGoOfLinksThatDoNotCountOnceUnheard)
{
    StandbyRole r(true);
    const std::vector<std::string> me = {"10.0.0.5"};
    r.cycle({{"10.0.0.4", 50100}, {"10.0.0.1", 50100}}, me);
    // The result is dropped on purpose: the test plays both links as opened and answers them
    // itself.
    r.takeOpen();
    r.linkAnswered("10.0.0.4", PeerKind::SpareSilent);
    r.linkAnswered("10.0.0.1", PeerKind::Plain);
    // Runs one cycle fewer than the limit. With a limit of 3, n takes 1 and 2, and the cycle after
    // the loop is the third unheard one, which drops the link.
    for (int n = 1; n < StandbyRole::UnheardCyclesToDrop; ++n) {
        r.cycle({}, me);
        EXPECT_TRUE(r.takeClose().empty());
    }
    r.cycle({}, me);
    EXPECT_EQ(r.takeClose(), std::vector<std::string>{"10.0.0.4"});  // the plain hub's link stays
    // The plain hub's link still counts, so even this many quiet cycles do not make the spare take
    // over.
    EXPECT_EQ(r.role(), S);
}

// Hubs on one network, each link answering at once with what its hub is at
// that moment; a hub that is gone (or stalled) answers no link and no query.
class Network {
public:
    struct Hub {
        std::string address;
        bool plain = false;
        bool running = true;
    };
    // hubs_, roles_ and links_ run in parallel: index i means the same hub in all three. A hub
    // that is not plain becomes a standby role.
    explicit Network(std::vector<Hub> hubs)
        : hubs_(std::move(hubs))
    {
        for (const Hub& h : hubs_)
            roles_.emplace_back(!h.plain);
        links_.resize(hubs_.size());
    }
    // Only the flag changes. A stopped hub gets no cycles or PINGs and keeps its role and links,
    // so an active spare comes back still active and has to settle with whoever took over.
    void set(std::size_t i, bool running) { hubs_[i].running = running; }
    // Watch cycles, each followed by the links' PINGs.
    void cycles(int n)
    {
        for (int k = 0; k < n; ++k) {
            // Gathered before any role moves, so all running hubs judge the same set of replies,
            // their own included, whatever their order in the list.
            std::vector<HubReply> answering;
            for (std::size_t i = 0; i < hubs_.size(); ++i)
                if (hubs_[i].running && roles_[i].answers())
                    answering.push_back({hubs_[i].address, 50100});
            for (std::size_t i = 0; i < hubs_.size(); ++i)
                if (hubs_[i].running) {
                    roles_[i].cycle(answering, {hubs_[i].address});
                    carryOut(i);
                }
            // Several rounds per cycle let a link opened in this cycle be answered, and let a role
            // change reach the other hubs, before the next query.
            for (int ping = 0; ping < 3; ++ping)
                pings();
        }
    }
    std::vector<Role> roles() const
    {
        std::vector<Role> out;
        for (const auto& r : roles_)
            out.push_back(r.role());
        return out;
    }
    std::size_t answering() const
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < hubs_.size(); ++i)
            n += hubs_[i].running && roles_[i].answers();
        return n;
    }

private:
    // Returns hubs_.size() for an unknown address; pings() treats that like a stopped hub.
    std::size_t index(const std::string& address) const
    {
        for (std::size_t i = 0; i < hubs_.size(); ++i)
            if (hubs_[i].address == address)
                return i;
        return hubs_.size();
    }
    // Reads the role as it is now, so a spare that has just stepped back shows as silent within
    // the same PING round.
    PeerKind kind(std::size_t i) const
    {
        return hubs_[i].plain        ? PeerKind::Plain
               : roles_[i].answers() ? PeerKind::SpareAnswering
                                     : PeerKind::SpareSilent;
    }
    // Closes go first because links are kept by address only: if one address were in both lists,
    // the other order would erase the new link.
    void carryOut(std::size_t i)
    {
        // Opened links answer at the next PING round; closed ones are gone.
        for (const std::string& a : roles_[i].takeClose())
            links_[i].erase(a);
        for (const HubReply& o : roles_[i].takeOpen())
            links_[i].insert(o.address);
    }
    void pings()
    {
        for (std::size_t i = 0; i < hubs_.size(); ++i) {
            if (!hubs_[i].running)
                continue;
            // A copy, because carryOut() changes links_[i] during the loop. Links added meanwhile
            // wait for the next round.
            const std::set<std::string> now = links_[i];
            for (const std::string& a : now) {
                // An earlier answer in this round may have closed this link.
                if (!links_[i].count(a))
                    continue;
                const std::size_t j = index(a);
                if (j < hubs_.size() && hubs_[j].running) {
                    roles_[i].linkAnswered(a, kind(j));
                } else {
                    // Erased before carryOut() runs, so that a new try for the same address is not
                    // lost again.
                    links_[i].erase(a);
                    roles_[i].linkLost(a, true);  // stopped: the PING goes unanswered
                }
                carryOut(i);
            }
        }
    }
    std::vector<Hub> hubs_;
    std::vector<StandbyRole> roles_;
    std::vector<std::set<std::string>> links_;
};

TEST(StandbyRoleTest, HubsOnOneNetworkEndWithOneAnswering)
{
    const std::string lo = "10.0.0.3", mid = "10.0.0.7", hi = "10.0.0.12";
    struct Combination {
        const char* name;
        std::vector<Network::Hub> hubs;
        std::size_t stopped;  // stopped for a while and back; npos: none
        std::vector<Role> end;
    };
    const auto none = std::size_t(-1);
    // The expected roles follow the order of `hubs`. For "active spare stopped and back", lo is
    // active and stops, hi takes over, then lo returns still active; both answer, and hi steps
    // back as the higher address, giving {A, S}.
    const Combination combinations[] = {
        {"plain lower, spare higher", {{lo, true}, {hi, false}}, none, {A, S}},
        {"plain higher, spare lower", {{hi, true}, {lo, false}}, none, {A, S}},
        {"two spares", {{hi, false}, {lo, false}}, none, {S, A}},
        {"three spares", {{mid, false}, {lo, false}, {hi, false}}, none, {S, A, S}},
        {"plain and two spares", {{hi, true}, {lo, false}, {mid, false}}, none, {A, S, S}},
        {"plain lower stopped and back", {{lo, true}, {hi, false}}, 0, {A, S}},
        {"plain higher stopped and back", {{hi, true}, {lo, false}}, 0, {A, S}},
        {"active spare stopped and back", {{lo, false}, {hi, false}}, 0, {A, S}},
        {"active spare higher stopped and back", {{hi, false}, {lo, false}}, 1, {S, A}},
        {"standby spare stopped and back", {{lo, true}, {hi, false}}, 1, {A, S}},
    };
    for (const Combination& c : combinations) {
        Network net(c.hubs);
        // Leaves room for the two quiet cycles a lone spare needs and for competing spares to
        // settle.
        net.cycles(10);
        EXPECT_EQ(net.answering(), 1u) << c.name;
        if (c.stopped != none) {
            net.set(c.stopped, false);
            net.cycles(5);
            // Holds whichever hub stopped: either a spare has taken over, or the hub that was
            // answering goes on.
            EXPECT_EQ(net.answering(), 1u) << c.name << ", one stopped";
            net.set(c.stopped, true);
            net.cycles(5);
        }
        EXPECT_EQ(net.roles(), c.end) << c.name;
        EXPECT_EQ(net.answering(), 1u) << c.name;
    }
    // Two plain hubs both answer: the red server box shows it.
    Network plain({{lo, true}, {hi, true}});
    plain.cycles(5);
    EXPECT_EQ(plain.answering(), 2u);
}

TEST(StandbyRoleTest, PlainHubComesBackWhileASpareAnswers)
{
    // The spare took over from a plain hub that was gone; the plain hub comes
    // back with a higher address: the spare gives way.
    Network net({{"10.0.0.12", true}, {"10.0.0.3", false}});
    // Stopped before the first cycle, so the spare has no link to it and takes over through quiet
    // cycles alone.
    net.set(0, false);
    net.cycles(5);
    EXPECT_EQ(net.roles()[1], A);
    net.set(0, true);
    net.cycles(3);
    EXPECT_EQ(net.roles(), (std::vector<Role>{A, S}));
}

}  // namespace
