// Translation and fan-out of one telegram: what every receiver and the source get.
#include "Velmaro/core/tests/HubFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmaro::test {
namespace {

const std::string CRLF = "\r\n";
const std::string Koerper = "4210  4711420100";  // a station's 16-character body
const std::string Z30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
const std::string KurzVorher = "VOR";
// Both fit into an old-format identification telegram, which sets them below.
const std::string LangVorher = "VOR  Name";

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

struct Fall {
    const char* name;
    Format quelle;
    std::string telegramm;
    std::string neu;      // what each new-format receiver gets
    std::string alt;      // what each old-format receiver gets
    std::string zurueck;  // what the source gets
    std::string kurz = KurzVorher;  // names of the source afterwards
    std::string lang = LangVorher;
};

void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

// Shorthand for a telegram that is passed on.
Fall Weiter(const char* name, Format q, std::string t, std::string neu, std::string alt)
{
    return {name, q, std::move(t), neu + CRLF, alt + CRLF, ""};
}
// A telegram that nobody gets.
Fall Nichts(const char* name, Format q, std::string t) { return {name, q, std::move(t), "", "", ""}; }
// An identification telegram: nothing sent, new names.
Fall Kennung(const char* name, Format q, std::string t, std::string kurz, std::string lang)
{
    return {name, q, std::move(t), "", "", "", std::move(kurz), std::move(lang)};
}

const Format N = Format::New;
const Format A = Format::Old;

const Fall Faelle[] = {
    // New-format source, "ZLV".
    Weiter("ZlvStation", N, "ZLV:" + Koerper, "ZLV:" + Koerper, Koerper + Blanks(4)),
    Weiter("ZlvLongValueCutForOld", N, "ZLV:" + Z30, "ZLV:" + Z30, Z30.substr(0, 20)),
    Weiter("ZlvTwentyChars", N, "ZLV:" + Z30.substr(0, 20), "ZLV:" + Z30.substr(0, 20), Z30.substr(0, 20)),
    Weiter("ZlvEmptyValue", N, "ZLV:", "ZLV:", Blanks(20)),
    Weiter("ZlvEdgeBlanksKept", N, "ZLV: 42 ", "ZLV: 42 ", " 42 " + Blanks(16)),
    Weiter("ZlvValueWithColons", N, "ZLV:12:34:56", "ZLV:12:34:56", "12:34:56" + Blanks(12)),
    Weiter("ZlvType91IsNoClock", N, "ZLV:4291  4711420100", "ZLV:4291  4711420100", "4291  4711420100" + Blanks(4)),
    Weiter("ZlvType92IsNoId", N, "ZLV:4292  4711420100", "ZLV:4292  4711420100", "4292  4711420100" + Blanks(4)),
    Weiter("ZlvHighBytes", N, "ZLV:\x7F\x80\xFF", "ZLV:\x7F\x80\xFF", "\x7F\x80\xFF" + Blanks(17)),
    Nichts("ZlvLowerCaseKey", N, "zlv:" + Koerper),
    Nichts("ZlvBlankBeforeKey", N, " ZLV:" + Koerper),
    Nichts("ZlvBlankAfterKey", N, "ZLV :" + Koerper),
    // New-format source, "UHR": read by position, cleaned to digits.
    Weiter("UhrNormal", N, "UHR:12:34:56", "UHR:12:34:56", "999112:34:56" + Blanks(8)),
    Weiter("UhrByPosition", N, "UHR:1:5:30", "UHR:10:03:00", "999110:03:00" + Blanks(8)),
    Weiter("UhrEmpty", N, "UHR:", "UHR:00:00:00", "999100:00:00" + Blanks(8)),
    Weiter("UhrExtraField", N, "UHR:12:34:56:78", "UHR:12:34:56", "999112:34:56" + Blanks(8)),
    Weiter("UhrCutShort", N, "UHR:12:3", "UHR:12:03:00", "999112:03:00" + Blanks(8)),
    Weiter("UhrLetters", N, "UHR:ab:c7:e9", "UHR:00:07:09", "999100:07:09" + Blanks(8)),
    Weiter("UhrOtherSeparators", N, "UHR:12-34-56", "UHR:12:34:56", "999112:34:56" + Blanks(8)),
    Nichts("UhrLowerCaseKey", N, "uhr:12:34:56"),
    // New-format source, "ID".
    Kennung("IdStation", N, "ID:DTN,Devezu-Vuvu-Ravoroz", "DTN", "Devezu-Vuvu-Ravoroz"),
    Kennung("IdOneName", N, "ID:Devezu-Vuvu-Ravoroz", "Devez", "Devezu-Vuvu-Ravoroz"),
    Kennung("IdTwoCommas", N, "ID:A,B,C", "A", "B,C"),
    Kennung("IdLeadingComma", N, "ID:,Lang", "", "Lang"),
    Kennung("IdTrailingComma", N, "ID:Kurz,", "Kurz", ""),
    Kennung("IdEmpty", N, "ID:", "", ""),
    Kennung("IdShortNameCut", N, "ID:Abcdefgh,Lang", "Abcde", "Lang"),
    // The short name is cut to five before its blanks go.
    Kennung("IdBlanks", N, "ID:  Abcdefgh  ,  Lang Name  ", "Abc", "Lang Name"),
    Nichts("IdLowerCaseKey", N, "id:X,Y"),
    Nichts("IdWithoutColon", N, "ID"),
    // New-format source, "PING" and the rest.
    Nichts("PingWithoutColon", N, "PING"),
    {"PingEmpty", N, "PING:", "", "", "PONG:\r\n"},
    {"PingWithValue", N, "PING:x", "", "", "PONG:\r\n"},
    {"PingWithColons", N, "PING:ZLV:" + Koerper, "", "", "PONG:\r\n"},
    Nichts("PingLowerCase", N, "ping:"),
    Nichts("PongIsNotPassedOn", N, "PONG:"),
    Nichts("OtherKey", N, "FOO:bar"),
    Nichts("EmptyKey", N, ":ZLV"),
    // Old-format source.
    Weiter("AltZlv", A, Koerper + Blanks(4), "ZLV:" + Koerper + Blanks(4), Koerper + Blanks(4)),
    Weiter("AltThreeChars", A, "ABC", "ZLV:ABC" + Blanks(17), "ABC" + Blanks(17)),
    Weiter("AltThreeCharsEndingIn91", A, "X91", "ZLV:X91" + Blanks(17), "X91" + Blanks(17)),
    Weiter("Alt91InPrefix", A, "9110  4711420100", "ZLV:9110  4711420100" + Blanks(4), "9110  4711420100" + Blanks(4)),
    Weiter("Alt92InTrainNumber", A, "4210924711420100", "ZLV:4210924711420100" + Blanks(4), "4210924711420100" + Blanks(4)),
    Weiter("AltHighBytes", A, "\x7F\x80\xFF", "ZLV:\x7F\x80\xFF" + Blanks(17), "\x7F\x80\xFF" + Blanks(17)),
    Weiter("AltUhr", A, "999112:34:56" + Blanks(8), "UHR:12:34:56", "999112:34:56" + Blanks(8)),
    // Old receivers get the clock as it came, new ones cleaned digits.
    Weiter("AltUhrLetters", A, "9991ab:3x:5 " + Blanks(8), "UHR:00:30:50", "9991ab:3x:5 " + Blanks(8)),
    Weiter("AltUhrAnyPrefixAndFiller", A, "XX9107|08|09ABCDEFGH", "UHR:07:08:09", "XX9107|08|09ABCDEFGH"),
    Weiter("AltUhrTypeOnly", A, "4291", "UHR:00:00:00", "4291" + Blanks(16)),
    Kennung("Alt92", A, "4292XYDevezu-Vuvu-Ra", "Devez", "Devezu-Vuvu-Ra"),
    Kennung("Alt92Blanks", A, "429200  DTN", "DTN", "DTN"),
    Kennung("Alt92BlankInName", A, "4292  Ab cdefgh", "Ab cd", "Ab cdefgh"),
    Kennung("Alt92NoName", A, "4292", "", ""),
};

class VermittleTest : public HubFixture, public ::testing::WithParamInterface<Fall> {};

TEST_P(VermittleTest, EachReceiverGetsItsFormat)
{
    const Fall& f = GetParam();
    // The source sits between receivers of both formats in accept order.
    const ClientId n1 = newClient("10.0.0.1", 1);
    const ClientId a1 = oldClient("10.0.0.1", 2);
    const ClientId q = hub.accept(f.quelle, "10.0.0.1", 3);
    const ClientId n2 = newClient("10.0.0.1", 4);
    const ClientId a2 = oldClient("10.0.0.1", 5);
    hub.route(q, f.quelle == Format::New ? "ID:" + KurzVorher + "," + LangVorher : "4292  " + LangVorher);
    ASSERT_EQ(info(q).Kuerzel, KurzVorher);
    ASSERT_EQ(info(q).LangName, LangVorher);
    observer.repaints = 0;

    hub.route(q, f.telegramm);

    EXPECT_EQ(drain(n1), f.neu);
    EXPECT_EQ(drain(n2), f.neu);
    EXPECT_EQ(drain(a1), f.alt);
    EXPECT_EQ(drain(a2), f.alt);
    EXPECT_EQ(drain(q), f.zurueck);
    EXPECT_EQ(info(q).Kuerzel, f.kurz);
    EXPECT_EQ(info(q).LangName, f.lang);
    // Changed names must show at once; nothing else repaints.
    const bool kennung = f.kurz != KurzVorher || f.lang != LangVorher;
    EXPECT_EQ(observer.repaints, kennung ? 1 : 0);
    EXPECT_TRUE(cutOff().empty());
}

// The step alone, without clients: the same table, read from its result.
TEST_P(VermittleTest, PureStepGivesBothFormsAndTheAnswer)
{
    const Fall& f = GetParam();
    Routing r;
    // Left from an earlier telegram: nothing of it may show.
    velmaro::Vermittle(Format::New, "ZLV:XYZ", r);
    velmaro::Vermittle(f.quelle, f.telegramm, r);
    EXPECT_EQ(r.Weiterleiten ? r.TextNeu : "", f.neu);
    EXPECT_EQ(r.Weiterleiten ? r.TextAlt : "", f.alt);
    EXPECT_EQ(std::string(r.answer), f.zurueck);
    EXPECT_EQ(r.setNames, f.kurz != KurzVorher || f.lang != LangVorher);
}

INSTANTIATE_TEST_SUITE_P(Table, VermittleTest, ::testing::ValuesIn(Faelle),
                         [](const auto& info) { return std::string(info.param.name); });

class FanOutTest : public HubFixture {};

// Every new-format receiver in accept order, then every old-format one.
TEST_F(FanOutTest, FanOutNewReceiversFirstEachInAcceptOrder)
{
    for (Format qf : {Format::New, Format::Old}) {
        SCOPED_TRACE(qf == Format::New ? "new-format source" : "old-format source");
        Hub h{log, clock};
        const ClientId a1 = h.accept(Format::Old, "10.0.0.1", 1);
        const ClientId n1 = h.accept(Format::New, "10.0.0.1", 2);
        const ClientId a2 = h.accept(Format::Old, "10.0.0.1", 3);
        const ClientId q = h.accept(qf, "10.0.0.1", 4);
        const ClientId n2 = h.accept(Format::New, "10.0.0.1", 5);
        const ClientId a3 = h.accept(Format::Old, "10.0.0.1", 6);
        const ClientId n3 = h.accept(Format::New, "10.0.0.1", 7);

        h.route(q, qf == Format::New ? "ZLV:" + Koerper : Koerper);

        // Every queue was empty, so each send lists its receiver as writable once.
        const std::vector<ClientId> erwartet = {n1, n2, n3, a1, a2, a3};
        std::vector<ClientId> wartet;
        h.takeWritable(wartet);
        EXPECT_EQ(wartet, erwartet);
    }
}

// A peer on both ports has two connections; only the sending one is skipped.
TEST_F(FanOutTest, PeerOnBothPortsGetsItsTelegramOnTheOtherConnection)
{
    const ClientId neu = newClient("10.0.0.7", 4000);
    const ClientId alt = oldClient("10.0.0.7", 4000);

    hub.route(neu, "ZLV:" + Koerper);
    EXPECT_EQ(drain(neu), "");
    EXPECT_EQ(drain(alt), Koerper + Blanks(4) + CRLF);

    hub.route(alt, "999112:34:56" + Blanks(8));
    EXPECT_EQ(drain(neu), "UHR:12:34:56\r\n");
    EXPECT_EQ(drain(alt), "");
}

// Alone on the hub, a client only ever hears PONG.
TEST_F(FanOutTest, SingleClientGetsNothingButPong)
{
    const std::vector<std::string> alle = {
        "ZLV:" + Koerper, "UHR:12:34:56", "ID:DTN,Devezu", "PING:", "FOO:x", Koerper + Blanks(4),
        "999112:34:56",   "4292  DTN",    "ABC",           "PING:x"};
    for (Format f : {Format::New, Format::Old}) {
        SCOPED_TRACE(f == Format::New ? "new format" : "old format");
        Hub h{log, clock};
        const ClientId c = h.accept(f, "10.0.0.1", 1);
        for (const auto& t : alle)
            h.route(c, t);
        EXPECT_EQ(test::drain(h, c), f == Format::New ? "PONG:\r\nPONG:\r\n" : "");
    }
}

}  // namespace
}  // namespace velmaro::test
