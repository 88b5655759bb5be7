// SPDX-License-Identifier: GPL-3.0-or-later
// Translation and fan-out of one telegram: what every receiver and the source get.
#include "Velmaro/core/tests/HubFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmaro::test {
namespace {

const std::string CRLF = "\r\n";
const std::string Body = "4210  4711420100";  // a station's 16-character body
const std::string Z30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
const std::string ShortBefore = "VOR";
// Both fit into an old-format identification telegram, which sets them below.
const std::string LongBefore = "VOR  Name";

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

struct Case {
    const char* name;
    Format source;
    std::string text;
    std::string toNew;                    // what each new-format receiver gets
    std::string toOld;                    // what each old-format receiver gets
    std::string toSource;                 // what the source gets
    std::string shortName = ShortBefore;  // names of the source afterwards
    std::string longName = LongBefore;
};

void PrintTo(const Case& f, std::ostream* os) { *os << f.name; }

// Shorthand for a telegram that is passed on.
Case Passed(const char* name, Format q, std::string t, std::string toNew, std::string toOld)
{
    return {name, q, std::move(t), toNew + CRLF, toOld + CRLF, ""};
}
// A telegram that nobody gets.
Case Dropped(const char* name, Format q, std::string t) { return {name, q, std::move(t), "", "", ""}; }
// An identification telegram: nothing sent, new names.
Case Identification(const char* name, Format q, std::string t, std::string shortName, std::string longName)
{
    return {name, q, std::move(t), "", "", "", std::move(shortName), std::move(longName)};
}

const Format N = Format::New;
const Format A = Format::Old;

const Case Cases[] = {
    // New-format source, "ZLV".
    Passed("ZlvStation", N, "ZLV:" + Body, "ZLV:" + Body, Body + Blanks(4)),
    Passed("ZlvLongValueCutForOld", N, "ZLV:" + Z30, "ZLV:" + Z30, Z30.substr(0, 20)),
    Passed("ZlvTwentyChars", N, "ZLV:" + Z30.substr(0, 20), "ZLV:" + Z30.substr(0, 20), Z30.substr(0, 20)),
    Passed("ZlvEmptyValue", N, "ZLV:", "ZLV:", Blanks(20)),
    Passed("ZlvEdgeBlanksKept", N, "ZLV: 42 ", "ZLV: 42 ", " 42 " + Blanks(16)),
    Passed("ZlvValueWithColons", N, "ZLV:12:34:56", "ZLV:12:34:56", "12:34:56" + Blanks(12)),
    Passed("ZlvType91IsNoClock", N, "ZLV:4291  4711420100", "ZLV:4291  4711420100", "4291  4711420100" + Blanks(4)),
    Passed("ZlvType92IsNoId", N, "ZLV:4292  4711420100", "ZLV:4292  4711420100", "4292  4711420100" + Blanks(4)),
    Passed("ZlvHighBytes", N, "ZLV:\x7F\x80\xFF", "ZLV:\x7F\x80\xFF", "\x7F\x80\xFF" + Blanks(17)),
    Dropped("ZlvLowerCaseKey", N, "zlv:" + Body),
    Dropped("ZlvBlankBeforeKey", N, " ZLV:" + Body),
    Dropped("ZlvBlankAfterKey", N, "ZLV :" + Body),
    // New-format source, "UHR": read by position, cleaned to digits.
    Passed("UhrNormal", N, "UHR:12:34:56", "UHR:12:34:56", "999112:34:56" + Blanks(8)),
    Passed("UhrByPosition", N, "UHR:1:5:30", "UHR:10:03:00", "999110:03:00" + Blanks(8)),
    Passed("UhrEmpty", N, "UHR:", "UHR:00:00:00", "999100:00:00" + Blanks(8)),
    Passed("UhrExtraField", N, "UHR:12:34:56:78", "UHR:12:34:56", "999112:34:56" + Blanks(8)),
    Passed("UhrCutShort", N, "UHR:12:3", "UHR:12:03:00", "999112:03:00" + Blanks(8)),
    Passed("UhrLetters", N, "UHR:ab:c7:e9", "UHR:00:07:09", "999100:07:09" + Blanks(8)),
    Passed("UhrOtherSeparators", N, "UHR:12-34-56", "UHR:12:34:56", "999112:34:56" + Blanks(8)),
    Dropped("UhrLowerCaseKey", N, "uhr:12:34:56"),
    // New-format source, "ID".
    Identification("IdStation", N, "ID:DTN,Devezu-Vuvu-Ravoroz", "DTN", "Devezu-Vuvu-Ravoroz"),
    Identification("IdOneName", N, "ID:Devezu-Vuvu-Ravoroz", "Devez", "Devezu-Vuvu-Ravoroz"),
    Identification("IdTwoCommas", N, "ID:A,B,C", "A", "B,C"),
    Identification("IdLeadingComma", N, "ID:,Lang", "", "Lang"),
    Identification("IdTrailingComma", N, "ID:Kurz,", "Kurz", ""),
    Identification("IdEmpty", N, "ID:", "", ""),
    Identification("IdShortNameCut", N, "ID:Abcdefgh,Lang", "Abcde", "Lang"),
    // The short name is cut to five before its blanks go.
    Identification("IdBlanks", N, "ID:  Abcdefgh  ,  Lang Name  ", "Abc", "Lang Name"),
    Dropped("IdLowerCaseKey", N, "id:X,Y"),
    Dropped("IdWithoutColon", N, "ID"),
    // New-format source, "PING" and the rest.
    Dropped("PingWithoutColon", N, "PING"),
    {"PingEmpty", N, "PING:", "", "", "PONG:\r\n"},
    {"PingWithValue", N, "PING:x", "", "", "PONG:\r\n"},
    {"PingWithColons", N, "PING:ZLV:" + Body, "", "", "PONG:\r\n"},
    Dropped("PingLowerCase", N, "ping:"),
    Dropped("PongIsNotPassedOn", N, "PONG:"),
    Dropped("OtherKey", N, "FOO:bar"),
    Dropped("EmptyKey", N, ":ZLV"),
    // Old-format source.
    Passed("OldZlv", A, Body + Blanks(4), "ZLV:" + Body + Blanks(4), Body + Blanks(4)),
    Passed("OldThreeChars", A, "ABC", "ZLV:ABC" + Blanks(17), "ABC" + Blanks(17)),
    Passed("OldThreeCharsEndingIn91", A, "X91", "ZLV:X91" + Blanks(17), "X91" + Blanks(17)),
    Passed("Old91InPrefix", A, "9110  4711420100", "ZLV:9110  4711420100" + Blanks(4), "9110  4711420100" + Blanks(4)),
    Passed("Old92InTrainNumber", A, "4210924711420100", "ZLV:4210924711420100" + Blanks(4),
           "4210924711420100" + Blanks(4)),
    Passed("OldHighBytes", A, "\x7F\x80\xFF", "ZLV:\x7F\x80\xFF" + Blanks(17), "\x7F\x80\xFF" + Blanks(17)),
    Passed("OldUhr", A, "999112:34:56" + Blanks(8), "UHR:12:34:56", "999112:34:56" + Blanks(8)),
    // Old receivers get the clock as it came, new ones cleaned digits.
    Passed("OldUhrLetters", A, "9991ab:3x:5 " + Blanks(8), "UHR:00:30:50", "9991ab:3x:5 " + Blanks(8)),
    Passed("OldUhrAnyPrefixAndFiller", A, "XX9107|08|09ABCDEFGH", "UHR:07:08:09", "XX9107|08|09ABCDEFGH"),
    Passed("OldUhrTypeOnly", A, "4291", "UHR:00:00:00", "4291" + Blanks(16)),
    Identification("Old92", A, "4292XYDevezu-Vuvu-Ra", "Devez", "Devezu-Vuvu-Ra"),
    Identification("Old92Blanks", A, "429200  DTN", "DTN", "DTN"),
    Identification("Old92BlankInName", A, "4292  Ab cdefgh", "Ab cd", "Ab cdefgh"),
    Identification("Old92NoName", A, "4292", "", ""),
};

// One telegram `text` from `source`, as it comes over the wire.
void sendTelegram(Hub& hub, ClientId source, const std::string& text) { hub.dataAvailable(source, text + CRLF); }

class VermittleTest : public HubFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(VermittleTest, EachReceiverGetsItsFormat)
{
    const Case& f = GetParam();
    // The source sits between receivers of both formats in accept order.
    const ClientId n1 = newClient("10.0.0.1", 1);
    const ClientId a1 = oldClient("10.0.0.1", 2);
    const ClientId q = hub.accept(f.source, "10.0.0.1", 3);
    const ClientId n2 = newClient("10.0.0.1", 4);
    const ClientId a2 = oldClient("10.0.0.1", 5);
    // After a CR LF, so that the line ends the client list shows are the same for the next telegram.
    hub.dataAvailable(
        q, CRLF + (f.source == Format::New ? "ID:" + ShortBefore + "," + LongBefore : "4292  " + LongBefore) + CRLF);
    ASSERT_EQ(info(q).Kuerzel, ShortBefore);
    ASSERT_EQ(info(q).LangName, LongBefore);
    observer.repaints = 0;

    sendTelegram(hub, q, f.text);

    EXPECT_EQ(drain(n1), f.toNew);
    EXPECT_EQ(drain(n2), f.toNew);
    EXPECT_EQ(drain(a1), f.toOld);
    EXPECT_EQ(drain(a2), f.toOld);
    EXPECT_EQ(drain(q), f.toSource);
    EXPECT_EQ(info(q).Kuerzel, f.shortName);
    EXPECT_EQ(info(q).LangName, f.longName);
    // Changed names must show at once; nothing else repaints.
    const bool namesChanged = f.shortName != ShortBefore || f.longName != LongBefore;
    EXPECT_EQ(observer.repaints, namesChanged ? 1 : 0);
    EXPECT_TRUE(cutOff().empty());
}

// The step alone, without clients: the same table, read from its result.
TEST_P(VermittleTest, PureStepGivesBothFormsAndTheAnswer)
{
    const Case& f = GetParam();
    Routing r;
    // Left from an earlier telegram: nothing of it may show.
    velmaro::Vermittle(Format::New, "ZLV:XYZ", r);
    velmaro::Vermittle(f.source, f.text, r);
    EXPECT_EQ(r.Weiterleiten ? r.TextNeu : "", f.toNew);
    EXPECT_EQ(r.Weiterleiten ? r.TextAlt : "", f.toOld);
    EXPECT_EQ(std::string(r.answer), f.toSource);
    EXPECT_EQ(r.setNames, f.shortName != ShortBefore || f.longName != LongBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, VermittleTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

class FanOutTest : public HubFixture {};

// Every new-format receiver in accept order, then every old-format one.
TEST_F(FanOutTest, FanOutNewReceiversFirstEachInAcceptOrder)
{
    for (Format sourceFormat : {Format::New, Format::Old}) {
        SCOPED_TRACE(sourceFormat == Format::New ? "new-format source" : "old-format source");
        Hub h{log, clock};
        const ClientId a1 = h.accept(Format::Old, "10.0.0.1", 1);
        const ClientId n1 = h.accept(Format::New, "10.0.0.1", 2);
        const ClientId a2 = h.accept(Format::Old, "10.0.0.1", 3);
        const ClientId q = h.accept(sourceFormat, "10.0.0.1", 4);
        const ClientId n2 = h.accept(Format::New, "10.0.0.1", 5);
        const ClientId a3 = h.accept(Format::Old, "10.0.0.1", 6);
        const ClientId n3 = h.accept(Format::New, "10.0.0.1", 7);

        sendTelegram(h, q, sourceFormat == Format::New ? "ZLV:" + Body : Body);

        // Every queue was empty, so each send lists its receiver as writable once.
        const std::vector<ClientId> expected = {n1, n2, n3, a1, a2, a3};
        std::vector<ClientId> writable;
        h.takeWritable(writable);
        EXPECT_EQ(writable, expected);
    }
}

// A peer on both ports has two connections; only the sending one is skipped.
TEST_F(FanOutTest, PeerOnBothPortsGetsItsTelegramOnTheOtherConnection)
{
    const ClientId newConn = newClient("10.0.0.7", 4000);
    const ClientId oldConn = oldClient("10.0.0.7", 4000);

    sendTelegram(hub, newConn, "ZLV:" + Body);
    EXPECT_EQ(drain(newConn), "");
    EXPECT_EQ(drain(oldConn), Body + Blanks(4) + CRLF);

    sendTelegram(hub, oldConn, "999112:34:56" + Blanks(8));
    EXPECT_EQ(drain(newConn), "UHR:12:34:56\r\n");
    EXPECT_EQ(drain(oldConn), "");
}

// Alone on the hub, a client only ever hears PONG.
TEST_F(FanOutTest, SingleClientGetsNothingButPong)
{
    const std::vector<std::string> all = {"ZLV:" + Body,    "UHR:12:34:56", "ID:DTN,Devezu", "PING:", "FOO:x",
                                          Body + Blanks(4), "999112:34:56", "4292  DTN",     "ABC",   "PING:x"};
    for (Format f : {Format::New, Format::Old}) {
        SCOPED_TRACE(f == Format::New ? "new format" : "old format");
        Hub h{log, clock};
        const ClientId c = h.accept(f, "10.0.0.1", 1);
        for (const auto& t : all)
            sendTelegram(h, c, t);
        EXPECT_EQ(test::drain(h, c), f == Format::New ? "PONG:\r\nPONG:\r\n" : "");
    }
}

}  // namespace
}  // namespace velmaro::test
