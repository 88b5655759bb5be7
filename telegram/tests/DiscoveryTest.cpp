/*
 * Checks the UDP discovery exchange: cutting a payload to text, telling queries from replies,
 * building and reading the port reply, the hub's reaction to a datagram, and the watch that
 * gathers replies and turns them into a list and a colour. Most tests run a table of literal cases
 * through one loop and name the failing row in the message. The watch tests depend on order:
 * datagrams fill the first list, and cycle() moves it to the second.
 */
#include "telegram/Discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace telegram::discovery;
using namespace std::string_literals;

namespace {

TEST(DiscoveryTest, TextEndsAtTheFirstNulAndAfter2047Bytes)
{
    // Whichever comes first ends the text, the NUL or the length limit. Payloads with an inner NUL
    // need the s suffix, because a string built from a plain literal would already stop at that
    // NUL.
    const struct {
        std::string payload;
        std::string text;
    } cases[] = {
        {"QJSERVER?", "QJSERVER?"},
        {"QJSERVER?\0junk\0more"s, "QJSERVER?"},
        {"\0QJSERVER?"s, ""},
        {"", ""},
        {std::string(2047, 'x'), std::string(2047, 'x')},
        {std::string(2047, 'x') + "Y", std::string(2047, 'x')},
        {std::string(3000, 'x'), std::string(2047, 'x')},
        {std::string(2046, 'x') + '\0' + "Y", std::string(2046, 'x')},
        // A NUL past the 2047th byte is never seen.
        {std::string(2047, 'x') + '\0', std::string(2047, 'x')},
    };
    for (const auto& f : cases)
        EXPECT_EQ(payloadText(f.payload), f.text) << "payload of " << f.payload.size() << " bytes";
}

TEST(DiscoveryTest, QueryOnlyExactly)
{
    // The match is exact and case-sensitive but runs on the cut text, so junk behind a NUL does no
    // harm while a trailing CR LF turns the query into something else.
    const struct {
        std::string payload;
        bool query;
    } cases[] = {
        {"QJSERVER?", true},
        {"QJSERVER?\0junk"s, true},
        {"QJSERVER?\r\n", false},
        {"qjserver?", false},
        {"QJSERVER", false},
        {"QJSERVER??", false},
        {" QJSERVER?", false},
        {"", false},
        {"QJSERVERPORT:50100", false},
    };
    for (const auto& f : cases)
        EXPECT_EQ(isQuery(payloadText(f.payload)), f.query) << testing::PrintToString(f.payload);
}

TEST(DiscoveryTest, ReplyByItsPrefix)
{
    // The prefix alone decides, so an empty or meaningless port text still makes a reply. A
    // leading NUL empties the text and with it hides the prefix.
    const struct {
        std::string payload;
        bool reply;
    } cases[] = {
        {"QJSERVERPORT:50100", true},
        {"QJSERVERPORT:", true},
        {"QJSERVERPORT:irgendwas:mehr", true},
        {"QJSERVERPORT:\0"s, true},
        {"qjserverport:50100", false},
        {"QJSERVERPORT50100", false},
        {"QJSERVERPORT", false},
        {" QJSERVERPORT:50100", false},
        {"\0QJSERVERPORT:50100"s, false},
        {"QJSERVER?", false},
        {"", false},
    };
    for (const auto& f : cases)
        EXPECT_EQ(isReply(payloadText(f.payload)), f.reply) << testing::PrintToString(f.payload);
}

TEST(DiscoveryTest, ReplyAtMost80Bytes)
{
    // The prefix takes 13 bytes, which leaves 67 of the 80 for the port text; the row with 68
    // digits loses its last one.
    const struct {
        std::string newPort;
        std::string reply;
    } cases[] = {
        {"50100", "QJSERVERPORT:50100"},
        {"", "QJSERVERPORT:"},
        {std::string(67, '9'), "QJSERVERPORT:" + std::string(67, '9')},
        {std::string(68, '9'), "QJSERVERPORT:" + std::string(67, '9')},
        {std::string(500, '9'), "QJSERVERPORT:" + std::string(67, '9')},
    };
    for (const auto& f : cases)
        EXPECT_EQ(makeReply(f.newPort), f.reply) << "port text of " << f.newPort.size() << " bytes";
    // 13 prefix bytes plus 5 digits; the flood test below passes this same 18 as the datagram
    // size.
    EXPECT_EQ(makeReply("50100").size(), 18u);
}

TEST(DiscoveryTest, ReplyPortAsTheStationReadsIt)
{
    // Leading blanks are skipped, then digits are read up to the first other character, so "501
    // 00" gives 501 and a sign gives 0. Leading zeros do not use up the digit limit, which is why
    // 21 zeros or so in front of 70000 change nothing.
    const struct {
        std::string tail;  // what follows "QJSERVERPORT:"
        long port;
    } cases[] = {
        {"50100", 50100},
        {"050100", 50100},
        {"50100abc", 50100},
        {" 50100", 50100},
        {"   50100 ", 50100},
        {"501 00", 501},
        {"", 0},
        {"abc", 0},
        {"   ", 0},
        {"\t50100", 0},  // only blanks are skipped
        {"-50100", 0},
        {"+50100", 0},
        {"0", 0},
        {"65535", 65535},
        {"0000065535", 65535},
        // Read as written even beyond the port range; very long numbers saturate.
        {"65536", 65536},
        {"70000", 70000},
        {"999999999", 999999999},
        {"1000000000", 999999999},
        {"99999999999999999999999", 999999999},
        {"00000000000000000000070000", 70000},
    };
    for (const auto& f : cases)
        EXPECT_EQ(replyPort("QJSERVERPORT:" + f.tail), f.port) << testing::PrintToString(f.tail);
}

TEST(DiscoveryTest, PortOnlyFrom1To65535)
{
    // replyPort can return 0 or a number above 65535, so a caller has to ask isPort before using
    // the result as a port.
    const struct {
        long port;
        bool usable;
    } cases[] = {{0, false}, {1, true}, {50100, true}, {65535, true}, {65536, false}, {ReplyPortLimit, false}};
    for (const auto& f : cases)
        EXPECT_EQ(isPort(f.port), f.usable) << f.port;
}

using Action = ResponderAnswer::Action;

TEST(DiscoveryTest, respond)
{
    // Only text equal to the query is answered; other text is logged with its sender. From 2048
    // bytes on nothing happens at all, even for a query: 9 characters plus 2039 NULs are one byte
    // too many.
    const struct {
        const char* what;
        std::string payload;
        std::size_t size;  // 0: the payload's own size
        std::uint16_t port;
        std::string newPort;
        Action action;
        std::string data;
    } cases[] = {
        {"query", "QJSERVER?", 0, 40000, "50100", Action::Answer, "QJSERVERPORT:50100"},
        {"query + NUL + junk", "QJSERVER?\0junk"s, 0, 40000, "50100", Action::Answer, "QJSERVERPORT:50100"},
        {"other port text", "QJSERVER?", 0, 40000, "50123", Action::Answer, "QJSERVERPORT:50123"},
        {"long port text", "QJSERVER?", 0, 40000, std::string(100, '7'), Action::Answer,
         "QJSERVERPORT:" + std::string(67, '7')},
        {"query + CR LF", "QJSERVER?\r\n", 0, 40000, "50100", Action::Log,
         "UDP: 127.0.0.1:40000: QJSERVER?\r\n"},
        {"lower case", "qjserver?", 0, 40000, "50100", Action::Log, "UDP: 127.0.0.1:40000: qjserver?"},
        {"no question mark", "QJSERVER", 0, 40000, "50100", Action::Log, "UDP: 127.0.0.1:40000: QJSERVER"},
        {"empty", "", 0, 40000, "50100", Action::Log, "UDP: 127.0.0.1:40000: "},
        {"text up to NUL", "hallo\0welt"s, 0, 57111, "50100", Action::Log, "UDP: 127.0.0.1:57111: hallo"},
        {"another hub's reply", "QJSERVERPORT:50100", 0, 57111, "50100", Action::Log,
         "UDP: 127.0.0.1:57111: QJSERVERPORT:50100"},
        {"port 0", "x", 0, 0, "50100", Action::Log, "UDP: 127.0.0.1:0: x"},
        {"port 65535", "x", 0, 65535, "50100", Action::Log, "UDP: 127.0.0.1:65535: x"},
        {"2047 bytes", std::string(2047, 'x'), 0, 40000, "50100", Action::Log,
         "UDP: 127.0.0.1:40000: " + std::string(2047, 'x')},
        {"2048 bytes", std::string(2048, 'x'), 0, 40000, "50100", Action::Nothing, ""},
        {"2048-byte query", "QJSERVER?" + std::string(2039, '\0'), 0, 40000, "50100", Action::Nothing, ""},
        // A receive that cut the datagram still reports its real size.
        {"cut to 2047 of 2048", std::string(2047, 'x'), 2048, 40000, "50100", Action::Nothing, ""},
        {"cut query of 65507", "QJSERVER?", 65507, 40000, "50100", Action::Nothing, ""},
    };
    for (const auto& f : cases) {
        // A size given in the row plays the datagram's real length where the payload was cut on
        // receipt. For the empty payload the fallback is 0 as well, so 0 can serve as the marker.
        const std::size_t size = f.size ? f.size : f.payload.size();
        const ResponderAnswer a = respond(f.payload, size, "127.0.0.1", f.port, f.newPort);
        EXPECT_EQ(a.action, f.action) << f.what;
        EXPECT_EQ(a.data, f.data) << f.what;
    }
}

// A script of arrivals and cycles; each cycle names what it must show.
struct Arrival {
    std::string payload;
    std::string sender;
    std::size_t size = 0;  // 0: the payload's own size
};
// Makes the test call cycle() and compare the second list and the colour afterwards.
struct Cycle {
    // In order of arrival, with repeated addresses kept.
    std::vector<std::string> list2;
    Watch::Colour colour;
};
using Step = std::variant<Arrival, Cycle>;

// Runs each script on a fresh Watch. No reply or one gives Lime, two or more give Red, even when
// both came from the same address.
TEST(DiscoveryTest, WatchCycle)
{
    using F = Watch::Colour;
    const std::string R = "QJSERVERPORT:50100";
    // A reply belongs to the next cycle after it: in the last script two replies give Red, then
    // one per cycle gives Lime, and a cycle without arrivals empties the list. Size matters too: a
    // reply filled up to 2048 bytes is dropped, one filled up to 2047 counts.
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"no reply", {Cycle{{}, F::Lime}}},
        {"lone hub", {Cycle{{}, F::Lime}, Arrival{R, "127.0.0.1"}, Cycle{{"127.0.0.1"}, F::Lime}}},
        {"two hubs",
         {Arrival{R, "127.0.0.1"}, Arrival{R, "127.0.0.2"}, Cycle{{"127.0.0.1", "127.0.0.2"}, F::Red}}},
        {"order of arrival",
         {Arrival{R, "127.0.0.9"}, Arrival{R, "127.0.0.1"}, Arrival{R, "127.0.0.5"},
          Cycle{{"127.0.0.9", "127.0.0.1", "127.0.0.5"}, F::Red}}},
        {"two replies from one address",
         {Arrival{R, "127.0.0.1"}, Arrival{R, "127.0.0.1"}, Cycle{{"127.0.0.1", "127.0.0.1"}, F::Red}}},
        {"anything behind the prefix counts",
         {Arrival{"QJSERVERPORT:", "127.0.0.1"}, Arrival{"QJSERVERPORT:x\0y"s, "127.0.0.2"},
          Cycle{{"127.0.0.1", "127.0.0.2"}, F::Red}}},
        {"other datagrams do not count",
         {Arrival{"QJSERVER?", "127.0.0.2"}, Arrival{"qjserverport:50100", "127.0.0.3"},
          Arrival{"", "127.0.0.4"}, Arrival{"\0QJSERVERPORT:"s, "127.0.0.5"}, Arrival{R, "127.0.0.1"},
          Cycle{{"127.0.0.1"}, F::Lime}}},
        {"2048 bytes do not count",
         {Arrival{R + std::string(2048 - R.size(), ' '), "127.0.0.2"}, Arrival{R, "127.0.0.3", 4000},
          Arrival{R + std::string(2047 - R.size(), ' '), "127.0.0.1"}, Cycle{{"127.0.0.1"}, F::Lime}}},
        {"a late reply counts in the next cycle",
         {Arrival{R, "127.0.0.1"}, Arrival{R, "127.0.0.2"}, Cycle{{"127.0.0.1", "127.0.0.2"}, F::Red},
          Arrival{R, "127.0.0.1"}, Cycle{{"127.0.0.1"}, F::Lime}, Arrival{R, "127.0.0.2"},
          Cycle{{"127.0.0.2"}, F::Lime}, Cycle{{}, F::Lime}}},
    };
    for (const auto& f : cases) {
        Watch w;
        // None stands only before the first cycle; after it even a silent network shows Lime.
        EXPECT_EQ(w.colour(), F::None) << f.what;
        int cycles = 0;
        for (const Step& s : f.steps) {
            // get_if gives null when the step is a Cycle, so arrivals are fed and left here, and
            // the code below handles cycles only.
            if (const auto* a = std::get_if<Arrival>(&s)) {
                w.datagram(a->payload, a->size ? a->size : a->payload.size(), a->sender);
                continue;
            }
            const auto& z = std::get<Cycle>(s);
            w.cycle();
            ++cycles;
            EXPECT_EQ(w.ServerListe2(), z.list2) << f.what << ", cycle " << cycles;
            EXPECT_EQ(w.colour(), z.colour) << f.what << ", cycle " << cycles;
            // The collecting list must be empty after each cycle, or old replies would count again
            // in the next one.
            EXPECT_TRUE(w.ServerListe1().empty()) << f.what << ", cycle " << cycles;
        }
    }
}

// A flood of forged replies: every one counts, the first 64 are listed, so
// memory stays bounded whatever arrives.
TEST(WatchTest, ListsAtMost64RepliesAndCountsThemAll)
{
    // The rows stand on both sides of the two borders: from one reply to two, where the colour
    // changes, and from 64 to 65, where listing stops but counting goes on.
    const struct {
        std::size_t replies;
        std::size_t listed;
    } cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 64}, {65, 64}, {100'000, 64}};
    for (const auto& f : cases) {
        SCOPED_TRACE(f.replies);
        Watch w;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < f.replies; ++i) {
            // Reply 300 comes from 10.0.1.44. The addresses repeat after 65536 replies, which does
            // not matter: duplicates count, and only the first 64 are compared.
            const std::string a = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
            w.datagram("QJSERVERPORT:50100", 18, a);
            if (i < f.listed)
                expected.push_back(a);
        }
        EXPECT_EQ(w.replies1(), f.replies);
        EXPECT_EQ(w.ServerListe1().size(), f.listed);
        w.cycle();
        EXPECT_EQ(w.ServerListe2(), expected);
        EXPECT_EQ(w.replies2(), f.replies);
        // The replies that were counted but not listed: 1 for 65 replies, 99936 for 100000.
        EXPECT_EQ(w.unlisted2(), f.replies - f.listed);
        EXPECT_EQ(w.colour(), f.replies < 2 ? Watch::Colour::Lime : Watch::Colour::Red);
        EXPECT_EQ(w.replies1(), 0u);
        // A second cycle without arrivals must bring the counts back to 0, the unlisted ones
        // included.
        w.cycle();
        EXPECT_EQ(w.replies2(), 0u);
        EXPECT_EQ(w.unlisted2(), 0u);
    }
}

}  // namespace
