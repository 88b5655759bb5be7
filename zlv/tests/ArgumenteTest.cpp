/*
 * Checks the command-line parser from outside: argument lists go into Parse, and what comes back
 * is compared with an expected result, error text or help text. Most tests are a table of cases
 * walked by one loop, where SCOPED_TRACE adds the arguments to a failure message. The expected
 * results start from a default Aufruf, so a case also proves that options not given leave their
 * fields alone. The last tests compare the exit codes named in the help texts with the enum's
 * values and check the port that follows from the format. PrintTo stands in namespace zlv because
 * googletest finds it there through its argument's type.
 */
#include "zlv/core/Argumente.h"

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
void PrintTo(const Aufruf& a, std::ostream* os)
{
    *os << "{befehl " << static_cast<int>(a.befehl);
    // A target without a port prints "-", which tells it apart from one whose port was given.
    if (a.ziel)
        *os << " ziel " << a.ziel->host << ':' << (a.ziel->port ? std::to_string(*a.ziel->port) : "-");
    *os << (a.format == telegram::Format::Alt ? " old" : " new");
    // The quotes make an empty id visible: "--id=" prints id '', while no --id prints nothing.
    if (a.kennung)
        *os << " id '" << *a.kennung << "'";
    *os << " wait " << a.suchMs << (a.leise ? " quiet" : "") << (a.roh ? " raw" : "") << (a.einmal ? " once" : "");
    if (a.anzahl)
        *os << " count " << *a.anzahl;
    *os << (a.ausEingabe ? " stdin" : "") << " typ '" << a.typ << "' zug '" << a.zugNr << "' adr '" << a.adresse
        << "' interval " << a.intervallMs << " timeout " << a.nachlaufMs << " file '" << a.datei << "' speed "
        << a.tempo << '}';
}
}  // namespace zlv

namespace {

// Builds an expected result: defaults, the command, then the changes a case names. A new field in
// Aufruf needs no change in the tables as long as its default is what the parser leaves there.
Aufruf Mit(Befehl b, const std::function<void(Aufruf&)>& aendern = {})
{
    Aufruf a;
    a.befehl = b;
    // An empty std::function throws when called, so cases without changes must skip the call.
    if (aendern)
        aendern(a);
    return a;
}

// One valid command line and the complete result it must give.
struct Gut {
    std::vector<std::string> args;
    Aufruf erwartet;
};

TEST(Argumente, GueltigeAufrufe)
{
    // --wait is given in seconds and kept in milliseconds: 0.5 becomes 500. The value 0.0001 would
    // be 0.1 ms and is expected as 1, so a positive time does not shrink to zero.
    const std::vector<Gut> faelle = {
        {{"discover"}, Mit(Befehl::Discover)},
        {{"discover", "--wait", "0.5"}, Mit(Befehl::Discover, [](Aufruf& a) { a.suchMs = 500; })},
        {{"discover", "--wait=3"}, Mit(Befehl::Discover, [](Aufruf& a) { a.suchMs = 3000; })},
        {{"discover", "--wait", "0.0001"}, Mit(Befehl::Discover, [](Aufruf& a) { a.suchMs = 1; })},

        {{"listen"}, Mit(Befehl::Listen)},
        {{"listen", "10.0.0.5"}, Mit(Befehl::Listen, [](Aufruf& a) { a.ziel = Ziel{"10.0.0.5", {}}; })},
        {{"listen", "hub.local:4000", "--old"}, Mit(Befehl::Listen, [](Aufruf& a) {
             // The port is split off the host and kept as given, even though --old stands for
             // another default. In the IPv6 cases below, brackets are what separates a port:
             // "[::1]:50100" has one, while "::1" is all host.
             a.ziel = Ziel{"hub.local", 4000};
             a.format = telegram::Format::Alt;
         })},
        {{"listen", "[::1]:50100"}, Mit(Befehl::Listen, [](Aufruf& a) { a.ziel = Ziel{"::1", 50100}; })},
        {{"listen", "::1"}, Mit(Befehl::Listen, [](Aufruf& a) { a.ziel = Ziel{"::1", {}}; })},
        // Options go before, between and after positionals.
        {{"listen", "--raw", "h", "--once", "-c", "3", "-q", "--id", "ZLV,Zuglenkung"},
         Mit(Befehl::Listen, [](Aufruf& a) {
             // The port stays empty here instead of being filled with a default; ZielPort settles
             // that later.
             a.ziel = Ziel{"h", {}};
             a.roh = a.einmal = a.leise = true;
             a.anzahl = 3;
             // The comma stays in the value, since splitting it into two names is not the parser's
             // work. In the cases after this one the last of two counts wins, and "--id=" sets an
             // empty id, which differs from none.
             a.kennung = "ZLV,Zuglenkung";
         })},
        {{"listen", "-c7", "--count=8"}, Mit(Befehl::Listen, [](Aufruf& a) { a.anzahl = 8; })},
        {{"listen", "--id="}, Mit(Befehl::Listen, [](Aufruf& a) { a.kennung = ""; })},

        {{"send", "10", "4711", "420100"}, Mit(Befehl::Send, [](Aufruf& a) {
             // Three positionals are the three fields, so no target is expected.
             a.typ = "10";
             a.zugNr = "4711";
             a.adresse = "420100";
         })},
        {{"send", "h:50099", "5", "12a", "4201", "--old"}, Mit(Befehl::Send, [](Aufruf& a) {
             // With four positionals the first is the target. The lower-case "12a" is expected
             // back as typed: parsing does not judge the characters of a field.
             a.ziel = Ziel{"h", 50099};
             a.format = telegram::Format::Alt;
             a.typ = "5";
             a.zugNr = "12a";
             a.adresse = "4201";
         })},
        {{"send", "-"}, Mit(Befehl::Send, [](Aufruf& a) { a.ausEingabe = true; })},
        {{"send", "h", "-"}, Mit(Befehl::Send, [](Aufruf& a) {
             // With two positionals and "-" last, the first is again the target and the three
             // fields stay empty.
             a.ziel = Ziel{"h", {}};
             a.ausEingabe = true;
         })},
        // After "--" a field may start with a dash.
        {{"send", "--", "10", "-1", "420100"}, Mit(Befehl::Send, [](Aufruf& a) {
             // The "--" itself does not count as a positional, so three fields remain and "10" is
             // not taken for a host.
             a.typ = "10";
             a.zugNr = "-1";
             a.adresse = "420100";
         })},

        {{"ping"}, Mit(Befehl::Ping)},
        {{"ping", "h", "-c", "2", "-i", "0.2", "-W", "1.5"}, Mit(Befehl::Ping, [](Aufruf& a) {
             // Here -c counts answers, and both times are turned from seconds into milliseconds:
             // 0.2 gives 200 and 1.5 gives 1500.
             a.ziel = Ziel{"h", {}};
             a.anzahl = 2;
             a.intervallMs = 200;
             a.nachlaufMs = 1500;
         })},
        {{"ping", "--interval=2", "--timeout", "3"}, Mit(Befehl::Ping, [](Aufruf& a) {
             // The long spellings must reach the same fields as -i and -W, with "=" as well as
             // with a separate value.
             a.intervallMs = 2000;
             a.nachlaufMs = 3000;
         })},

        {{"record", "out.rec"}, Mit(Befehl::Record, [](Aufruf& a) { a.datei = "out.rec"; })},
        {{"record", "h:1", "-", "--old", "--once"}, Mit(Befehl::Record, [](Aufruf& a) {
             // The last positional is the file and the one before it the target. Unlike in send,
             // "-" is kept as the file name and ausEingabe stays false.
             a.ziel = Ziel{"h", 1};
             a.datei = "-";
             a.format = telegram::Format::Alt;
             a.einmal = true;
         })},
        {{"replay", "in.rec", "--speed", "2.5"}, Mit(Befehl::Replay, [](Aufruf& a) {
             // A single positional is the file and not a host, so the hub is left to discovery.
             a.datei = "in.rec";
             a.tempo = 2.5;
         })},
        {{"replay", "h:65535", "in.rec"}, Mit(Befehl::Replay, [](Aufruf& a) {
             // 65535 is the highest port there is; the table of errors holds its neighbour 65536.
             a.ziel = Ziel{"h", 65535};
             a.datei = "in.rec";
         })},
    };
    for (const Gut& f : faelle) {
        SCOPED_TRACE(testing::PrintToString(f.args));
        const Ergebnis e = Parse(f.args);
        // ASSERT leaves the test at once, which keeps the next line from reading an empty
        // optional. The cases after a failed one are then not run.
        ASSERT_TRUE(e.aufruf) << e.fehler;
        // Comparing whole objects also catches an option that changes a field it should not touch.
        EXPECT_EQ(*e.aufruf, f.erwartet);
    }
}

// One faulty command line and what the user must be told about it.
struct Schlecht {
    std::vector<std::string> args;
    std::string meldung;  // part of the error text
    std::string befehl;   // named in "try zlv NAME --help"
};

TEST(Argumente, FehlerNennenDenGrund)
{
    // Many cases sit right at a limit: ports 0 and 65536, a count of 0, a speed of 0. "1e3" is
    // refused although it is a number, so exponents are not accepted for seconds. The messages
    // name an option as it was typed, "-c" in one case and "--count" in another.
    const std::vector<Schlecht> faelle = {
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
        {{"send", "--raw", "-"}, "unknown option --raw", "send"},
        {{"ping", "--old"}, "unknown option --old", "ping"},
        {{"ping", "-i", "0"}, "-i needs seconds", "ping"},
        {{"record"}, "missing FILE", "record"},
        {{"record", "h", "f", "g"}, "too many arguments", "record"},
        {{"replay", "f", "--speed", "0"}, "--speed needs a number above 0", "replay"},
        {{"replay", "f", "--old"}, "unknown option --old", "replay"},
        {{"replay", ""}, "FILE must not be empty", "replay"},
    };
    for (const Schlecht& f : faelle) {
        SCOPED_TRACE(testing::PrintToString(f.args));
        const Ergebnis e = Parse(f.args);
        // EXPECT is enough here, as nothing reads the optional; one run thus reports every faulty
        // case with all its differences.
        EXPECT_FALSE(e.aufruf);
        // Only a part of the message is searched for, so its remaining wording may change without
        // breaking the test.
        EXPECT_NE(e.fehler.find(f.meldung), std::string::npos) << e.fehler;
        // The name is empty as long as no valid subcommand was recognised, also for "help nope".
        EXPECT_EQ(e.befehlName, f.befehl);
    }
}

TEST(Argumente, HilfeJeBefehl)
{
    // Asking for help counts as a valid call: it must give an Aufruf that carries the text, not an
    // error.
    const std::vector<std::pair<std::vector<std::string>, std::string>> faelle = {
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
    };
    for (const auto& [args, text] : faelle) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Ergebnis e = Parse(args);
        ASSERT_TRUE(e.aufruf) << e.fehler;
        EXPECT_EQ(e.aufruf->befehl, Befehl::Hilfe);
        // A piece of text typical of each help page shows that the right page was chosen, not just
        // some page.
        EXPECT_NE(e.aufruf->hilfe.find(text), std::string::npos);
    }
}

// The exit codes a text names in its "exit codes" paragraph.
std::set<int> GenannteCodes(std::string_view hilfe)
{
    std::set<int> codes;
    const auto ab = hilfe.find("exit codes");
    // Without the heading the set stays empty, and the tests below fail because they expect codes.
    if (ab == std::string_view::npos)
        return codes;
    // A named copy, because the regex iterators point into the string and it must outlive the
    // loop. It reaches from the heading to the end of the help, so numbers in later text would be
    // picked up too.
    const std::string absatz(hilfe.substr(ab));
    // A code is a number at the start or after white space or a comma, with a blank behind it. "0
    // ok, 130 stopped" yields 0 and 130, while the 4 in "x4 " is passed over.
    const std::regex zahl(R"((^|[\s,])(\d+) )");
    // Group 2 holds the digits without the separator before them. The set drops repeated codes and
    // sorts the rest.
    for (auto it = std::sregex_iterator(absatz.begin(), absatz.end(), zahl); it != std::sregex_iterator(); ++it)
        codes.insert(std::stoi((*it)[2]));
    return codes;
}

TEST(Argumente, ExitCodesStehenAlleInDerUebersicht)
{
    // Written out by hand, since C++ cannot list an enum's values here. A new exit code must be
    // added to this set as well as to the overview.
    const std::set<int> alle = {ExitOk,    ExitNichts, ExitAufruf,      ExitVerbindung,
                                ExitDatei, ExitIntern, ExitUnterbrochen};
    // Equality works both ways: a code missing from the overview fails, and so does one that the
    // enum does not have.
    EXPECT_EQ(GenannteCodes(Uebersicht()), alle);
    for (const char* befehl : {"discover", "listen", "send", "ping", "record", "replay"}) {
        SCOPED_TRACE(befehl);
        const Ergebnis e = Parse({befehl, "--help"});
        ASSERT_TRUE(e.aufruf);
        const std::set<int> genannt = GenannteCodes(e.aufruf->hilfe);
        // These three can come from any subcommand, so each help page has to name them.
        EXPECT_TRUE(genannt.contains(ExitOk) && genannt.contains(ExitAufruf) && genannt.contains(ExitIntern));
        // A page may leave out codes its command does not use but must not invent any.
        // std::includes needs sorted ranges, which std::set provides.
        EXPECT_TRUE(std::includes(alle.begin(), alle.end(), genannt.begin(), genannt.end()));
    }
}

TEST(Argumente, ZielPortFolgtDemFormat)
{
    struct Fall {
        std::vector<std::string> args;
        std::uint16_t port;
    };
    // The first four cases show that the default depends on the format alone, with or without a
    // host. The last shows that a given port wins over --old.
    const std::vector<Fall> faelle = {
        {{"listen"}, 50100},
        {{"listen", "--old"}, 50099},
        {{"listen", "h"}, 50100},
        {{"listen", "h", "--old"}, 50099},
        {{"listen", "h:7000", "--old"}, 7000},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(testing::PrintToString(f.args));
        const Ergebnis e = Parse(f.args);
        ASSERT_TRUE(e.aufruf) << e.fehler;
        // Parse and ZielPort are tested together, because the parser leaves the port empty and
        // only ZielPort fills in the default.
        EXPECT_EQ(ZielPort(*e.aufruf), f.port);
    }
}

}  // namespace
