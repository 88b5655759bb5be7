// SPDX-License-Identifier: GPL-3.0-or-later
// The station's command line, read without a window or a socket.
#include "Tessora/app/StationOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessora::StationOptions;

namespace {

// Checks parseStationOptions through parse, which puts a program name in front of the arguments
// and decodes them from UTF-8. The tests look at the chosen action, the names as Windows-1252
// bytes and the exact text of refusals; two of them walk tables whose rows hold arguments and
// expected results.
StationOptions parse(const std::vector<const char*>& args)
{
    QStringList list{"tessora"};
    for (const char* a : args)
        list << QString::fromUtf8(a);
    return tessora::parseStationOptions(list);
}

}  // namespace

TEST(StationOptionsTest, WithoutOptionsRunsWithTheKnownNames)
{
    const StationOptions o = parse({});
    EXPECT_EQ(o.action, StationOptions::Action::Run);
    // The id is filled in even here, so idGiven is what shows that no --id was passed.
    EXPECT_FALSE(o.idGiven);
    EXPECT_EQ(o.id.shortName, "DTN");
    EXPECT_EQ(o.id.longName, "Devezu-Vuvu-Ravoroz");
}

TEST(StationOptionsTest, IdGivesBothNamesInWindows1252)
{
    struct Row {
        std::vector<const char*> args;
        std::string shortName, longName;
    };
    // The literals break before "d" because a hex escape takes in every hex digit after it, so
    // \xBCd would be one escape. In that row the bytes C3 BC come out as FC, and E2 80 93 as 96.
    const std::vector<Row> rows = {
        {{"--id", "S1,Stellwerk Nord"}, "S1", "Stellwerk Nord"},
        {{"--id=S2,M\xC3\xBCnchen \xE2\x80\x93 S\xC3\xBC"
          "d"},
         "S2",
         "M\xFCnchen \x96 S\xFC"
         "d"},                                       // UTF-8 in, 1252 out
        {{"--id", "A,B", "--id", "C,D"}, "C", "D"},  // the last one counts
    };
    for (const Row& r : rows) {
        const StationOptions o = parse(r.args);
        EXPECT_EQ(o.action, StationOptions::Action::Run) << o.message;
        EXPECT_TRUE(o.idGiven);
        EXPECT_EQ(o.id.shortName, r.shortName);
        EXPECT_EQ(o.id.longName, r.longName);
    }
}

TEST(StationOptionsTest, HelpAndVersionWinOverEverythingValid)
{
    EXPECT_EQ(parse({"--help"}).action, StationOptions::Action::Help);
    EXPECT_EQ(parse({"-h"}).action, StationOptions::Action::Help);
    EXPECT_EQ(parse({"--id", "A,B", "--help"}).action, StationOptions::Action::Help);
    EXPECT_EQ(parse({"--version"}).action, StationOptions::Action::Version);
    EXPECT_EQ(tessora::stationVersion(), std::string("tessora ") + ZLV_VERSION + "\n");
    const std::string help = tessora::stationHelp();
    // Only the usage line is compared in full; the rest of the help may be reworded as long as it
    // mentions --version.
    EXPECT_EQ(help.substr(0, help.find('\n')), "Usage: tessora [--id SHORT,LONG]");
    EXPECT_NE(help.find("--version"), std::string::npos);
}

TEST(StationOptionsTest, RefusesWhatItCannotUse)
{
    struct Row {
        std::vector<const char*> args;
        std::string message;
    };
    // The row with CR LF matters because idLine ends its line with these bytes: such a name would
    // put a second line, starting with "ZLV:", on the wire.
    const std::vector<Row> rows = {
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"-x"}, "Unknown option 'x'."},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--id"}, "Missing value after '--id'."},
        {{"--id", "DTN"}, "--id 'DTN': expected SHORT,LONG: a short name, a comma and a long name"},
        {{"--id", "S1,\xCE\xA9mega"}, "--id 'S1,\xCE\xA9mega': a name holds a character that Windows-1252 cannot hold"},
        {{"--id", "S1,Nord\r\nZLV:4210  4711420100"},
         "--id 'S1,Nord\r\nZLV:4210  4711420100': the long name holds a control character or a byte Windows-1252 "
         "does not assign"},
        {{"--id", "S1,a?"}, ""},  // a real question mark is fine
    };
    for (const Row& r : rows) {
        const StationOptions o = parse(r.args);
        // An empty message marks a row that must be accepted, so the failure checks are skipped
        // for it.
        if (r.message.empty()) {
            EXPECT_EQ(o.action, StationOptions::Action::Run) << o.message;
            continue;
        }
        EXPECT_EQ(o.action, StationOptions::Action::Fail) << r.message;
        EXPECT_EQ(o.message, r.message);
    }
}
