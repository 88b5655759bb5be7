/*
 * Turns the argument list into an Aufruf or an error text, and holds the help texts and the table
 * of what each command accepts. Parse looks the command up in that table, walks the remaining
 * arguments once to split options from positionals, then tells from the number of positionals
 * whether the first one is HOST. Small helpers check numbers, seconds and HOST[:PORT]; they report
 * bad input through an empty result or false, and Parse turns that into a message. The shared data
 * is constant, so one call does not influence the next.
 */
#include "zlv/core/Argumente.h"

#include "telegram/Telegramm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace zlv {

namespace {

// Returned for --help, -h and a bare help, and by Uebersicht. The exit codes repeat the values of
// enum Exit, so a change there has to be made here and in the help texts of the commands too.
constexpr std::string_view UebersichtText =
    "usage: zlv COMMAND [ARGS]   (zlv COMMAND --help for details)\n"
    "\n"
    "A command-line client for the ZLV bus hub.\n"
    "\n"
    "commands:\n"
    "  discover  list the hubs that answer a broadcast search\n"
    "  listen    print every telegram the hub sends, decoded or raw\n"
    "  send      send one station telegram, or the lines of standard input\n"
    "  ping      measure PING/PONG round-trip times\n"
    "  record    write every telegram with its arrival time to a file\n"
    "  replay    send a recorded file to a hub with the same spacing\n"
    "  help      show the help of a command\n"
    "\n"
    "Without HOST a command finds the hub by broadcast on UDP port 57111; an\n"
    "answer naming port 0 or one beyond 65535 is skipped with a note (--old\n"
    "uses port 50099 of the answering hub whatever its answer names).\n"
    "Ports: 50100 for the new format (key:value lines), 50099 with --old\n"
    "(20-character telegrams). Only data goes to standard output; status and\n"
    "errors go to standard error.\n"
    "\n"
    "exit codes (every command; its help lists the ones it uses):\n"
    "  0    done: sent, ended normally, a hub found, at least one PONG\n"
    "  1    no hub answered the search within --wait, or no PONG came back\n"
    "  2    bad command line\n"
    "  3    no connection: refused, timed out, unknown host, lost while sending;\n"
    "       or no search query could be sent (no network)\n"
    "  4    a file is unusable: record FILE, replay FILE, standard input of send -\n"
    "  70   internal failure\n"
    "  130  send or replay interrupted (SIGINT, SIGTERM), or ping before it connected\n"
    "SIGINT and SIGTERM end listen and record with 0, make ping print its\n"
    "statistics and discover stop waiting.\n";

// The default of 2 seconds is suchMs = 2000 in Aufruf; Parse leaves that value alone when --wait
// is missing, so the two have to change together.
constexpr std::string_view DiscoverHilfe =
    "usage: zlv discover [--wait SECONDS]\n"
    "\n"
    "Broadcasts \"QJSERVER?\" to 255.255.255.255, UDP port 57111, and prints every\n"
    "hub that answers as ADDRESS:PORT, one a line, as the answers arrive. PORT is\n"
    "the new-format port the answer names, as written there, even 0 or beyond\n"
    "65535 (which no command can connect to). The query is repeated every second\n"
    "while waiting.\n"
    "\n"
    "  --wait SECONDS   how long to wait for answers (default 2)\n"
    "\n"
    "exit codes: 0 at least one hub answered, 1 none did, 2 bad command line,\n"
    "            3 no query could be sent, 70 internal failure; SIGINT and\n"
    "            SIGTERM end the wait early\n";

// The --id example follows KennungZeile: "AB" is filled to 5 characters, "Long Name" adds 9, and
// the sum is exactly the 14 that fit into characters 7-20.
constexpr std::string_view ListenHilfe =
    "usage: zlv listen [HOST[:PORT]] [--old] [--id SHORT,LONG] [--raw] [--once]\n"
    "                  [-c COUNT] [--wait SECONDS] [-q]\n"
    "\n"
    "Connects to the hub (found by broadcast when HOST is missing) and prints\n"
    "every telegram it receives, one a line, behind the local time:\n"
    "  14:03:07.412 ZLV Typ=\"10\" ZugNr=\"  4711\" Adresse=\"420100\" Vorsatz=\"42\"\n"
    "  14:03:09.020 UHR 10:03:00\n"
    "Other lines are shown as KEY \"VALUE\". Bytes outside 0x20-0x7E and the\n"
    "backslash are written as \\xHH. Like a station it connects again by itself\n"
    "when the connection ends or fails.\n"
    "\n"
    "  --old            use the old format (port 50099, 20-character telegrams)\n"
    "  --id SHORT,LONG  announce a name after connecting: new format \"ID:\" line,\n"
    "                   old format a type-92 telegram with SHORT, filled to 5,\n"
    "                   and LONG in characters 7-20. The hub takes 7-11 as the\n"
    "                   short name and 7-20 as the long one, so the long name is\n"
    "                   SHORT (filled to 5) + LONG, cut to 14 characters:\n"
    "                   --id 'AB,Long Name' gives \"AB   Long Name\"\n"
    "  --raw            print the bytes as received, line ends included (\\x0D\\x0A)\n"
    "  --once           do not reconnect; end when the connection ends\n"
    "  -c, --count N    end after N telegrams\n"
    "  --wait SECONDS   with --once: how long to search for a hub (default 2)\n"
    "  -q, --quiet      no status lines on standard error\n"
    "\n"
    "exit codes: 0 ended normally (also by SIGINT or SIGTERM), 1 no hub found\n"
    "            (--once), 2 bad command line, 3 connection failed or no search\n"
    "            query could be sent (--once), 70 internal failure\n";

// The field widths add up to 2 + 2 + 6 + 6 = 16, the body length that the --old paragraph speaks
// of. TYP 10, ZUGNR 4711 and ADRESSE 420100 give "ZLV:4210  4711420100".
constexpr std::string_view SendHilfe =
    "usage: zlv send [HOST[:PORT]] TYP ZUGNR ADRESSE [--old] [--id SHORT,LONG]\n"
    "       zlv send [HOST[:PORT]] - [--old] [--id SHORT,LONG]\n"
    "\n"
    "Sends one telegram built exactly as a station builds it: \"ZLV:\" + \"42\" +\n"
    "TYP (2 characters, zero-filled) + ZUGNR (6, blank-filled) + ADRESSE (6,\n"
    "zero-filled) + CR LF; fields are cut on the right, and every character\n"
    "other than a blank, 0-9 or A-F becomes a blank.\n"
    "With \"-\" every line of standard input is sent as it stands, CR LF appended\n"
    "(empty lines are skipped).\n"
    "\n"
    "  --old            old format: the 16-character body filled with blanks to\n"
    "                   20, CR LF; lines of standard input are filled to 20 or cut\n"
    "                   to 20, since the hub reads every 20 characters there as\n"
    "                   one telegram\n"
    "  --id SHORT,LONG  announce a name first (see zlv listen --help)\n"
    "  --wait SECONDS   how long to search for a hub without HOST (default 2)\n"
    "\n"
    "exit codes: 0 sent, 1 no hub found, 2 bad command line, 3 connection failed\n"
    "            or lost, or no search query could be sent, 4 standard input\n"
    "            unreadable, 70 internal failure, 130 interrupted by SIGINT or\n"
    "            SIGTERM\n";

// The defaults for -i and -W come from intervallMs and nachlaufMs in Aufruf, but the 4 for -c does
// not: Parse leaves anzahl empty when the option is missing.
constexpr std::string_view PingHilfe =
    "usage: zlv ping [HOST[:PORT]] [-c COUNT] [-i SECONDS] [-W SECONDS]\n"
    "                [--id SHORT,LONG] [--wait SECONDS]\n"
    "\n"
    "Sends \"PING:N\" lines to the hub's new-format port and prints one line per\n"
    "\"PONG:\" answer with its round-trip time, then min/avg/max:\n"
    "  PONG from 10.0.0.5:50100: seq=1 time=0.412 ms\n"
    "\n"
    "  -c, --count N       number of PINGs (default 4)\n"
    "  -i, --interval SEC  time between PINGs (default 1)\n"
    "  -W, --timeout SEC   how long to wait for answers after the last PING\n"
    "                      (default 2)\n"
    "  --id SHORT,LONG     announce a name first\n"
    "  --wait SECONDS      how long to search for a hub without HOST (default 2)\n"
    "\n"
    "SIGINT or SIGTERM ends it early with the statistics so far.\n"
    "\n"
    "exit codes: 0 at least one answer, 1 no hub found or no answer,\n"
    "            2 bad command line, 3 connection failed or lost, or no search\n"
    "            query could be sent, 70 internal failure, 130 interrupted\n"
    "            before the connection stood\n";

// The two example records hold real tab characters, while <TAB> in the format line is spelled out.
// Their two leading blanks are just indentation: LeseZeile would refuse "  0" as a bad time.
constexpr std::string_view RecordHilfe =
    "usage: zlv record [HOST[:PORT]] FILE [--old] [--id SHORT,LONG] [--once]\n"
    "                  [-c COUNT] [--wait SECONDS] [-q]\n"
    "\n"
    "Writes every telegram the hub sends, with its arrival time, to FILE (\"-\" is\n"
    "standard output); each line is written out at once. Reconnects like listen.\n"
    "\n"
    "Record format: plain text, one telegram a line:\n"
    "  MILLISECONDS <TAB> FORMAT <TAB> TELEGRAM\n"
    "MILLISECONDS counts from the first telegram (0); FORMAT is \"new\" or \"old\",\n"
    "the format it arrived in; TELEGRAM is the line without its line end, bytes\n"
    "outside 0x20-0x7E and the backslash written as \\xHH. Lines starting with\n"
    "\"#\" and empty lines are comments. Example:\n"
    "  0\tnew\tZLV:4210  4711420100\n"
    "  250\tnew\tUHR:10:03:00\n"
    "\n"
    "  --old, --id, --once, -c, --wait, -q   as for zlv listen\n"
    "\n"
    "exit codes: 0 ended normally (also by SIGINT or SIGTERM), 1 no hub found\n"
    "            (--once), 2 bad command line, 3 connection failed or no search\n"
    "            query could be sent (--once), 4 FILE cannot be written,\n"
    "            70 internal failure\n";

// There is no --old here because the file names its format, and LeseAufnahme refuses a file that
// mixes both. With --speed 2 a telegram recorded at 250 ms is due at 125 ms.
constexpr std::string_view ReplayHilfe =
    "usage: zlv replay [HOST[:PORT]] FILE [--speed X] [--id SHORT,LONG]\n"
    "                  [--wait SECONDS]\n"
    "\n"
    "Sends the telegrams of a file written by zlv record (\"-\" reads standard\n"
    "input) to a hub, each followed by CR LF, keeping their spacing. The file's\n"
    "format column picks the port (50100 for new, 50099 for old); one file holds\n"
    "one format. A time that goes back is sent right after the one before.\n"
    "\n"
    "  --speed X        play X times as fast (default 1; 2 halves every pause)\n"
    "  --id SHORT,LONG  announce a name first\n"
    "  --wait SECONDS   how long to search for a hub without HOST (default 2)\n"
    "\n"
    "exit codes: 0 sent, 1 no hub found, 2 bad command line, 3 connection failed\n"
    "            or lost, or no search query could be sent, 4 FILE unreadable or\n"
    "            malformed, 70 internal failure, 130 interrupted by SIGINT or\n"
    "            SIGTERM\n";

// One option as Parse matches it. The same constant can stand in the lists of several commands,
// and Parse picks the action by the long name, so that name has to be unique among all options.
struct Option {
    std::string_view lang;
    // Compared case-sensitively with the one character behind a single dash. Parse tests for 0
    // first, so an option without a short form cannot match.
    char kurz;  // 0: none
    // If set, the value may follow as --name=value, --name value, -xvalue or -x value; if not, a
    // value attached to the option is an error.
    bool mitWert;
};

constexpr Option OptHilfe{"help", 'h', false};
constexpr Option OptWait{"wait", 0, true};
constexpr Option OptOld{"old", 0, false};
constexpr Option OptId{"id", 0, true};
constexpr Option OptRaw{"raw", 0, false};
constexpr Option OptOnce{"once", 0, false};
constexpr Option OptCount{"count", 'c', true};
constexpr Option OptQuiet{"quiet", 'q', false};
constexpr Option OptInterval{"interval", 'i', true};
constexpr Option OptTimeout{"timeout", 'W', true};
constexpr Option OptSpeed{"speed", 0, true};

struct BefehlDef {
    std::string_view name;
    Befehl befehl;
    std::string_view hilfe;
    // The array behind an initializer_list is not owned by it. It lives as long as the table
    // because the entries are aggregate-initialized in place; giving BefehlDef a constructor that
    // takes the list would leave this member dangling.
    std::initializer_list<Option> optionen;
    // Smallest and largest number of positionals, the optional HOST included.
    std::size_t minPos, maxPos;
};

// For listen 0 to 1 positionals means an optional HOST, for record and replay 1 to 2 means FILE or
// HOST FILE, and for send the range runs from a lone "-" (1) to HOST TYP ZUGNR ADRESSE (4). Parse
// accepts just the options in the command's own list, so an entry and its help text have to change
// together.
const BefehlDef Befehle[] = {
    {"discover", Befehl::Discover, DiscoverHilfe, {OptHilfe, OptWait}, 0, 0},
    {"listen", Befehl::Listen, ListenHilfe, {OptHilfe, OptWait, OptOld, OptId, OptRaw, OptOnce, OptCount, OptQuiet}, 0, 1},
    {"send", Befehl::Send, SendHilfe, {OptHilfe, OptWait, OptOld, OptId}, 1, 4},
    {"ping", Befehl::Ping, PingHilfe, {OptHilfe, OptWait, OptId, OptCount, OptInterval, OptTimeout}, 0, 1},
    {"record", Befehl::Record, RecordHilfe, {OptHilfe, OptWait, OptOld, OptId, OptOnce, OptCount, OptQuiet}, 1, 2},
    {"replay", Befehl::Replay, ReplayHilfe, {OptHilfe, OptWait, OptId, OptSpeed}, 1, 2},
};

// The name must match exactly; abbreviations and other upper or lower case are not found. The
// pointer refers to the static table and stays valid. "help" is not in the table, as Parse answers
// it before it looks here.
const BefehlDef* FindeBefehl(std::string_view name)
{
    for (const BefehlDef& b : Befehle)
        if (b.name == name)
            return &b;
    return nullptr;
}

bool NurZiffern(std::string_view s)
{
    // Without this an empty text would pass as all digits, and the std::stol calls that rely on
    // this check would throw.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A plain decimal number ("2", "0.5"); no sign, no exponent, no blanks.
std::optional<double> Zahl(std::string_view s)
{
    // The character check comes before from_chars, which by itself would also take a minus sign,
    // an exponent, "inf" and "nan". ".5" and "5." get through.
    std::size_t punkte = 0;
    for (char c : s) {
        if (c == '.')
            ++punkte;
        else if (c < '0' || c > '9')
            return std::nullopt;
    }
    if (s.empty() || punkte > 1 || s == ".")
        return std::nullopt;
    double wert = 0;
    const auto [ende, fehler] = std::from_chars(s.data(), s.data() + s.size(), wert);
    // The end pointer shows that the whole text was used, and a run of digits too long for a
    // double comes back as an error.
    if (fehler != std::errc() || ende != s.data() + s.size() || !std::isfinite(wert))
        return std::nullopt;
    return wert;
}

// Seconds as milliseconds: more than 0, at most a day, at least 1 ms.
std::optional<int> Sekunden(std::string_view s)
{
    const auto z = Zahl(s);
    // The upper limit also keeps the conversion in range: 86400 s are 86,400,000 ms, which fits an
    // int.
    if (!z || *z <= 0 || *z > 86400)
        return std::nullopt;
    // "0.5" gives 500. "0.0002" would round to 0 ms, so it is raised to 1; callers can count on a
    // result above 0.
    return std::max(1, static_cast<int>(std::lround(*z * 1000)));
}

// Takes HOST, HOST:PORT, [HOST] and [HOST]:PORT. The brackets are there for IPv6 addresses, whose
// own colons would hide the port: "[::1]:50100" gives host "::1" and port 50100. An absent port
// stays empty, so that ZielPort can choose the default of the format.
std::optional<Ziel> ParseZiel(std::string_view s)
{
    Ziel z;
    std::string_view host = s, port;
    if (s.starts_with('[')) {
        const auto zu = s.find(']');
        if (zu == std::string_view::npos)
            return std::nullopt;
        host = s.substr(1, zu - 1);
        // Behind the bracket there may be nothing or a colon with a port; "[::1]x" and "[::1]:"
        // are refused.
        const std::string_view rest = s.substr(zu + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (const auto doppel = s.find(':'); doppel != std::string_view::npos && s.find(':', doppel + 1) == std::string_view::npos) {
        host = s.substr(0, doppel);
        port = s.substr(doppel + 1);
        if (port.empty())
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    // Refuses blanks and control characters. The cast matters where char is signed: bytes from
    // 0x80 up would otherwise count as negative and be refused as well.
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ')
            return std::nullopt;
    z.host = std::string(host);
    if (!port.empty()) {
        // At most five digits keep std::stol from overflowing; the range check behind it then
        // refuses 0 and anything from 65536 to 99999.
        if (!NurZiffern(port) || port.size() > 5)
            return std::nullopt;
        const long p = std::stol(std::string(port));
        if (p < 1 || p > 65535)
            return std::nullopt;
        z.port = static_cast<std::uint16_t>(p);
    }
    return z;
}

// Leaves aufruf empty, which marks the result as an error. Without a command name the result
// belongs to a call that failed before its subcommand was known.
Ergebnis Fehler(std::string text, std::string_view befehl = {})
{
    Ergebnis e;
    e.fehler = std::move(text);
    e.befehlName = std::string(befehl);
    return e;
}

// Help is a successful result: aufruf is set and carries the text, so the caller has to print it
// instead of starting a command.
Ergebnis Hilfe(std::string_view text)
{
    Aufruf a;
    a.befehl = Befehl::Hilfe;
    a.hilfe = std::string(text);
    return Ergebnis{a, {}, {}};
}

}  // namespace

std::string_view Uebersicht() { return UebersichtText; }

// A port given with HOST wins over the format. Parse sets Format::Alt just for --old, so for
// commands without that option the format of a fresh Aufruf is Neu.
std::uint16_t ZielPort(const Aufruf& a)
{
    if (a.ziel && a.ziel->port)
        return *a.ziel->port;
    return a.format == telegram::Format::Alt ? telegram::PortAltNr : telegram::PortNeuNr;
}

// Stops at the first problem, so the leftmost bad option is the one reported, and errors in the
// number of positionals show up only after all options were read. An option given twice keeps its
// last value.
Ergebnis Parse(const std::vector<std::string>& args)
{
    if (args.empty())
        return Fehler("missing command");
    const std::string& erstes = args[0];
    if (erstes == "--help" || erstes == "-h")
        return Hilfe(UebersichtText);
    if (erstes == "help") {
        if (args.size() == 1)
            return Hilfe(UebersichtText);
        if (args.size() > 2)
            return Fehler("help takes one command name");
        if (const BefehlDef* b = FindeBefehl(args[1]))
            return Hilfe(b->hilfe);
        return Fehler("unknown command '" + args[1] + "'");
    }
    const BefehlDef* def = FindeBefehl(erstes);
    if (!def)
        return Fehler("unknown command '" + erstes + "'");
    const std::string_view name = def->name;

    Aufruf a;
    a.befehl = def->befehl;
    std::vector<std::string> pos;
    bool nurPositionen = false;

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is a positional, since send, record and replay use it for the standard
        // streams. After "--" everything is positional, which allows a FILE whose name starts with
        // a dash.
        if (nurPositionen || arg == "-" || !arg.starts_with('-')) {
            pos.push_back(arg);
            continue;
        }
        if (arg == "--") {
            nurPositionen = true;
            continue;
        }
        // Find the option and its value: --name, --name=value, --name value, -x, -xvalue, -x value.
        const Option* opt = nullptr;
        std::optional<std::string> wert;
        std::string anzeige;
        if (arg.starts_with("--")) {
            std::string_view n = std::string_view(arg).substr(2);
            // Splits at the first "=", so the value may hold more of them. "--id=" yields an empty
            // value, which differs from no value at all and does not make the loop take the next
            // argument.
            if (const auto gleich = n.find('='); gleich != std::string_view::npos) {
                wert = std::string(n.substr(gleich + 1));
                n = n.substr(0, gleich);
            }
            anzeige = "--" + std::string(n);
            for (const Option& o : def->optionen)
                if (o.lang == n)
                    opt = &o;
        } else {
            // The argument has at least two characters here, because a lone "-" was handled above;
            // that makes arg[1] valid.
            anzeige = arg.substr(0, 2);
            for (const Option& o : def->optionen)
                if (o.kurz != 0 && o.kurz == arg[1])
                    opt = &o;
            // "-c5" gives -c the value "5". "-qc" would be a flag with something attached, so it
            // is dropped and reported as unknown with its full text.
            if (arg.size() > 2) {
                if (opt && !opt->mitWert)
                    opt = nullptr;  // no bundling of flags
                else
                    wert = arg.substr(2);
            }
        }
        if (!opt)
            return Fehler("unknown option " + (arg.starts_with("--") ? anzeige : arg), name);
        if (!opt->mitWert && wert)
            return Fehler(anzeige + " takes no value", name);
        if (opt->mitWert && !wert) {
            if (i + 1 >= args.size())
                return Fehler(anzeige + " needs a value", name);
            // The next argument is taken whatever it looks like, even with a leading dash: in
            // "--wait --old" the text "--old" becomes the value and is then refused as a number.
            // Raising i keeps the loop from reading it again.
            wert = args[++i];
        }

        const std::string_view o = opt->lang;
        // Returns at once, so help needs no positionals and ignores whatever follows, but an error
        // to the left of it still wins.
        if (o == "help")
            return Hilfe(def->hilfe);
        if (o == "old") {
            a.format = telegram::Format::Alt;
        } else if (o == "raw") {
            a.roh = true;
        } else if (o == "once") {
            a.einmal = true;
        } else if (o == "quiet") {
            a.leise = true;
        } else if (o == "id") {
            // A CR or LF in the name would end the line that KennungZeile builds early and turn
            // the remainder into another one. Bytes from 0x80 up are allowed.
            for (char c : *wert)
                if (static_cast<unsigned char>(c) < 32)
                    return Fehler("--id must not hold control characters", name);
            a.kennung = *wert;
        } else if (o == "count") {
            // The order of the tests matters: digits first, then at most nine of them, so that
            // std::stol neither throws nor overflows even where long has 32 bits.
            if (!NurZiffern(*wert) || wert->size() > 9 || std::stol(*wert) < 1)
                return Fehler(anzeige + " needs a whole number of at least 1, not '" + *wert + "'", name);
            a.anzahl = std::stol(*wert);
        } else if (o == "speed") {
            const auto z = Zahl(*wert);
            // Zero has to be kept out because Zeitplan divides by the speed.
            if (!z || *z <= 0 || *z > 1e6)
                return Fehler("--speed needs a number above 0, not '" + *wert + "'", name);
            a.tempo = *z;
        } else {
            // Everything not named above lands here and is read as seconds, and what is neither
            // wait nor interval goes to nachlaufMs. A new option therefore needs its own branch
            // before this one; a flag without one would reach the dereference of an empty wert.
            const auto ms = Sekunden(*wert);
            if (!ms)
                return Fehler(anzeige + " needs seconds above 0 (up to 86400), not '" + *wert + "'", name);
            if (o == "wait")
                a.suchMs = *ms;
            else if (o == "interval")
                a.intervallMs = *ms;
            else
                a.nachlaufMs = *ms;
        }
    }

    // The switch below relies on this check: send calls pos.back(), which needs at least one
    // element.
    if (pos.size() < def->minPos)
        return Fehler(def->minPos == 1 && def->befehl != Befehl::Send ? "missing FILE" : "missing arguments", name);
    if (pos.size() > def->maxPos)
        return Fehler("too many arguments", name);

    // HOST comes first whenever one more positional is there than the command needs.
    std::size_t ohneHost = 0;
    // ohneHost is the number of positionals the command needs without HOST. For send it depends on
    // the last one: "send - " style calls need 1, a telegram needs 3. So "send 10 4711 420100" has
    // no HOST, while a fourth argument in front would be one.
    switch (a.befehl) {
    case Befehl::Send:
        if (pos.back() == "-") {
            if (pos.size() > 2)
                return Fehler("'-' stands alone (or after HOST)", name);
            a.ausEingabe = true;
            ohneHost = 1;
        } else if (pos.size() < 3) {
            return Fehler("needs TYP ZUGNR ADRESSE, or - for standard input", name);
        } else {
            ohneHost = 3;
        }
        break;
    case Befehl::Record:
    case Befehl::Replay:
        ohneHost = 1;
        break;
    default:
        ohneHost = 0;
    }
    // maxPos allows at most one positional more than ohneHost, so a surplus means exactly one
    // HOST. Erasing it lets the code below use the same indexes with and without HOST.
    if (pos.size() > ohneHost) {
        auto z = ParseZiel(pos[0]);
        if (!z)
            return Fehler("bad HOST[:PORT] '" + pos[0] + "'", name);
        a.ziel = std::move(z);
        pos.erase(pos.begin());
    }
    if (a.befehl == Befehl::Send && !a.ausEingabe) {
        // The three fields are stored as typed; SendeZeile hands them on to be filled and cut.
        a.typ = pos[0];
        a.zugNr = pos[1];
        a.adresse = pos[2];
    }
    if (a.befehl == Befehl::Record || a.befehl == Befehl::Replay) {
        a.datei = pos[0];
        // An empty argument counts as a positional, so it passes the minPos check and has to be
        // caught here.
        if (a.datei.empty())
            return Fehler("FILE must not be empty", name);
    }
    return Ergebnis{std::move(a), {}, std::string(name)};
}

}  // namespace zlv
