#include "Velmaro/core/StandbyRole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmaro;

namespace {

using Role = StandbyRole::Role;
constexpr Role A = Role::Active;
constexpr Role S = Role::Standby;

TEST(StandbyRoleTest, ParsesDottedDecimalOnly)
{
    EXPECT_EQ(parseIpv4("10.231.9.2"), (10u << 24) | (231u << 16) | (9u << 8) | 2u);
    EXPECT_EQ(parseIpv4("0.0.0.0"), 0u);
    EXPECT_EQ(parseIpv4("255.255.255.255"), 0xFFFFFFFFu);
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1..2.3", "1.2.3.4 ", "a.b.c.d", "::1", "1.2.3.0004"})
        EXPECT_FALSE(parseIpv4(bad)) << bad;
}

// Each row: the addresses one watch cycle shows, and the role after it.
struct Step {
    std::vector<std::string> answered;
    Role after;
};
struct Case {
    const char* name;
    bool standby;
    std::vector<std::string> own;
    std::vector<Step> steps;
};

TEST(StandbyRoleTest, CyclesDecideTheRole)
{
    const std::vector<std::string> me = {"127.0.0.1", "10.0.0.5"};
    const Case cases[] = {
        {"a plain hub never steps back", false, me,
         {{{}, A}, {{"10.0.0.5", "10.0.0.1"}, A}, {{"10.0.0.1", "10.0.0.2", "x"}, A}}},
        {"a lone standby takes over after two quiet cycles", true, me, {{{}, S}, {{}, A}, {{"10.0.0.5"}, A}, {{}, A}}},
        {"a standby stays silent while another hub answers", true, me,
         {{{"10.0.0.9"}, S}, {{"10.0.0.1"}, S}, {{"10.0.0.1"}, S}, {{"10.0.0.1"}, S}}},
        {"one quiet cycle is not enough; the count starts over", true, me,
         {{{"10.0.0.1"}, S}, {{}, S}, {{"10.0.0.1"}, S}, {{}, S}, {{}, A}}},
        {"the hub's own replies are not another hub", true, me, {{{"10.0.0.5"}, S}, {{"10.0.0.5", "127.0.0.1"}, A}}},
        {"active, the higher address steps back", true, me,
         {{{}, S}, {{}, A}, {{"10.0.0.5", "10.0.0.4"}, S}, {{"10.0.0.4"}, S}, {{}, S}, {{}, A}}},
        {"active, the lower address stays", true, me,
         {{{}, S}, {{}, A}, {{"10.0.0.5", "10.0.0.6"}, A}, {{"10.0.0.6", "10.0.0.5"}, A}}},
        {"active, a reply from the hub's own address twice counts once", true, me,
         {{{}, S}, {{}, A}, {{"10.0.0.5", "10.0.0.5"}, A}}},
        {"an address that cannot be ranked wins", true, me, {{{}, S}, {{}, A}, {{"10.0.0.5", "hub"}, S}}},
        {"without its own reply the hub ranks by its highest address but loopback", true, me,
         {{{}, S}, {{}, A}, {{"10.0.0.6"}, A}, {{"10.0.0.4"}, S}}},
    };
    for (const Case& c : cases) {
        StandbyRole r(c.standby);
        EXPECT_EQ(r.role(), c.standby ? S : A) << c.name;
        Role before = r.role();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const bool changed = r.cycle(c.steps[i].answered, c.own);
            EXPECT_EQ(r.role(), c.steps[i].after) << c.name << ", cycle " << i + 1;
            EXPECT_EQ(changed, r.role() != before) << c.name << ", cycle " << i + 1;
            EXPECT_EQ(r.answers(), r.role() == A);
            before = r.role();
        }
    }
}

// Hubs on one network: a cycle shows the replies of the hubs that answered
// when the last query went out.
std::vector<Role> settle(std::vector<StandbyRole>& hubs, const std::vector<std::string>& addresses, int cycles)
{
    for (int n = 0; n < cycles; ++n) {
        std::vector<std::string> answering;
        for (std::size_t i = 0; i < hubs.size(); ++i)
            if (hubs[i].answers())
                answering.push_back(addresses[i]);
        for (std::size_t i = 0; i < hubs.size(); ++i)
            hubs[i].cycle(answering, {addresses[i]});
    }
    std::vector<Role> roles;
    for (const auto& h : hubs)
        roles.push_back(h.role());
    return roles;
}

TEST(StandbyRoleTest, HubsOnOneNetworkEndWithOneActive)
{
    const std::vector<std::string> addresses = {"10.0.0.7", "10.0.0.3", "10.0.0.12"};
    {
        std::vector<StandbyRole> hubs = {StandbyRole(true), StandbyRole(true), StandbyRole(true)};
        EXPECT_EQ(settle(hubs, addresses, 1), (std::vector<Role>{S, S, S}));
        EXPECT_EQ(settle(hubs, addresses, 1), (std::vector<Role>{A, A, A}));  // all took over at once
        EXPECT_EQ(settle(hubs, addresses, 10), (std::vector<Role>{S, A, S}));  // the lowest stays
    }
    {
        // A plain hub keeps its place; a standby taking over later sees it.
        std::vector<StandbyRole> hubs = {StandbyRole(false), StandbyRole(true), StandbyRole(true)};
        EXPECT_EQ(settle(hubs, addresses, 10), (std::vector<Role>{A, S, S}));
    }
    {
        // The active hub goes; of two standbys the lower one ends up active.
        std::vector<StandbyRole> hubs = {StandbyRole(true), StandbyRole(true)};
        const std::vector<std::string> two = {"10.0.0.7", "10.0.0.3"};
        EXPECT_EQ(settle(hubs, two, 10), (std::vector<Role>{S, A}));
        std::vector<StandbyRole> left = {hubs[0]};
        EXPECT_EQ(settle(left, {"10.0.0.7"}, 2), (std::vector<Role>{A}));
    }
}

}  // namespace
