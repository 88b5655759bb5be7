#include "zlv/core/CommandLine.h"

#include "telegram/Telegram.h"
#include "zlv/core/Bridge.h"
#include "zlv/core/Output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace zlv {

namespace {

// --- the description -----------------------------------------------------------
// Every option, every command, their help texts and the checks of their values
// come from the two tables below; help, errors and shell completion read them.

enum class Opt { Help, Version, Wait, Old, Id, Raw, Once, Count, Quiet, Interval, Timeout, Speed, Lenient, Nats, Site, Prefix,
                 NatsCreds, NatsUserFile, NatsTokenFile, NatsTlsCa, NatsTlsCert, NatsTlsKey,
                 JetStream, Stream, Subjects, MaxAge, MaxBytes, Replicas, StateFile };

struct OptionEntry {
    Opt opt;
    std::string_view longName;
    char shortName;              // 0: none
    std::string_view valueName;  // empty: a flag
    std::string_view help;       // lines separated by '\n'; a command may say it its own way
};

constexpr OptionEntry Options[] = {
    {Opt::Help, "help", 'h', "", "show this help"},
    {Opt::Version, "version", 0, "", "show the program name and version"},
    {Opt::Wait, "wait", 0, "SECONDS", "how long to search for a hub without HOST (default 2)"},
    {Opt::Old, "old", 0, "", "use the old format (port 50099, 20-character telegrams)"},
    {Opt::Id, "id", 0, "SHORT,LONG", "announce a name first (see zlv listen --help)"},
    {Opt::Raw, "raw", 0, "", "print the bytes as received, line ends included (\\x0D\\x0A)"},
    {Opt::Once, "once", 0, "", "do not reconnect; end when the connection ends"},
    {Opt::Count, "count", 'c', "N", "end after N telegrams"},
    {Opt::Quiet, "quiet", 'q', "", "no status lines on standard error"},
    {Opt::Interval, "interval", 'i', "SEC", "time between PINGs (default 1)"},
    {Opt::Timeout, "timeout", 'W', "SEC", "how long to wait for answers after the last PING\n(default 2)"},
    {Opt::Speed, "speed", 0, "X", "play X times as fast, from 0.001 to 1000 (default 1; 2 halves\nevery pause)"},
    {Opt::Lenient, "lenient", 0, "",
     "fit and clean the fields as a station does instead of refusing\n"
     "them, and send lines of standard input whatever they hold (with\n"
     "--old cut to 20)"},
    {Opt::Nats, "nats", 0, "URL[,URL...]", "the NATS servers, tried in this order\n"
                                          "(nats://HOST:PORT; HOST:PORT will do)"},
    {Opt::Site, "site", 0, "NAME", "this site's name: letters, digits, '-' and '_'"},
    {Opt::Prefix, "prefix", 0, "PREFIX", "the first part of every subject (default zlv)"},
    {Opt::NatsCreds, "nats-creds", 0, "FILE", "log in to NATS with this credentials file (JWT and key)"},
    {Opt::NatsUserFile, "nats-user-file", 0, "FILE", "log in to NATS as USER:PASSWORD, the first line of FILE"},
    {Opt::NatsTokenFile, "nats-token-file", 0, "FILE", "log in to NATS with the token on the first line of FILE"},
    {Opt::NatsTlsCa, "nats-tls-ca", 0, "FILE", "use TLS; trust the servers this CA file signed"},
    {Opt::NatsTlsCert, "nats-tls-cert", 0, "FILE", "use TLS; show the servers this client certificate"},
    {Opt::NatsTlsKey, "nats-tls-key", 0, "FILE", "the key of --nats-tls-cert"},
    {Opt::JetStream, "jetstream", 0, "", "carry through a JetStream stream: exactly once, in order,\n"
                                         "kept for sites that are away (default: core NATS)"},
    {Opt::Stream, "stream", 0, "NAME", "the stream's name (default ZLV)"},
    {Opt::Subjects, "subjects", 0, "SUBJECT", "what the stream keeps (default PREFIX.>)"},
    {Opt::MaxAge, "max-age", 0, "SECONDS", "how long the stream keeps a telegram (default 604800)"},
    {Opt::MaxBytes, "max-bytes", 0, "N", "the most bytes the stream keeps (default 1073741824)"},
    {Opt::Replicas, "replicas", 0, "N", "copies of the stream on a cluster, 1 to 5 (default 1)"},
    {Opt::StateFile, "state-file", 0, "FILE", "with --jetstream: note here what the hub has had, so that\n"
                                              "a restart after a crash repeats nothing"},
};

struct OptionUse {
    Opt opt;
    std::string_view help = {};  // empty: the option's own text
};

enum class Positionals { None, OptionalHost, Send, HostAndFile, Train };

struct CommandSpec {
    std::string_view name;
    Command command;
    std::string_view summary;                  // its line in the overview
    std::initializer_list<std::string_view> forms;  // what follows "zlv NAME" in the usage lines
    std::string_view description;
    std::initializer_list<OptionUse> options;
    Positionals positionals;
    std::string_view notes;      // a paragraph after the options, or empty
    std::string_view exitCodes;  // the "exit codes:" paragraph
};

constexpr std::string_view OldHelpForSend =
    "old format: the 16-character body filled with blanks to\n"
    "20, CR LF; lines of standard input are filled to 20 or cut\n"
    "to 20, since the hub reads every 20 characters there as\n"
    "one telegram";

constexpr std::string_view IdHelpForListen =
    "announce a name after connecting: new format \"ID:\" line,\n"
    "old format a type-92 telegram with SHORT, filled to 5,\n"
    "and LONG in characters 7-20. The hub takes 7-11 as the\n"
    "short name and 7-20 as the long one, so the long name is\n"
    "SHORT (filled to 5) + LONG, cut to 14 characters:\n"
    "--id 'AB,Long Name' gives \"AB   Long Name\"";

const CommandSpec Commands[] = {
    {"discover",
     Command::Discover,
     "list the hubs that answer a broadcast search",
     {""},
     "Broadcasts \"QJSERVER?\" to 255.255.255.255, UDP port 57111, and prints every\n"
     "hub that answers as ADDRESS:PORT, one a line, as the answers arrive. PORT is\n"
     "the new-format port the answer names, as written there, even 0 or beyond\n"
     "65535 (which no command can connect to). The query is repeated every second\n"
     "while waiting.\n",
     {{Opt::Wait, "how long to wait for answers (default 2)"}, {Opt::Help}, {Opt::Version}},
     Positionals::None,
     "",
     "exit codes: 0 at least one hub answered, 1 none did, 2 bad command line,\n"
     "            3 no query could be sent, 70 internal failure; SIGINT and\n"
     "            SIGTERM end the wait early\n"},
    {"listen",
     Command::Listen,
     "print every telegram the hub sends, decoded or raw",
     {"[HOST[:PORT]]"},
     "Connects to the hub (found by broadcast when HOST is missing) and prints\n"
     "every telegram it receives, one a line, behind the local time:\n"
     "  14:03:07.412 ZLV Typ=\"10\" ZugNr=\"  4711\" Adresse=\"420100\" Vorsatz=\"42\"\n"
     "  14:03:09.020 UHR 10:03:00\n"
     "Other lines are shown as KEY \"VALUE\". Bytes outside 0x20-0x7E and the\n"
     "backslash are written as \\xHH. Like a station it connects again by itself\n"
     "when the connection ends or fails.\n",
     {{Opt::Old},
      {Opt::Id, IdHelpForListen},
      {Opt::Raw},
      {Opt::Once},
      {Opt::Count},
      {Opt::Wait, "with --once: how long to search for a hub (default 2)"},
      {Opt::Quiet},
      {Opt::Help}, {Opt::Version}},
     Positionals::OptionalHost,
     "",
     "exit codes: 0 ended normally (also by SIGINT or SIGTERM), 1 no hub found\n"
     "            (--once), 2 bad command line, 3 connection failed or no search\n"
     "            query could be sent (--once), 70 internal failure\n"},
    {"send",
     Command::Send,
     "send one station telegram, or the lines of standard input",
     {"[HOST[:PORT]] TYP ZUGNR ADRESSE", "[HOST[:PORT]] -"},
     "Sends one telegram built as a station builds it: \"ZLV:\" + \"42\" + TYP\n"
     "(zero-filled to 2) + ZUGNR (blank-filled to 6) + ADRESSE (zero-filled to 6)\n"
     "+ CR LF. TYP is 1 or 2 digits 0-9; ZUGNR and ADRESSE are at most 6\n"
     "characters, each a digit 0-9, an upper-case A-F or a blank. A field that\n"
     "breaks its rule is refused (exit 2) and nothing is sent; with --lenient it\n"
     "is fitted and cleaned as a station does: cut on the right, and every other\n"
     "character becomes a blank.\n"
     "With \"-\" every line of standard input is sent as it stands, CR LF appended\n"
     "(empty lines are skipped), read only as fast as the hub takes it. A line\n"
     "that cannot go out as it stands (a control character, more than 256\n"
     "characters, or with --old more than 20) ends the command with exit 4; the\n"
     "lines before it are sent, it and the rest are not.\n",
     {{Opt::Old, OldHelpForSend}, {Opt::Id}, {Opt::Wait}, {Opt::Lenient}, {Opt::Help}, {Opt::Version}},
     Positionals::Send,
     "",
     "exit codes: 0 sent, 1 no hub found, 2 bad command line or a field that\n"
     "            breaks its rule, 3 connection failed or lost, or no search\n"
     "            query could be sent, 4 standard input unreadable or a line that\n"
     "            cannot go out as it stands, 70 internal failure, 130\n"
     "            interrupted by SIGINT or SIGTERM\n"},
    {"ping",
     Command::Ping,
     "measure PING/PONG round-trip times",
     {"[HOST[:PORT]]"},
     "Sends \"PING:N\" lines to the hub's new-format port and prints one line per\n"
     "\"PONG:\" answer with its round-trip time, then min/avg/max:\n"
     "  PONG from 10.0.0.5:50100: seq=1 time=0.412 ms\n",
     {{Opt::Count, "number of PINGs (default 4)"},
      {Opt::Interval},
      {Opt::Timeout},
      {Opt::Id, "announce a name first"},
      {Opt::Wait},
      {Opt::Help}, {Opt::Version}},
     Positionals::OptionalHost,
     "SIGINT or SIGTERM ends it early with the statistics so far.\n",
     "exit codes: 0 at least one answer, 1 no hub found or no answer,\n"
     "            2 bad command line, 3 connection failed or lost, or no search\n"
     "            query could be sent, 70 internal failure, 130 interrupted\n"
     "            before the connection stood\n"},
    {"record",
     Command::Record,
     "write every telegram with its arrival time to a file",
     {"[HOST[:PORT]] FILE"},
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
     "  250\tnew\tUHR:10:03:00\n",
     {{Opt::Old},
      {Opt::Id, "announce a name after connecting (see zlv listen --help)"},
      {Opt::Once},
      {Opt::Count},
      {Opt::Wait, "with --once: how long to search for a hub (default 2)"},
      {Opt::Quiet},
      {Opt::Help}, {Opt::Version}},
     Positionals::HostAndFile,
     "",
     "exit codes: 0 ended normally (also by SIGINT or SIGTERM), 1 no hub found\n"
     "            (--once), 2 bad command line, 3 connection failed or no search\n"
     "            query could be sent (--once), 4 FILE cannot be written,\n"
     "            70 internal failure\n"},
    {"replay",
     Command::Replay,
     "send a recorded file to a hub with the same spacing",
     {"[HOST[:PORT]] FILE"},
     "Sends the telegrams of a file written by zlv record (\"-\" reads standard\n"
     "input) to a hub, each followed by CR LF, keeping their spacing. The file's\n"
     "format column picks the port (50100 for new, 50099 for old); one file holds\n"
     "one format. A time that goes back is sent right after the one before.\n",
     {{Opt::Speed}, {Opt::Id, "announce a name first"}, {Opt::Wait}, {Opt::Help}, {Opt::Version}},
     Positionals::HostAndFile,
     "",
     "exit codes: 0 sent, 1 no hub found, 2 bad command line, 3 connection failed\n"
     "            or lost, or no search query could be sent, 4 FILE unreadable or\n"
     "            malformed, 70 internal failure, 130 interrupted by SIGINT or\n"
     "            SIGTERM\n"},
    {"bridge",
     Command::Bridge,
     "join this site's hub to other sites through NATS",
     {"[HOST[:PORT]] --nats URL[,URL...] --site NAME"},
     "Connects to this site's hub as a new-format client, announcing \"ID:NAME\",\n"
     "and to a NATS server or cluster. Every telegram the hub sends is published\n"
     "to PREFIX.NAME (the line without its line end); every message on PREFIX.*\n"
     "from another site is sent into the hub. PING, PONG and ID lines are not\n"
     "carried, nor a message that is no single line. Its own messages never come\n"
     "back (no echo, and the site in the subject is checked).\n"
     "Like a station it searches for the hub (or connects to HOST) again when the\n"
     "connection ends or fails; between NATS servers it fails over by itself.\n"
     "Meanwhile up to 10000 telegrams or 4 MiB wait for the hub, and 4 MiB for\n"
     "NATS; what does not fit is dropped and counted on standard error.\n",
     {{Opt::Nats}, {Opt::Site}, {Opt::Prefix}, {Opt::NatsCreds}, {Opt::NatsUserFile}, {Opt::NatsTokenFile},
      {Opt::NatsTlsCa}, {Opt::NatsTlsCert}, {Opt::NatsTlsKey}, {Opt::JetStream}, {Opt::Stream}, {Opt::Subjects},
      {Opt::MaxAge}, {Opt::MaxBytes}, {Opt::Replicas}, {Opt::StateFile}, {Opt::Quiet}, {Opt::Help}, {Opt::Version}},
     Positionals::OptionalHost,
     "It runs until SIGINT or SIGTERM.\n",
     "exit codes: 0 ended by SIGINT or SIGTERM, 2 bad command line or a login\n"
     "            the NATS servers refuse, 3 another bridge carries this hub's\n"
     "            telegrams already, 70 internal failure\n"},
    {"history",
     Command::History,
     "print a train's telegrams from every site, out of the bridges' stream",
     {"--nats URL[,URL...] ZUGNR"},
     "Reads the JetStream stream of zlv bridge --jetstream and prints every ZLV\n"
     "telegram whose ZugNr (characters 5-10 of the body, blanks on the left\n"
     "ignored) is ZUGNR, oldest first, as TIME SITE LINE; TIME is when the\n"
     "stream stored it (UTC, ISO 8601). It ends after the last one stored.\n",
     {{Opt::Nats}, {Opt::Prefix}, {Opt::Stream}, {Opt::NatsCreds}, {Opt::NatsUserFile}, {Opt::NatsTokenFile},
      {Opt::NatsTlsCa}, {Opt::NatsTlsCert}, {Opt::NatsTlsKey}, {Opt::Help}, {Opt::Version}},
     Positionals::Train,
     "",
     "exit codes: 0 printed (perhaps nothing), 2 bad command line, 3 no server\n"
     "            or no stream, 70 internal failure\n"},
};

constexpr std::string_view OverviewHead =
    "usage: zlv COMMAND [ARGS]   (zlv COMMAND --help for details)\n"
    "\n"
    "A command-line client for the ZLV bus hub.\n"
    "\n"
    "commands:\n";

constexpr std::string_view OverviewTail =
    "  help      show the help of a command\n"
    "\n"
    "zlv --version shows the program name and version.\n"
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

// --- texts made from the description -------------------------------------------

const OptionEntry& optionSpec(Opt opt)
{
    for (const OptionEntry& o : Options)
        if (o.opt == opt)
            return o;
    return Options[0];  // every Opt has a row
}

const CommandSpec* findCommand(std::string_view name)
{
    for (const CommandSpec& c : Commands)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::string optionLabel(const OptionEntry& o)
{
    std::string label;
    if (o.shortName != 0)
        label = std::string{'-', o.shortName} + ", ";
    label += "--";
    label += o.longName;
    if (!o.valueName.empty()) {
        label += ' ';
        label += o.valueName;
    }
    return label;
}

// "[--old] [--id SHORT,LONG] ..." wrapped below the first line of the usage.
std::string usageLines(const CommandSpec& c)
{
    constexpr std::size_t Width = 79;
    std::string text;
    bool first = true;
    for (std::string_view form : c.forms) {
        std::string line = std::string(first ? "usage: zlv " : "       zlv ") + std::string(c.name);
        const std::string indent(line.size() + 1, ' ');
        if (!form.empty())
            line += ' ' + std::string(form);
        for (const OptionUse& use : c.options) {
            if (use.opt == Opt::Help || use.opt == Opt::Version)
                continue;
            const OptionEntry& o = optionSpec(use.opt);
            if (form.find("--" + std::string(o.longName) + ' ') != std::string_view::npos)
                continue;  // required, the form names it already
            std::string word = "[" + (o.shortName != 0 ? std::string{'-', o.shortName} : "--" + std::string(o.longName));
            if (!o.valueName.empty())
                word += ' ' + std::string(o.valueName);
            word += ']';
            if (line.size() + 1 + word.size() > Width) {
                text += line + '\n';
                line = indent + word;
            } else {
                line += ' ' + word;
            }
        }
        text += line + '\n';
        first = false;
    }
    return text;
}

std::string optionLines(const CommandSpec& c)
{
    std::size_t column = 19;
    for (const OptionUse& use : c.options)
        column = std::max(column, 2 + optionLabel(optionSpec(use.opt)).size() + 2);
    std::string text;
    for (const OptionUse& use : c.options) {
        const OptionEntry& o = optionSpec(use.opt);
        std::string line = "  " + optionLabel(o);
        std::string_view help = use.help.empty() ? o.help : use.help;
        for (;;) {
            line.resize(column, ' ');
            const auto end = help.find('\n');
            line += help.substr(0, end);
            text += line + '\n';
            if (end == std::string_view::npos)
                break;
            help.remove_prefix(end + 1);
            line.clear();
        }
    }
    return text;
}

std::string helpText(const CommandSpec& c)
{
    std::string text = usageLines(c) + '\n' + std::string(c.description) + '\n' + optionLines(c) + '\n';
    if (!c.notes.empty())
        text += std::string(c.notes) + '\n';
    return text + std::string(c.exitCodes);
}

std::string overviewText()
{
    std::string text(OverviewHead);
    for (const CommandSpec& c : Commands) {
        std::string line = "  " + std::string(c.name);
        line.resize(12, ' ');
        text += line + std::string(c.summary) + '\n';
    }
    return text + std::string(OverviewTail);
}

// --- values -----------------------------------------------------------------

bool digitsOnly(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A plain decimal number ("2", "0.5"); no sign, no exponent, no blanks.
std::optional<double> plainNumber(std::string_view s)
{
    if (s.empty() || s == "." || std::count(s.begin(), s.end(), '.') > 1)
        return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Seconds as milliseconds: more than 0, at most a day, at least 1 ms.
std::optional<int> secondsAsMs(std::string_view s)
{
    const auto value = plainNumber(s);
    if (!value || *value <= 0 || *value > 86400)
        return std::nullopt;
    return std::max(1, static_cast<int>(std::lround(*value * 1000)));
}

std::optional<Target> parseTarget(std::string_view s)
{
    std::string_view host = s, port;
    if (s.starts_with('[')) {
        const auto close = s.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = s.substr(1, close - 1);
        const std::string_view rest = s.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (const auto colon = s.find(':'); colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
        // One colon: HOST:PORT. More: a bare IPv6 address.
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
    }
    if (host.empty() || std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
        return std::nullopt;
    Target t;
    t.host = std::string(host);
    if (!port.empty()) {
        if (!digitsOnly(port) || port.size() > 5)
            return std::nullopt;
        const long p = std::stol(std::string(port));
        if (p < 1 || p > 65535)
            return std::nullopt;
        t.port = static_cast<std::uint16_t>(p);
    }
    return t;
}

// --- parsing -------------------------------------------------------------------

ParseResult failure(std::string text, std::string_view command = {})
{
    ParseResult r;
    r.error = std::move(text);
    r.commandName = std::string(command);
    return r;
}

ParseResult help(std::string text, Command command = Command::Help)
{
    Invocation inv;
    inv.command = command;
    inv.helpText = std::move(text);
    return ParseResult{std::move(inv), {}, {}};
}

ParseResult version() { return help("zlv " ZLV_VERSION "\n", Command::Version); }

// One option found on the command line, with its value if it takes one.
struct FoundOption {
    const OptionEntry* entry = nullptr;
    std::optional<std::string> value;
    std::string shown;  // how errors name it: "--wait", "-c"
};

// Reads the option at args[i] (and its value, which may be args[i + 1]).
// Forms: --name, --name=value, --name value, -x, -xvalue, -x value.
std::optional<std::string> readOption(const CommandSpec& c, const std::vector<std::string>& args, std::size_t& i,
                                      FoundOption& found)
{
    const std::string& arg = args[i];
    const auto allowed = [&c](const OptionEntry& o) {
        return std::any_of(c.options.begin(), c.options.end(), [&o](const OptionUse& u) { return u.opt == o.opt; });
    };
    if (arg.starts_with("--")) {
        std::string_view name = std::string_view(arg).substr(2);
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            found.value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        found.shown = "--" + std::string(name);
        for (const OptionEntry& o : Options)
            if (o.longName == name && allowed(o))
                found.entry = &o;
        if (!found.entry)
            return "unknown option " + found.shown;
    } else {
        found.shown = arg.substr(0, 2);
        for (const OptionEntry& o : Options)
            if (o.shortName != 0 && o.shortName == arg[1] && allowed(o))
                found.entry = &o;
        if (arg.size() > 2) {
            if (found.entry && found.entry->valueName.empty())
                found.entry = nullptr;  // no bundling of flags
            else
                found.value = arg.substr(2);
        }
        if (!found.entry)
            return "unknown option " + arg;
    }
    const bool takesValue = !found.entry->valueName.empty();
    if (!takesValue && found.value)
        return found.shown + " takes no value";
    if (takesValue && !found.value) {
        if (i + 1 >= args.size())
            return found.shown + " needs a value";
        found.value = args[++i];
    }
    return std::nullopt;
}

// Checks an option's value and stores it.
std::optional<std::string> applyOption(Invocation& inv, const FoundOption& found)
{
    const std::string value = found.value.value_or("");
    switch (found.entry->opt) {
    case Opt::Help:
    case Opt::Version:
        break;  // handled by the caller
    case Opt::Lenient:
        inv.lenient = true;
        break;
    case Opt::Old:
        inv.format = telegram::Format::Old;
        break;
    case Opt::Raw:
        inv.raw = true;
        break;
    case Opt::Once:
        inv.once = true;
        break;
    case Opt::Quiet:
        inv.quiet = true;
        break;
    case Opt::Id:
        // A line end in the name would let it smuggle in a telegram.
        if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
            return std::string("--id must not hold control characters");
        inv.id = value;
        break;
    case Opt::Count:
        if (!digitsOnly(value) || value.size() > 9 || std::stol(value) < 1)
            return found.shown + " needs a whole number of at least 1, not '" + value + "'";
        inv.count = std::stol(value);
        break;
    case Opt::Nats: {
        bridge::UrlList list = bridge::splitUrls(value);
        if (!list.error.empty())
            return list.error;
        inv.natsUrls = std::move(list.urls);
        break;
    }
    case Opt::Site:
        if (auto error = bridge::siteError(value))
            return error;
        inv.site = value;
        break;
    case Opt::Prefix:
        if (auto error = bridge::prefixError(value))
            return error;
        inv.prefix = value;
        break;
    case Opt::NatsCreds:
    case Opt::NatsUserFile:
    case Opt::NatsTokenFile:
    case Opt::NatsTlsCa:
    case Opt::NatsTlsCert:
    case Opt::NatsTlsKey:
    case Opt::StateFile:
        if (value.empty())
            return found.shown + " needs a file";
        (found.entry->opt == Opt::NatsCreds       ? inv.natsCreds
         : found.entry->opt == Opt::NatsUserFile  ? inv.natsUserFile
         : found.entry->opt == Opt::NatsTokenFile ? inv.natsTokenFile
         : found.entry->opt == Opt::NatsTlsCa     ? inv.natsTlsCa
         : found.entry->opt == Opt::NatsTlsCert   ? inv.natsTlsCert
         : found.entry->opt == Opt::NatsTlsKey    ? inv.natsTlsKey
                                                  : inv.stateFile) = value;
        break;
    case Opt::JetStream:
        inv.jetStream = true;
        break;
    case Opt::Stream:
        if (auto error = bridge::siteError(value))
            return "--stream needs letters, digits, '-' or '_', not '" + value + "'";
        inv.stream = value;
        break;
    case Opt::Subjects:
        if (auto error = bridge::subjectsError(value))
            return *error;
        inv.streamSubjects = value;
        break;
    case Opt::MaxAge:
    case Opt::MaxBytes:
    case Opt::Replicas: {
        const long long most = found.entry->opt == Opt::MaxAge ? 10LL * 365 * 86400 : found.entry->opt == Opt::Replicas ? 5 : 1LL << 50;
        if (!digitsOnly(value) || value.size() > 16 || std::stoll(value) < 1 || std::stoll(value) > most)
            return found.shown + " needs a whole number from 1 to " + std::to_string(most) + ", not '" + value + "'";
        (found.entry->opt == Opt::MaxAge ? inv.maxAgeSeconds : found.entry->opt == Opt::Replicas ? inv.replicas : inv.maxBytes) =
            std::stoll(value);
        break;
    }
    case Opt::Speed: {
        const auto number = plainNumber(value);
        if (!number || *number < MinSpeed || *number > MaxSpeed)
            return "--speed needs a number above 0: from 0.001 to 1000, not '" + value + "'";
        inv.speed = *number;
        break;
    }
    case Opt::Wait:
    case Opt::Interval:
    case Opt::Timeout: {
        const auto ms = secondsAsMs(value);
        if (!ms)
            return found.shown + " needs seconds above 0 (up to 86400), not '" + value + "'";
        (found.entry->opt == Opt::Wait ? inv.searchMs : found.entry->opt == Opt::Interval ? inv.intervalMs : inv.answerWaitMs) = *ms;
        break;
    }
    }
    return std::nullopt;
}

// Hands the positional arguments to their fields. HOST comes first whenever
// one more is there than the command needs.
std::optional<std::string> assignPositionals(Invocation& inv, const CommandSpec& c, std::vector<std::string> pos)
{
    // How many the command takes at least and at most, and how many besides HOST.
    std::size_t fewest = 0, most = 0, withoutHost = 0;
    switch (c.positionals) {
    case Positionals::None:
        break;
    case Positionals::OptionalHost:
        most = 1;
        break;
    case Positionals::Send:
        fewest = 1;
        most = 4;
        break;
    case Positionals::HostAndFile:
        fewest = withoutHost = 1;
        most = 2;
        break;
    case Positionals::Train:
        if (pos.size() != 1)
            return std::string(pos.empty() ? "missing ZUGNR" : "too many arguments");
        if (auto error = bridge::trainError(pos[0]))
            return *error;
        inv.ZugNr = pos[0];
        return std::nullopt;
    }
    if (pos.size() < fewest)
        return std::string(c.positionals == Positionals::HostAndFile ? "missing FILE" : "missing arguments");
    if (pos.size() > most)
        return std::string("too many arguments");
    if (c.positionals == Positionals::Send) {
        if (pos.back() == "-") {
            if (pos.size() > 2)
                return std::string("'-' stands alone (or after HOST)");
            inv.fromStdin = true;
            withoutHost = 1;
        } else if (pos.size() < 3) {
            return std::string("needs TYP ZUGNR ADRESSE, or - for standard input");
        } else {
            withoutHost = 3;
        }
    }
    if (pos.size() > withoutHost) {
        auto target = parseTarget(pos[0]);
        if (!target)
            return "bad HOST[:PORT] '" + pos[0] + "'";
        inv.target = std::move(target);
        pos.erase(pos.begin());
    }
    if (c.positionals == Positionals::Send && !inv.fromStdin) {
        inv.Typ = pos[0];
        inv.ZugNr = pos[1];
        inv.Adresse = pos[2];
    }
    if (c.positionals == Positionals::HostAndFile) {
        inv.file = pos[0];
        if (inv.file.empty())
            return std::string("FILE must not be empty");
    }
    return std::nullopt;
}

ParseResult parseCommand(const CommandSpec& c, const std::vector<std::string>& args)
{
    Invocation inv;
    inv.command = c.command;
    std::vector<std::string> positionals;
    bool onlyPositionals = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyPositionals || arg == "-" || !arg.starts_with('-')) {
            positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositionals = true;
            continue;
        }
        FoundOption found;
        if (auto error = readOption(c, args, i, found))
            return failure(std::move(*error), c.name);
        if (found.entry->opt == Opt::Help)
            return help(helpText(c));
        if (found.entry->opt == Opt::Version)
            return version();
        if (auto error = applyOption(inv, found))
            return failure(std::move(*error), c.name);
    }
    if (auto error = assignPositionals(inv, c, std::move(positionals)))
        return failure(std::move(*error), c.name);
    if (inv.command == Command::History && inv.natsUrls.empty())
        return failure("missing --nats", c.name);
    if (inv.command == Command::Bridge) {
        if (inv.natsUrls.empty())
            return failure("missing --nats", c.name);
        if (inv.site.empty())
            return failure("missing --site", c.name);
        if (inv.natsTlsCert.empty() != inv.natsTlsKey.empty())
            return failure("--nats-tls-cert and --nats-tls-key go together", c.name);
        if (!inv.natsUserFile.empty() && !inv.natsTokenFile.empty())
            return failure("--nats-user-file or --nats-token-file, not both", c.name);
    }
    // Nothing is changed in silence: a field a station would clean is refused.
    if (inv.command == Command::Send && !inv.fromStdin && !inv.lenient) {
        if (auto error = stationFieldsError(inv.Typ, inv.ZugNr, inv.Adresse))
            return failure(*error + " (--lenient fits and cleans it as a station does)", c.name);
    }
    return ParseResult{std::move(inv), {}, std::string(c.name)};
}

}  // namespace

std::string_view overview()
{
    static const std::string text = overviewText();
    return text;
}

std::uint16_t targetPort(const Invocation& inv)
{
    if (inv.target && inv.target->port)
        return *inv.target->port;
    return inv.format == telegram::Format::Old ? telegram::PortAltNr : telegram::PortNeuNr;
}

ParseResult parseCommandLine(const std::vector<std::string>& args)
{
    if (args.empty())
        return failure("missing command");
    const std::string& first = args[0];
    if (first == "--help" || first == "-h")
        return help(std::string(overview()));
    if (first == "--version")
        return version();
    if (first == "help") {
        if (args.size() == 1)
            return help(std::string(overview()));
        if (args.size() > 2)
            return failure("help takes one command name");
        if (const CommandSpec* c = findCommand(args[1]))
            return help(helpText(*c));
        return failure("unknown command '" + args[1] + "'");
    }
    const CommandSpec* c = findCommand(first);
    if (!c)
        return failure("unknown command '" + first + "'");
    return parseCommand(*c, args);
}

std::vector<std::string> commandNames()
{
    std::vector<std::string> names;
    for (const CommandSpec& c : Commands)
        names.emplace_back(c.name);
    return names;
}

std::vector<OptionSpelling> optionSpellings(std::string_view command)
{
    std::vector<OptionSpelling> spellings;
    const CommandSpec* c = findCommand(command);
    if (!c)
        return spellings;
    for (const OptionUse& use : c->options) {
        const OptionEntry& o = optionSpec(use.opt);
        spellings.push_back({"--" + std::string(o.longName), !o.valueName.empty()});
        if (o.shortName != 0)
            spellings.push_back({std::string{'-', o.shortName}, !o.valueName.empty()});
    }
    return spellings;
}

bool takesFile(std::string_view command)
{
    const CommandSpec* c = findCommand(command);
    return c && c->positionals == Positionals::HostAndFile;
}

}  // namespace zlv
