// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/Discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace telegram::discovery;
using namespace std::string_literals;

namespace {

// The rows with NULs inside use the s suffix, which keeps the full literal length. Built from a
// plain literal, the string would already end at its first NUL and payloadText would have nothing
// to cut.
TEST(DiscoveryTest, TextEndsAtTheFirstNulAndAfter2047Bytes)
{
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
    // The message gives only the payload's size, since several rows are thousands of equal
    // characters long.
    for (const auto& f : cases)
        EXPECT_EQ(payloadText(f.payload), f.text) << "payload of " << f.payload.size() << " bytes";
}

// Each payload goes through payloadText first, as in respond(). That is why junk behind a NUL
// still leaves a query, while CR LF stays part of the text and spoils the match.
TEST(DiscoveryTest, QueryOnlyExactly)
{
    const struct {
        std::string payload;
        bool query;
    } cases[] = {
        {"QJSERVER?", true},           {"QJSERVER?\0junk"s, true}, {"QJSERVER?\r\n", false}, {"qjserver?", false},
        {"QJSERVER", false},           {"QJSERVER??", false},      {" QJSERVER?", false},    {"", false},
        {"QJSERVERPORT:50100", false},
    };
    for (const auto& f : cases)
        EXPECT_EQ(isQuery(payloadText(f.payload)), f.query) << testing::PrintToString(f.payload);
}

// Only the prefix decides, so an empty or non-numeric port text still counts as a reply. Reading
// the number is left to replyPort. A leading NUL empties the text before the prefix can be seen.
TEST(DiscoveryTest, ReplyByItsPrefix)
{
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

// The border lies at 67 port characters, because 13 + 67 = 80. The rows with 68 and 500 characters
// must give the same reply as the one with 67.
TEST(DiscoveryTest, ReplyAtMost80Bytes)
{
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
    // 13 bytes of prefix and 5 digits, with no terminating NUL counted or sent.
    EXPECT_EQ(makeReply("50100").size(), 18u);
}

// The prefix is added in the loop, so the rows vary only in what follows it. Reading stops at the
// first character that is no digit, hence 501 from "501 00" and 0 for a sign or a tab. Leading
// zeros add nothing to the value and so never bring it nearer the limit, however many there are.
TEST(DiscoveryTest, ReplyPortAsTheStationReadsIt)
{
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

// ReplyPortLimit is among the rows because replyPort returns it for very long numbers. It has to
// lie outside the port range, or a saturated value would pass as a port to connect to.
TEST(DiscoveryTest, PortOnlyFrom1To65535)
{
    const struct {
        long port;
        bool usable;
    } cases[] = {{0, false}, {1, true}, {50100, true}, {65535, true}, {65536, false}, {ReplyPortLimit, false}};
    for (const auto& f : cases)
        EXPECT_EQ(isPort(f.port), f.usable) << f.port;
}

using Action = ResponderAnswer::Action;

// Covers the three outcomes and their order: the size is tested before the text, so even a proper
// query goes unanswered when its datagram was too long. "QJSERVER?" with 2039 NULs makes exactly
// 2048 bytes, the first size that is dropped. Another hub's reply gets no special treatment and is
// logged like other text.
TEST(DiscoveryTest, respond)
{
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
        {"query + CR LF", "QJSERVER?\r\n", 0, 40000, "50100", Action::Log, "UDP: 127.0.0.1:40000: QJSERVER?\r\n"},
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
        // Rows give a size of their own only where the receive is meant to have cut the datagram.
        // The empty payload also ends up with size 0, which is its true size.
        const std::size_t size = f.size ? f.size : f.payload.size();
        const ResponderAnswer a = respond(f.payload, size, "127.0.0.1", f.port, f.newPort);
        EXPECT_EQ(a.action, f.action) << f.what;
        // Compared for Nothing as well, where data must stay empty.
        EXPECT_EQ(a.data, f.data) << f.what;
    }
}

}  // namespace
