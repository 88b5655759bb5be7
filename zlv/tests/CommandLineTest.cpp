// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace zlv;

namespace zlv {
// Readable failures: every field that matters, one line.
void PrintTo(const Invocation& a, std::ostream* os)
{
    *os << "{command " << static_cast<int>(a.command);
    // Both the target and its port are optional, and a target without a port prints "-" in its
    // place. A failure then shows "h:-" for a HOST given without a port, which is a different
    // result from "h:50100". GoogleTest finds PrintTo by argument-dependent lookup, so it has to
    // stay in the namespace of Invocation.
    if (a.target)
        *os << " target " << a.target->host << ':' << (a.target->port ? std::to_string(*a.target->port) : "-");
    *os << (a.format == telegram::Format::Old ? " old" : " new");
    // An absent id prints nothing and an empty one prints id '', because the tests tell "no --id"
    // from "--id=".
    if (a.id)
        *os << " id '" << *a.id << "'";
    *os << " wait " << a.searchMs << (a.quiet ? " quiet" : "") << (a.raw ? " raw" : "") << (a.once ? " once" : "");
    *os << (a.lenient ? " lenient" : "");
    // The count is left out when it was not given, so a missing count cannot be mistaken for a
    // number.
    if (a.count)
        *os << " count " << *a.count;
    *os << (a.fromStdin ? " stdin" : "") << " Typ '" << a.Typ << "' ZugNr '" << a.ZugNr << "' Adresse '" << a.Adresse
        << "' interval " << a.intervalMs << " timeout " << a.answerWaitMs << " file '" << a.file << "' speed "
        << a.speed << " site '" << a.site << "' prefix '" << a.prefix << "' nats";
    for (const std::string& u : a.natsUrls)
        *os << ' ' << u;
    *os << " files '" << a.natsCreds << "' '" << a.natsUserFile << "' '" << a.natsTokenFile << "' '" << a.natsTlsCa
        << "' '" << a.natsTlsCert << "' '" << a.natsTlsKey << "'" << (a.jetStream ? " jetstream " : " core ")
        << a.stream << " '" << a.streamSubjects << "' " << a.maxAgeSeconds << ' ' << a.maxBytes << ' ' << a.replicas
        << " state '" << a.stateFile << "'";
    *os << '}';
}
}  // namespace zlv

namespace {

// Builds an expected result from a default-constructed Invocation, the command and the fields that
// change sets. Fields a row leaves alone are therefore expected at their defaults: the row for
// plain "listen" also checks that the parser leaves the waits, the format and the rest untouched.
// Changing a default in Invocation moves both sides of the comparison at once.
Invocation invocationOf(Command command, const std::function<void(Invocation&)>& change = {})
{
    Invocation inv;
    inv.command = command;
    // The default argument is an empty std::function, and calling one throws
    // std::bad_function_call, so rows without a change must skip the call.
    if (change)
        change(inv);
    return inv;
}

// One accepted command line and the complete result it must give. The args start with the command
// itself, without a program name in front.
struct Good {
    std::vector<std::string> args;
    Invocation expected;
};

// Compares whole Invocation values, so a row fails when an option sets too little and also when it
// touches a field it should not.
TEST(CommandLineTest, ValidInvocations)
{
    // Times are typed in seconds and stored in whole milliseconds: "0.5" gives 500 and "--wait=3"
    // gives 3000. "0.0001" is a tenth of a millisecond and must give 1, since a wait above zero
    // may not turn into 0. Further down, "-c7" next to "--count=8" gives 8, so the later of two
    // values wins, and "--id=" gives an id that is present but empty.
    const std::vector<Good> cases = {
        {{"discover"}, invocationOf(Command::Discover)},
        {{"discover", "--wait", "0.5"}, invocationOf(Command::Discover, [](Invocation& a) { a.searchMs = 500; })},
        {{"discover", "--wait=3"}, invocationOf(Command::Discover, [](Invocation& a) { a.searchMs = 3000; })},
        {{"discover", "--wait", "0.0001"}, invocationOf(Command::Discover, [](Invocation& a) { a.searchMs = 1; })},

        {{"listen"}, invocationOf(Command::Listen)},
        {{"listen", "10.0.0.5"},
         invocationOf(Command::Listen,
                      [](Invocation& a) {
                          // The port stays empty here and is not filled with a default, because
                          // the right default depends on the format; targetPort picks it later.
                          a.target = Target{"10.0.0.5", {}};
                      })},
        {{"listen", "hub.local:4000", "--old"},
         invocationOf(Command::Listen,
                      [](Invocation& a) {
                          a.target = Target{"hub.local", 4000};
                          a.format = telegram::Format::Old;
                      })},
        {{"listen", "[::1]:50100"},
         invocationOf(Command::Listen,
                      [](Invocation& a) {
                          // The brackets mark where the IPv6 address ends and the port begins, and
                          // are not part of the stored host.
                          a.target = Target{"::1", 50100};
                      })},
        {{"listen", "::1"},
         invocationOf(Command::Listen,
                      [](Invocation& a) {
                          // Without brackets the colons belong to the address: "::1" is all host,
                          // with no port, and not a host followed by port 1.
                          a.target = Target{"::1", {}};
                      })},
        // Options go before, between and after positionals.
        {{"listen", "--raw", "h", "--once", "-c", "3", "-q", "--id", "ZLV,Zuglenkung"},
         invocationOf(Command::Listen,
                      [](Invocation& a) {
                          // "h" is the one positional among the options. The "3" behind -c and the
                          // text behind --id are consumed as option values; if they were counted
                          // as positionals, this line would fail with "too many arguments".
                          a.target = Target{"h", {}};
                          a.raw = a.once = a.quiet = true;
                          a.count = 3;
                          // The comma is kept, as the id is a single text. The listen filters and
                          // --nats do split their values at commas.
                          a.id = "ZLV,Zuglenkung";
                      })},
        {{"listen", "-c7", "--count=8"}, invocationOf(Command::Listen, [](Invocation& a) { a.count = 8; })},
        {{"listen", "--id="}, invocationOf(Command::Listen, [](Invocation& a) { a.id = ""; })},

        {{"send", "10", "4711", "420100"},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          // The number of positionals decides what the first one means. With
                          // three, all are telegram fields and the target stays empty; a HOST
                          // takes a fourth in front of them.
                          a.Typ = "10";
                          a.ZugNr = "4711";
                          a.Adresse = "420100";
                      })},
        // "12a" is cleaned only when asked to (--lenient).
        {{"send", "h:50099", "5", "12a", "4201", "--old", "--lenient"},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          // Four positionals, so the first is the HOST and the fields start at the
                          // second.
                          a.target = Target{"h", 50099};
                          a.format = telegram::Format::Old;
                          a.lenient = true;
                          a.Typ = "5";
                          // The parser keeps the field as typed even with --lenient, which here
                          // lifts the check and does not alter the text.
                          a.ZugNr = "12a";
                          a.Adresse = "4201";
                      })},
        {{"send", "-"}, invocationOf(Command::Send, [](Invocation& a) { a.fromStdin = true; })},
        {{"send", "h", "-"},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          // Of two positionals ending in "-", the first is the HOST. The three
                          // fields stay empty, since the telegrams come from standard input.
                          a.target = Target{"h", {}};
                          a.fromStdin = true;
                      })},
        // After "--" a field may start with a dash.
        {{"send", "--lenient", "--", "10", "-1", "420100"},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          // Both switches are needed for this row. Without "--" the "-1" would be
                          // read as an option, and without --lenient it would be refused, because
                          // a dash is not among the characters a ZUGNR may hold (0-9, A-F or a
                          // blank).
                          a.lenient = true;
                          a.Typ = "10";
                          a.ZugNr = "-1";
                          a.Adresse = "420100";
                      })},

        {{"ping"}, invocationOf(Command::Ping)},
        {{"ping", "h", "-c", "2", "-i", "0.2", "-W", "1.5"},
         invocationOf(Command::Ping,
                      [](Invocation& a) {
                          a.target = Target{"h", {}};
                          a.count = 2;
                          // Fractions of a second have to come out exact: 0.2 gives 200 and the
                          // 1.5 behind -W gives 1500.
                          a.intervalMs = 200;
                          a.answerWaitMs = 1500;
                      })},
        {{"ping", "--interval=2", "--timeout", "3"},
         invocationOf(Command::Ping,
                      [](Invocation& a) {
                          a.intervalMs = 2000;
                          a.answerWaitMs = 3000;
                      })},

        {{"record", "out.rec"}, invocationOf(Command::Record, [](Invocation& a) { a.file = "out.rec"; })},
        {{"record", "h:1", "-", "--old", "--once"},
         invocationOf(Command::Record,
                      [](Invocation& a) {
                          // With two positionals the HOST comes first and the FILE last. Port 1 is
                          // the lowest accepted one; the error table refuses port 0.
                          a.target = Target{"h", 1};
                          // For record, "-" is an ordinary FILE value and is stored as such. It
                          // does not set fromStdin as it does for send.
                          a.file = "-";
                          a.format = telegram::Format::Old;
                          a.once = true;
                      })},
        {{"replay", "in.rec", "--speed", "2.5"},
         invocationOf(Command::Replay,
                      [](Invocation& a) {
                          a.file = "in.rec";
                          // Invocations are compared for equality, speed included, so the parsed
                          // number has to be the same double as this literal and not merely close
                          // to it.
                          a.speed = 2.5;
                      })},
        {{"replay", "in.rec", "--speed", "0.001"},
         invocationOf(Command::Replay,
                      [](Invocation& a) {
                          a.file = "in.rec";
                          // The lowest speed allowed, with the bound itself included; the error
                          // table refuses 0.0009.
                          a.speed = 0.001;
                      })},
        {{"replay", "in.rec", "--speed=1000"},
         invocationOf(Command::Replay,
                      [](Invocation& a) {
                          a.file = "in.rec";
                          // The highest speed allowed, also included; the error table refuses
                          // 1000.5.
                          a.speed = 1000;
                      })},
        // Fields a station can send as they stand; --lenient lets any through.
        {{"send", "5", "0F0F0", ""},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          // The third argument is an empty string. It still counts as a
                          // positional, so the line has its three fields, and Adresse keeps its
                          // empty default.
                          a.Typ = "5";
                          a.ZugNr = "0F0F0";
                      })},
        {{"send", "21", "  4711", "      "},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          a.Typ = "21";
                          // Blanks are valid characters and are not trimmed. The two in front fill
                          // "4711" up to the full 6 characters.
                          a.ZugNr = "  4711";
                          a.Adresse = "      ";
                      })},
        {{"send", "--lenient", "999", "1234567890", "abcdefgh"},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          // The same three fields without --lenient are refused in the error
                          // table. With it they pass at full length, neither cut to size nor
                          // cleaned by the parser.
                          a.lenient = true;
                          a.Typ = "999";
                          a.ZugNr = "1234567890";
                          a.Adresse = "abcdefgh";
                      })},
        {{"send", "-", "--lenient"},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          a.fromStdin = true;
                          a.lenient = true;
                      })},
        {{"replay", "h:65535", "in.rec"},
         invocationOf(Command::Replay,
                      [](Invocation& a) {
                          // The highest port that is accepted; the error table refuses 65536.
                          a.target = Target{"h", 65535};
                          a.file = "in.rec";
                      })},
        {{"bridge", "--nats", "n1:4222", "--site", "north"},
         invocationOf(Command::Bridge,
                      [](Invocation& a) {
                          a.natsUrls = {"nats://n1:4222"};
                          a.site = "north";
                      })},
        {{"bridge", "hub:7000", "--nats=nats://a:1,b:2", "--site=s_1", "--prefix", "rail.zlv", "-q"},
         invocationOf(Command::Bridge,
                      [](Invocation& a) {
                          a.target = Target{"hub", 7000};
                          a.natsUrls = {"nats://a:1", "nats://b:2"};
                          a.site = "s_1";
                          // A prefix may consist of several words joined by dots. A site may not:
                          // the error table refuses "a.b" for --site.
                          a.prefix = "rail.zlv";
                          a.quiet = true;
                      })},
        {{"bridge",      "--nats",
          "tls://n:1",   "--site",
          "s",           "--nats-creds",
          "c.creds",     "--nats-user-file",
          "u",           "--nats-tls-ca",
          "ca.pem",      "--nats-tls-cert",
          "c.pem",       "--nats-tls-key",
          "k.pem",       "--jetstream",
          "--stream",    "RAIL",
          "--subjects",  "zlv.>",
          "--max-age",   "60",
          "--max-bytes", "1000000",
          "--replicas",  "3"},
         invocationOf(Command::Bridge,
                      [](Invocation& a) {
                          a.natsUrls = {"tls://n:1"};
                          a.site = "s";
                          a.natsCreds = "c.creds";
                          // A user file is given here without a token file, since the two exclude
                          // each other. The certificate and key below come as a pair, because
                          // either one needs the other.
                          a.natsUserFile = "u";
                          a.natsTlsCa = "ca.pem";
                          a.natsTlsCert = "c.pem";
                          a.natsTlsKey = "k.pem";
                          a.jetStream = true;
                          a.stream = "RAIL";
                          // The ">" wildcard is accepted behind a word, while a bare ">" is
                          // refused in the error table. For --prefix it is refused even behind a
                          // word.
                          a.streamSubjects = "zlv.>";
                          // The maximum age stays in seconds, unlike the waits, which are turned
                          // into milliseconds.
                          a.maxAgeSeconds = 60;
                          a.maxBytes = 1000000;
                          a.replicas = 3;
                      })},
    };
    for (const Good& f : cases) {
        // Adds the arguments to any failure message below, as the line number is the same for all
        // rows of the table.
        SCOPED_TRACE(testing::PrintToString(f.args));
        const ParseResult e = parseCommandLine(f.args);
        // Must come before the dereference below, which needs a result to be there. A failed
        // ASSERT leaves the whole test, so the rows behind a refused one are not run.
        ASSERT_TRUE(e.invocation) << e.error;
        EXPECT_EQ(*e.invocation, f.expected);
    }
}

// The listen filters, --json and -W; send --raw, --count, --rate; status and
// clients with --http; ZLV_HOST for a command given no HOST.
TEST(CommandLineTest, FiltersLoadAndTheConsole)
{
    // Like Good, with the environment as a second input. An empty env stands for ZLV_HOST not
    // being set, and {"h:7000"} sets it to that text.
    struct Case {
        std::vector<std::string> args;
        Environment env;
        Invocation expected;
    };
    const std::vector<Case> cases = {
        {{"listen", "--typ", "5,10", "--address", "4201", "--train", "4711,12a", "--json", "-W", "2.5"},
         {},
         invocationOf(Command::Listen,
                      [](Invocation& a) {
                          // Filter values are brought to the fixed width of their field: "5"
                          // becomes "05", with a zero in front to make 2 digits.
                          a.filter.Typ = {"05", "10"};
                          // An address is filled with zeros to 6 places, so "4201" becomes
                          // "004201".
                          a.filter.Adresse = {"004201"};
                          // Train numbers are filled with blanks in front to 6 places, and a
                          // character that is not allowed turns into a blank. "4711" becomes "
                          // 4711"; "12a" becomes first "   12a" and then, without the small
                          // letter, "   12 ". Unlike send, the filter takes "12a" without
                          // --lenient.
                          a.filter.ZugNr = {"  4711", "   12 "};
                          a.json = true;
                          a.endAfterMs = 2500;
                      })},
        // -W is ping's answer wait and listen's end.
        {{"ping", "-W", "2.5"}, {}, invocationOf(Command::Ping, [](Invocation& a) { a.answerWaitMs = 2500; })},
        {{"send", "-", "--raw", "--rate", "0.5"},
         {},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          a.fromStdin = true;
                          a.raw = true;
                          // A rate may be a fraction: 0.5 telegrams a second is one every two
                          // seconds.
                          a.rate = 0.5;
                      })},
        {{"send", "10", "4711", "420100", "-c", "1000", "--rate", "1000000"},
         {},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          a.Typ = "10";
                          a.ZugNr = "4711";
                          a.Adresse = "420100";
                          // A count goes with a telegram given on the command line. Together with
                          // "-" it is refused, as the error table shows.
                          a.count = 1000;
                          // One million a second is still accepted, while the error table refuses
                          // two million.
                          a.rate = 1000000;
                      })},
        {{"status"}, {}, invocationOf(Command::Status)},
        {{"status", "--http", "hub:8080", "--json"},
         {},
         invocationOf(Command::Status,
                      [](Invocation& a) {
                          a.http = Target{"hub", 8080};
                          a.json = true;
                      })},
        {{"clients", "--http=[::1]"},
         {},
         invocationOf(Command::Clients,
                      [](Invocation& a) {
                          // The console address gets its port filled in at once, here 50180. A
                          // HOST keeps its port empty instead, because its default depends on the
                          // format. The brackets are dropped as they are for HOST.
                          a.http = Target{"::1", 50180};
                      })},
        // ZLV_HOST stands for a HOST not given; a HOST given wins; empty means search.
        {{"listen"},
         {"h:7000"},
         invocationOf(Command::Listen,
                      [](Invocation& a) {
                          // The variable takes the same HOST[:PORT] form as the argument, port
                          // included.
                          a.target = Target{"h", 7000};
                      })},
        {{"send", "-"},
         {"h"},
         invocationOf(Command::Send,
                      [](Invocation& a) {
                          // The "-" is not a HOST, so the variable still supplies the target.
                          a.target = Target{"h", {}};
                          a.fromStdin = true;
                      })},
        {{"listen", "g"},
         {"h:7000"},
         invocationOf(Command::Listen,
                      [](Invocation& a) {
                          // A HOST on the line replaces the variable as a whole. Port 7000 is not
                          // carried over to "g", whose port stays empty.
                          a.target = Target{"g", {}};
                      })},
        {{"listen"}, {""}, invocationOf(Command::Listen)},
        {{"discover"}, {"h"}, invocationOf(Command::Discover)},
        {{"status"}, {"h"}, invocationOf(Command::Status)},
    };
    // The last rows set "h" for discover and status and expect plain defaults, since neither
    // command takes a HOST.
    for (const Case& f : cases) {
        SCOPED_TRACE(testing::PrintToString(f.args));
        const ParseResult e = parseCommandLine(f.args, f.env);
        ASSERT_TRUE(e.invocation) << e.error;
        EXPECT_EQ(*e.invocation, f.expected);
    }
    // A bad value in the variable is an error and not a silent fall back to searching. The full
    // text is compared because it must say that the value came from ZLV_HOST; the user did not
    // type it on this line.
    const ParseResult bad = parseCommandLine({"listen"}, {"h:0"});
    EXPECT_FALSE(bad.invocation);
    EXPECT_EQ(bad.error, "bad HOST[:PORT] 'h:0' in ZLV_HOST");
}

// One refused command line, with the reason and the command its error must name.
struct Bad {
    std::vector<std::string> args;
    std::string message;  // part of the error text
    std::string command;  // named in "try zlv NAME --help"
};

TEST(CommandLineTest, ErrorsNameTheReason)
{
    // Many rows sit just outside a limit that ValidInvocations shows from the inside: ports 0 and
    // 65536 against 1 and 65535, or speeds 0.0009 and 1000.5 against 0.001 and 1000. When a limit
    // moves, both tables and the range quoted in the message have to move with it. Numbers are
    // plain decimals, so "1e3" is refused as a wait. A control character in a refused field is
    // shown escaped: the tab in "42\t100" appears as the four characters \x09.
    const std::vector<Bad> cases = {
        {{}, "missing command", ""},
        {{"lsiten"}, "unknown command 'lsiten'", ""},
        {{"help", "nope"}, "unknown command 'nope'", ""},
        {{"discover", "host"}, "too many arguments", "discover"},
        {{"discover", "--wait"}, "--wait needs a value", "discover"},
        {{"discover", "--wait", "0"}, "--wait needs seconds", "discover"},
        {{"discover", "--wait", "-1"}, "--wait needs seconds", "discover"},
        {{"discover", "--wait", "1e3"}, "--wait needs seconds", "discover"},
        {{"discover", "--wait", "90000"}, "--wait needs seconds", "discover"},
        {{"discover", "--old"}, "unknown option --old", "discover"},
        {{"listen", "a", "b"}, "too many arguments", "listen"},
        {{"listen", "h:0"}, "bad HOST[:PORT] 'h:0'", "listen"},
        {{"listen", "h:65536"}, "bad HOST[:PORT]", "listen"},
        {{"listen", "h:50x"}, "bad HOST[:PORT]", "listen"},
        {{"listen", "h:"}, "bad HOST[:PORT]", "listen"},
        {{"listen", ":50100"}, "bad HOST[:PORT]", "listen"},
        {{"listen", "[::1"}, "bad HOST[:PORT]", "listen"},
        {{"listen", "-c", "0"}, "-c needs a whole number", "listen"},
        {{"listen", "--count=x"}, "--count needs a whole number", "listen"},
        {{"listen", "--raw=1"}, "--raw takes no value", "listen"},
        {{"listen", "-qx"}, "unknown option -qx", "listen"},
        {{"listen", "--id", "A\r\nZLV:x"}, "control characters", "listen"},
        {{"send"}, "missing arguments", "send"},
        {{"send", "10", "4711"}, "needs TYP ZUGNR ADRESSE", "send"},
        {{"send", "h", "10", "-"}, "'-' stands alone", "send"},
        {{"send", "h", "10", "4711", "420100", "x"}, "too many arguments", "send"},
        // send takes --raw for lines the hub would drop; ping takes none.
        {{"ping", "--raw"}, "unknown option --raw", "ping"},
        {{"ping", "--old"}, "unknown option --old", "ping"},
        {{"ping", "-i", "0"}, "-i needs seconds", "ping"},
        {{"record"}, "missing FILE", "record"},
        {{"record", "h", "f", "g"}, "too many arguments", "record"},
        {{"replay", "f", "--speed", "0"}, "--speed needs a number above 0", "replay"},
        {{"replay", "f", "--old"}, "unknown option --old", "replay"},
        {{"replay", "f", "--speed", "0.0000000000000000001"},
         "--speed needs a number above 0: from 0.001 to 1000",
         "replay"},
        {{"replay", "f", "--speed", "0.0009"},
         "--speed needs a number above 0: from 0.001 to 1000, not '0.0009'",
         "replay"},
        {{"replay", "f", "--speed", "1000.5"}, "--speed needs a number above 0: from 0.001 to 1000", "replay"},
        {{"listen", "--lenient"}, "unknown option --lenient", "listen"},
        // What a station would clean in silence is refused.
        {{"send", "999", "1234567890", "abcdefgh"},
         "TYP '999' cannot be sent as given: it must be 1 or 2 digits 0-9 (--lenient fits and cleans it as a station does)",
         "send"},
        {{"send", "", "4711", "420100"}, "TYP '' cannot be sent as given", "send"},
        {{"send", "1A", "4711", "420100"}, "TYP '1A' cannot be sent as given", "send"},
        {{"send", "10", "1234567", "420100"},
         "ZUGNR '1234567' cannot be sent as given: it must be at most 6 characters, each 0-9, A-F or a blank",
         "send"},
        {{"send", "10", "12a", "420100"}, "ZUGNR '12a' cannot be sent as given", "send"},
        {{"send", "10", "4711", "abcdefgh"}, "ADRESSE 'abcdefgh' cannot be sent as given", "send"},
        {{"send", "h", "10", "4711", "42\t100"}, "ADRESSE '42\\x09100' cannot be sent as given", "send"},
        {{"replay", ""}, "FILE must not be empty", "replay"},
        {{"bridge", "--site", "north"}, "missing --nats", "bridge"},
        {{"bridge", "--nats", "n:1"}, "missing --site", "bridge"},
        {{"bridge", "--nats", "", "--site", "s"}, "--nats needs at least one URL", "bridge"},
        {{"bridge", "--nats", "a:1,,b:2", "--site", "s"}, "--nats has an empty URL", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "a.b"}, "--site needs letters, digits", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "*"}, "--site needs letters, digits", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--prefix", "zlv.>"}, "--prefix needs words", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--id", "x"}, "unknown option --id", "bridge"},
        {{"listen", "--typ", "123"}, "--typ '123' must be 1 or 2 digits 0-9", "listen"},
        {{"listen", "--typ", "1,,2"}, "--typ needs a value in front of and behind every comma", "listen"},
        {{"listen", "--typ", ""}, "--typ needs a value", "listen"},
        {{"listen", "--address", "42010X"}, "--address '42010X' must be at most 6 characters", "listen"},
        {{"listen", "--address", "4201000"}, "--address '4201000' must be at most 6", "listen"},
        {{"listen", "--train", "1234567"}, "--train '1234567' has more than the 6 characters", "listen"},
        {{"listen", "--train", "1,"}, "--train needs a value", "listen"},
        {{"listen", "--raw", "--train", "4711"}, "--raw shows the bytes as they come", "listen"},
        {{"listen", "--raw", "--json"}, "--raw shows the bytes as they come", "listen"},
        {{"listen", "-W", "0"}, "-W needs seconds above 0", "listen"},
        {{"record", "f", "--typ", "10"}, "unknown option --typ", "record"},
        {{"send", "-", "--count", "3"}, "--count repeats one telegram", "send"},
        {{"send", "10", "4711", "420100", "--rate", "0"}, "--rate needs telegrams a second", "send"},
        {{"send", "10", "4711", "420100", "--rate", "2000000"}, "--rate needs telegrams a second", "send"},
        {{"status", "h"}, "too many arguments", "status"},
        {{"status", "--http", "h:0"}, "--http needs HOST:PORT, not 'h:0'", "status"},
        {{"clients", "--http", ""}, "--http needs HOST:PORT", "clients"},
        {{"clients", "--old"}, "unknown option --old", "clients"},
        {{"bridge", "h", "i", "--nats", "n:1", "--site", "s"}, "too many arguments", "bridge"},
        {{"bridge", "--nats", "nats://me:secret@n:1", "--site", "s"}, "--nats URLs take no user or password", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--nats-tls-cert", "c"},
         "--nats-tls-cert and --nats-tls-key go together",
         "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--nats-user-file", "u", "--nats-token-file", "t"},
         "not both",
         "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--replicas", "6"},
         "--replicas needs a whole number from 1 to 5",
         "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--max-age", "0"}, "--max-age needs a whole number", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--stream", "a.b"}, "--stream needs letters", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--subjects", ">"}, "--subjects needs words", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--http-token-file", "t"},
         "--http-token-file goes with --http",
         "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--http", "h:x"}, "--http needs HOST:PORT", "bridge"},
        {{"bridge", "--nats", "n:1", "--site", "s", "--http", "h", "--http-token-file", ""},
         "--http-token-file needs a file",
         "bridge"},
    };
    for (const Bad& f : cases) {
        SCOPED_TRACE(testing::PrintToString(f.args));
        const ParseResult e = parseCommandLine(f.args);
        // EXPECT is enough here, as nothing is dereferenced afterwards. The text and the command
        // name are still checked when this line fails, and the remaining rows still run.
        EXPECT_FALSE(e.invocation);
        // Looks for a part of the message, so a row can name the reason and leave out the rest of
        // the wording.
        EXPECT_NE(e.error.find(f.message), std::string::npos) << e.error;
        // The name is empty when no valid command was found. "lsiten" must not be passed on, or
        // the hint would point to the help of a command that does not exist.
        EXPECT_EQ(e.commandName, f.command);
    }
}

TEST(CommandLineTest, HelpPerCommand)
{
    // Each row pairs a command line with a piece of text that tells its help from the others. The
    // record row looks for the file format line instead of the usage line.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "usage: zlv COMMAND"},
        {{"-h"}, "usage: zlv COMMAND"},
        {{"help"}, "usage: zlv COMMAND"},
        {{"help", "ping"}, "usage: zlv ping"},
        {{"discover", "--help"}, "usage: zlv discover"},
        // Help wins over whatever else is wrong on the line.
        {{"listen", "-h", "a", "b"}, "usage: zlv listen"},
        {{"send", "--help"}, "usage: zlv send"},
        {{"record", "-h"}, "MILLISECONDS <TAB> FORMAT <TAB> TELEGRAM"},
        {{"replay", "--help"}, "usage: zlv replay"},
        {{"bridge", "--help"}, "usage: zlv bridge"},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ParseResult e = parseCommandLine(args);
        // Asking for help is a successful parse with a result of its own and not an error, even
        // where the rest of the line would be refused.
        ASSERT_TRUE(e.invocation) << e.error;
        EXPECT_EQ(e.invocation->command, Command::Help);
        EXPECT_NE(e.invocation->helpText.find(text), std::string::npos);
    }
}

// The help text is put together from the option table: usage line, options
// in a column, the command's own paragraphs.
TEST(CommandLineTest, HelpTextLayout)
{
    const ParseResult r = parseCommandLine({"discover", "--help"});
    ASSERT_TRUE(r.invocation);
    // Compares the complete text, so a change of a word, a line break or a column in this help has
    // to be repeated here. The descriptions start in one column set by the longest option: 2
    // blanks, 14 characters of "--wait SECONDS" and 3 blanks make 19, and "-h, --help" reaches the
    // same 19 with 2 + 10 + 7.
    EXPECT_EQ(r.invocation->helpText, "usage: zlv discover [--wait SECONDS]\n"
                                      "\n"
                                      "Broadcasts \"QJSERVER?\" to 255.255.255.255, UDP port 57111, and prints every\n"
                                      "hub that answers as ADDRESS:PORT, one a line, as the answers arrive. PORT is\n"
                                      "the new-format port the answer names, as written there, even 0 or beyond\n"
                                      "65535 (which no command can connect to). The query is repeated every second\n"
                                      "while waiting.\n"
                                      "\n"
                                      "  --wait SECONDS   how long to wait for answers (default 2)\n"
                                      "  -h, --help       show this help\n"
                                      "  --version        show the program name and version\n"
                                      "\n"
                                      "exit codes: 0 at least one hub answered, 1 none did, 2 bad command line,\n"
                                      "            3 no query could be sent, 70 internal failure; SIGINT and\n"
                                      "            SIGTERM end the wait early\n");
}

TEST(CommandLineTest, VersionOnItsOwnAndBehindEveryCommand)
{
    // The send row has fields that would be refused by themselves, which shows that --version is
    // honoured before they are checked.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"},
                                               {"discover", "--version"},
                                               {"listen", "--version"},
                                               {"send", "999", "x", "y", "--version"},
                                               {"ping", "--version"},
                                               {"record", "--version"},
                                               {"replay", "--version"},
                                               {"bridge", "--version"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ParseResult r = parseCommandLine(args);
        ASSERT_TRUE(r.invocation) << r.error;
        EXPECT_EQ(r.invocation->command, Command::Version);
        // The version is joined to its neighbours as adjacent literals, so ZLV_VERSION has to be
        // defined as a quoted string. The text travels in helpText, the same field that carries
        // the help.
        EXPECT_EQ(r.invocation->helpText, "zlv " ZLV_VERSION "\n");
    }
}

// The exit codes a text names in its "exit codes" paragraph.
std::set<int> namedCodes(std::string_view helpText)
{
    std::set<int> codes;
    const auto exitCodesAt = helpText.find("exit codes");
    // A text without the paragraph gives an empty set. Its callers then fail on the missing codes.
    if (exitCodesAt == std::string_view::npos)
        return codes;
    // The regex iterator works on std::string iterators and refers to the text while it runs, so
    // the copy has to be a named variable that outlives the loop. It reaches to the end of the
    // help text, not just to the end of the paragraph.
    const std::string paragraph(helpText.substr(exitCodesAt));
    // A code is a number with the start, white space or a comma in front and a blank behind. The
    // discover help, "0 at least one hub answered, 1 none did, 2 bad command line" and so on,
    // gives 0, 1, 2, 3 and 70. Other numbers written that way after the heading would be counted
    // too. The blank behind is part of the match, so a second number directly after it would be
    // missed.
    const std::regex number(R"((^|[\s,])(\d+) )");
    for (auto it = std::sregex_iterator(paragraph.begin(), paragraph.end(), number); it != std::sregex_iterator(); ++it)
        codes.insert(std::stoi((*it)[2]));
    return codes;
}

TEST(CommandLineTest, OverviewListsEveryExitCode)
{
    // The overview must name exactly these codes, so a new exit code has to be added both here and
    // to the overview text.
    const std::set<int> allBytes = {ExitOk,   ExitNotFound, ExitUsage,      ExitNoConnection,
                                    ExitFile, ExitInternal, ExitInterrupted};
    EXPECT_EQ(namedCodes(overview()), allBytes);
    for (const char* command :
         {"discover", "listen", "send", "ping", "record", "replay", "bridge", "status", "clients"}) {
        // Names the command in a failure, which the loop would otherwise leave open.
        SCOPED_TRACE(command);
        const ParseResult e = parseCommandLine({command, "--help"});
        ASSERT_TRUE(e.invocation);
        const std::set<int> named = namedCodes(e.invocation->helpText);
        // These three are required of each command in the list, since any of them can succeed, be
        // called wrongly or fail internally.
        EXPECT_TRUE(named.contains(ExitOk) && named.contains(ExitUsage) && named.contains(ExitInternal));
        // A command may name fewer codes than the overview but none that the overview lacks.
        // std::includes needs both ranges sorted, which std::set provides.
        EXPECT_TRUE(std::includes(allBytes.begin(), allBytes.end(), named.begin(), named.end()));
    }
}

TEST(CommandLineTest, TargetPortFollowsTheFormat)
{
    // Pairs a command line with the port that targetPort derives from the parsed result.
    struct Case {
        std::vector<std::string> args;
        std::uint16_t port;
    };
    // A typed port wins over the format, so "h:7000" with --old stays 7000. Otherwise the format
    // decides: 50100 for new and 50099 for old. That also holds with no target at all, so
    // targetPort has to cope with an empty one.
    const std::vector<Case> cases = {
        {{"listen"}, 50100},
        {{"listen", "--old"}, 50099},
        {{"listen", "h"}, 50100},
        {{"listen", "h", "--old"}, 50099},
        {{"listen", "h:7000", "--old"}, 7000},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(testing::PrintToString(f.args));
        const ParseResult e = parseCommandLine(f.args);
        ASSERT_TRUE(e.invocation) << e.error;
        EXPECT_EQ(targetPort(*e.invocation), f.port);
    }
}

}  // namespace

// A bridge reports its drops only where --http says, with the console's token file.
TEST(CommandLineTest, BridgeReportsWhereHttpSays)
{
    // Without --http there is no place to report to, and reportTo stays empty instead of falling
    // back to a default address.
    const ParseResult none = parseCommandLine({"bridge", "--nats", "n:1", "--site", "s"});
    ASSERT_TRUE(none.invocation);
    EXPECT_FALSE(none.invocation->reportTo);
    // For bridge the value of --http ends up in reportTo, whereas status and clients store theirs
    // in http. The token file is accepted here because --http is present; alone it is refused.
    const ParseResult r = parseCommandLine(
        {"bridge", "--nats", "n:1", "--site", "s", "--http", "127.0.0.1", "--http-token-file", "/etc/t"});
    ASSERT_TRUE(r.invocation) << r.error;
    // An address without a port gets the console's default one. The extra parentheses are needed
    // because the preprocessor would take the comma inside the braces as a separator between macro
    // arguments.
    EXPECT_EQ(r.invocation->reportTo, (Target{"127.0.0.1", DefaultConsolePort}));
    // The result holds the path as typed, not the contents of the file.
    EXPECT_EQ(r.invocation->httpTokenFile, "/etc/t");
}
