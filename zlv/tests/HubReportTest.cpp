// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/HubReport.h"

#include <gtest/gtest.h>

#include <string>

using namespace zlv;

namespace {

// As the hub's console answers (Velmaro/app/console/ConsoleData.cpp).
constexpr std::string_view Status =
    R"({"version":"1.0.0","role":"active","started":"2027-01-03T14:00:00.000+01:00","uptime_s":93784,)"
    R"("clients":{"old":1,"new":3},"watch":{"hubs":1,"addresses":["10.0.0.7","10.0.0.8"]},)"
    R"("telegrams_in":4711,"deliveries_out":18844,"bytes_in":103642,"bytes_out":414568,"slow_consumer_cuts":0,)"
    R"("rate_in":12.5,"log_lines":4725})";

constexpr std::string_view Clients =
    R"([{"address":"10.0.0.5","port":40412,"format":"new","short_name":"DTN","long_name":"Devezu-Vuvu-Ravoroz",)"
    R"("connected_since":"2027-01-03T13:00:00.000+01:00","line_end":"CR LF ","telegrams_in":12,"telegrams_out":340,)"
    R"("bytes_in":264,"bytes_out":7480,"queued_bytes":0},)"
    R"({"address":"::1","port":5,"format":"old","short_name":"S\u00fcd","long_name":"a\u001b[2Jb","connected_since":"x",)"
    R"("line_end":"","telegrams_in":1,"telegrams_out":2,"bytes_in":3,"bytes_out":4,"queued_bytes":5}])";

// Plain members are gathered under "# Hub", and each nested object gets a section after them,
// although "clients" and "watch" stand in the middle of the input. A list becomes one line joined
// by commas. The uptime line is derived: 93784 s = 86400 + 2 * 3600 + 3 * 60 + 4, so "1d 2h 3m
// 4s".
TEST(HubReportTest, StatusAsSectionsOfNameValueLines)
{
    const Report r = statusReport(Status);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.text, "# Hub\n"
                      "version:1.0.0\n"
                      "role:active\n"
                      "started:2027-01-03T14:00:00.000+01:00\n"
                      "uptime_s:93784\n"
                      "uptime:1d 2h 3m 4s\n"
                      "telegrams_in:4711\n"
                      "deliveries_out:18844\n"
                      "bytes_in:103642\n"
                      "bytes_out:414568\n"
                      "slow_consumer_cuts:0\n"
                      "rate_in:12.5\n"
                      "log_lines:4725\n"
                      "\n"
                      "# clients\n"
                      "old:1\n"
                      "new:3\n"
                      "\n"
                      "# watch\n"
                      "hubs:1\n"
                      "addresses:10.0.0.7,10.0.0.8\n");
    // The answer is written anew without its spaces and with exactly one line end, so that each
    // answer takes one line.
    EXPECT_EQ(statusJsonLine(" {\"a\": [1, 2]}\n").text, "{\"a\":[1,2]}\n");
}

TEST(HubReportTest, ClientsAsATable)
{
    // 2027-01-03T12:00:00Z plus 1 h 2 min 5 s.
    const std::int64_t now = parseIsoTime("2027-01-03T13:02:05.000+01:00") + 3600 * 1000;
    // The current time is passed in, so the CONNECTED column does not depend on the clock. The
    // second client's "x" is no time and gives "-" without failing the report. Its escape
    // character is printed as \x1B, and "Süd" is padded by characters, not by its four UTF-8
    // bytes.
    const Report r = clientsReport(Clients, now);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(
        r.text,
        "CLIENT          FORMAT  SHORT  LONG NAME            CONNECTED  TEL_IN  TEL_OUT  BYTES_IN  BYTES_OUT  QUEUED\n"
        "10.0.0.5:40412  new     DTN    Devezu-Vuvu-Ravoroz   1h 2m 5s      12      340       264       7480       0\n"
        "[::1]:5         old     Süd    a\\x1B[2Jb                    -       1        2         3          4       5\n"
        "2 clients: 1 new, 1 old\n");
    // An empty list is no error: the header is still printed, with each column as narrow as its
    // title.
    EXPECT_EQ(clientsReport("[]", now).text,
              "CLIENT  FORMAT  SHORT  LONG NAME  CONNECTED  TEL_IN  TEL_OUT  BYTES_IN  BYTES_OUT  QUEUED\n"
              "0 clients: 0 new, 0 old\n");
    // A paged answer holds the list under "clients".
    EXPECT_EQ(clientsJsonLines(R"({"clients":[{"port":1},{"port":2}],"total":2})").text,
              "{\"port\":1}\n{\"port\":2}\n");
}

TEST(HubReportTest, AnswersOfNoUseAreSaidToBe)
{
    // Nothing at all, no JSON, JSON that breaks off, and valid JSON that is neither an object nor
    // a list.
    for (std::string_view bad : {"", "<html>", "[1", "\"text\""}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_NE(statusReport(bad).error, "");
        EXPECT_NE(clientsReport(bad, 0).error, "");
        EXPECT_NE(clientsJsonLines(bad).error, "");
    }
    // These are valid JSON of the wrong shape: the status must be an object, and the clients a
    // list of objects, either bare or under "clients".
    EXPECT_NE(statusReport("[]").error, "");
    EXPECT_NE(clientsReport("[1]", 0).error, "");
    EXPECT_NE(clientsReport("{}", 0).error, "");
}

TEST(HubReportTest, TimesAndDurations)
{
    EXPECT_EQ(parseIsoTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(parseIsoTime("1970-01-01T01:00:00.250+01:00"), 250);
    // An offset of -00:30 is behind UTC, so the UTC time is half an hour later and 1800000 ms are
    // added.
    EXPECT_EQ(parseIsoTime("2000-03-01T00:00:00-00:30"), 951868800000 + 1800000);
    // Refused with -1 are a missing time, month 13, 30 February, a missing zone, a fraction of one
    // digit and text behind the zone.
    for (std::string_view bad : {"", "2027-01-03", "2027-13-01T00:00:00Z", "2027-02-30T00:00:00Z",
                                 "2027-01-03T00:00:00", "2027-01-03T00:00:00.5Z", "2027-01-03T00:00:00Zx"})
        EXPECT_EQ(parseIsoTime(bad), -1) << bad;
    EXPECT_EQ(durationText(0), "0s");
    EXPECT_EQ(durationText(65), "1m 5s");
    // Leading units that are zero are left out, but a zero between two others stays: 7207 s = 2 *
    // 3600 + 0 * 60 + 7.
    EXPECT_EQ(durationText(7207), "2h 0m 7s");
    EXPECT_EQ(durationText(-3), "0s");
    // The backslash is escaped too, so that a printed \x01 can only mean the control character. C2
    // 9B is the control character U+009B in UTF-8 and is escaped byte by byte, while C3 BC is the
    // letter ü and passes unchanged.
    EXPECT_EQ(terminalText("a\\b\x01\x7F\xC2\x9B\xC3\xBC"), "a\\x5Cb\\x01\\x7F\\xC2\\x9B\xC3\xBC");
}

}  // namespace

TEST(HubReportTest, BoardAsATableByAddress)
{
    // The input has 430100 first, the table sorts by address. A "changed" of 0 and an empty sender
    // address are shown as "-", and the stale row is marked at its end and counted in the last
    // line.
    const Report r = boardReport(
        R"({"positions":[{"address":"430100","train":"      ","offer":"  4712","preview":"      ","fill":-1,)"
        R"("changed":1798984987412,"type":51,"by":{"address":"10.0.0.5","port":40412,"short_name":"DTN","long_name":"x"},)"
        R"("stale":false},{"address":"420100","train":"  4711","offer":"      ","preview":"  4713","fill":-1,"changed":0,)"
        R"("type":0,"by":{"address":"","port":0,"short_name":"","long_name":""},"stale":true}]})");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.text, "ADDRESS  TRAIN   OFFER   PREVIEW  CHANGED                   TYPE  BY\n"
                      "420100     4711            4713   -                            0  -                   stale\n"
                      "430100             4712           2027-01-03T14:03:07.412Z    51  10.0.0.5:40412 DTN\n"
                      "2 positions, 1 from before the hub's restart\n");
    // Without stale positions the last line has no second part.
    EXPECT_EQ(boardReport(R"({"positions":[]})").text,
              "ADDRESS  TRAIN  OFFER  PREVIEW  CHANGED  TYPE  BY\n0 positions\n");
}

TEST(HubReportTest, HistoryOldestFirst)
{
    // The input is newest first and is turned round for printing. Type 5 is written as "05", an
    // empty short name as "-", and "more" gives the line about older telegrams at the top. The raw
    // text keeps its trailing blanks.
    const Report r = historyReport(
        R"({"telegrams":[{"time":1798984987412,"sender":"10.0.0.5:40412","short_name":"DTN","long_name":"",)"
        R"("format":"new","raw":"ZLV:4210  4711430100","type":10,"train":"  4711","address":"430100"},)"
        R"({"time":1798984980000,"sender":"10.0.0.6:1","short_name":"","long_name":"","format":"old",)"
        R"("raw":"4205  4711420100    ","type":5,"train":"  4711","address":"420100"}],"more":true})");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.text, "(older telegrams left out)\n"
                      "2027-01-03T14:03:00.000Z 420100 05 10.0.0.6:1 - 4205  4711420100    \n"
                      "2027-01-03T14:03:07.412Z 430100 10 10.0.0.5:40412 DTN ZLV:4210  4711430100\n");
    // Both reports must refuse all of these: each needs its own list, "telegrams" or "positions",
    // with objects in it.
    for (std::string_view bad : {"", "[]", "{}", R"({"telegrams":[1]})", R"({"positions":1})"}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_NE(historyReport(bad).error, "");
        EXPECT_NE(boardReport(bad).error, "");
    }
    // The hub's own error text goes through the same escaping as names do. An answer that is no
    // JSON gives an empty text, so the caller can tell that the hub gave no reason.
    EXPECT_EQ(answerError(R"({"error":"limit: bad\u001b"})"), "limit: bad\\x1B");
    EXPECT_EQ(answerError("<html>"), "");
}

TEST(HubReportTest, BridgeDropReport)
{
    // The text is compared exactly, so the order of the members counts: "dropped" comes before
    // "site", the reverse of the arguments.
    EXPECT_EQ(bridgeDropReport("nord-2", 12), R"({"dropped":12,"site":"nord-2"})");
}
