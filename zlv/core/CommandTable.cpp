// SPDX-License-Identifier: GPL-3.0-or-later
// zlv's commands and options with their help texts, and its exit codes: the
// one place each is written. Help and errors are made from these rows; the
// bash completion and the manual page are checked against them.
#include "zlv/core/CommandTable.h"

namespace zlv::table {

namespace {

// Each row gives the option's id, its long name without dashes, its short letter or 0, the name of
// its value and its help. An empty value name marks a flag that takes none, so --once has "" and
// --count has N. A command's row in CommandTable can put its own help in place of the one here.
// Numbers in the texts are written by hand and must be kept equal to the code: 604800 is the 7 *
// 86400 of maxAgeSeconds, 1073741824 is 1LL << 30 of maxBytes, and 0.001 to 1000 is MinSpeed to
// MaxSpeed.
constexpr OptionEntry OptionTable[] = {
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
    {Opt::Nats, "nats", 0, "URL[,URL...]",
     "the NATS servers, tried in this order\n"
     "(nats://HOST:PORT; HOST:PORT will do)"},
    {Opt::Site, "site", 0, "NAME", "this site's name: letters, digits, '-' and '_'"},
    {Opt::Prefix, "prefix", 0, "PREFIX", "the first part of every subject (default zlv)"},
    {Opt::Typ, "typ", 0, "LIST", "only ZLV telegrams of the types in LIST (TYP,TYP...;\n5 and 05 are the same)"},
    {Opt::Address, "address", 0, "LIST",
     "only ZLV telegrams for the addresses in LIST, each\nzero-filled to 6 as a station fills it: 4201 is 004201"},
    {Opt::Train, "train", 0, "LIST",
     "only ZLV telegrams of the train numbers in LIST, each\ncleaned as a station cleans it: 4711 is \"  4711\""},
    {Opt::Json, "json", 0, "", "one JSON object a line instead of text"},
    {Opt::Http, "http", 0, "HOST:PORT", "where the hub's console answers (default 127.0.0.1:50180,\nthe hub's --http)"},
    {Opt::Rate, "rate", 0, "R", "send R telegrams (lines) a second, from 0.001 to 1000000"},
    {Opt::Watch, "watch", 0, "", "print the board again whenever it changes, until SIGINT"},
    {Opt::Since, "since", 0, "TIME",
     "only telegrams from TIME on: ms since 1970 or an ISO 8601\ntime in UTC (2027-01-03T14:03:00Z)"},
    {Opt::NatsCreds, "nats-creds", 0, "FILE", "log in to NATS with this credentials file (JWT and key)"},
    {Opt::NatsUserFile, "nats-user-file", 0, "FILE", "log in to NATS as USER:PASSWORD, the first line of FILE"},
    {Opt::NatsTokenFile, "nats-token-file", 0, "FILE", "log in to NATS with the token on the first line of FILE"},
    {Opt::NatsTlsCa, "nats-tls-ca", 0, "FILE", "use TLS; trust the servers this CA file signed"},
    {Opt::NatsTlsCert, "nats-tls-cert", 0, "FILE", "use TLS; show the servers this client certificate"},
    {Opt::NatsTlsKey, "nats-tls-key", 0, "FILE", "the key of --nats-tls-cert"},
    {Opt::JetStream, "jetstream", 0, "",
     "carry through a JetStream stream: exactly once, in order,\n"
     "kept for sites that are away (default: core NATS)"},
    {Opt::Stream, "stream", 0, "NAME", "the stream's name (default ZLV)"},
    {Opt::Subjects, "subjects", 0, "SUBJECT", "what the stream keeps (default PREFIX.>)"},
    {Opt::MaxAge, "max-age", 0, "SECONDS", "how long the stream keeps a telegram (default 604800)"},
    {Opt::MaxBytes, "max-bytes", 0, "N", "the most bytes the stream keeps (default 1073741824)"},
    {Opt::Replicas, "replicas", 0, "N", "copies of the stream on a cluster, 1 to 5 (default 1)"},
    {Opt::StateFile, "state-file", 0, "FILE",
     "with --jetstream: note here what the hub has had, so that\n"
     "a restart after a crash repeats nothing"},
    {Opt::HttpTokenFile, "http-token-file", 0, "FILE",
     "log in to the hub's console with the token on the first line\nof FILE (the hub's --http-token-file)"},
};

// Stands in for the --old help of OptionTable in the send row, because there the option changes
// the telegram sent as well as the port. The 16 characters are "42", 2 of TYP, 6 of ZUGNR and 6 of
// ADRESSE, without the "ZLV:" of the new format: "4210  4711420100" gets four blanks to reach 20.
// The exact length matters because the hub counts characters: a line of 25 would put its last 5
// into the next telegram. Cutting goes with --lenient; without it, by the send text below, a line
// over 20 ends the command with exit 4.
constexpr std::string_view OldHelpForSend = "old format: the 16-character body filled with blanks to\n"
                                            "20, CR LF; lines of standard input are filled to 20 or cut\n"
                                            "to 20, since the hub reads every 20 characters there as\n"
                                            "one telegram";

// Takes the place of the short --id help in the listen row. OptionTable and the record row send
// the reader to zlv listen --help, so the full explanation has to stay with listen. The hub's two
// ranges overlap, which is why SHORT turns up again at the start of the long name. Characters 7-20
// are 14 places; SHORT takes 5 of them and leaves 9 for LONG. In the example "AB" becomes "AB   "
// and "Long Name" has exactly 9 characters, so nothing is cut; a tenth would be lost. The quotes
// keep the shell from splitting at the blank.
constexpr std::string_view IdHelpForListen = "announce a name after connecting: new format \"ID:\" line,\n"
                                             "old format a type-92 telegram with SHORT, filled to 5,\n"
                                             "and LONG in characters 7-20. The hub takes 7-11 as the\n"
                                             "short name and 7-20 as the long one, so the long name is\n"
                                             "SHORT (filled to 5) + LONG, cut to 14 characters:\n"
                                             "--id 'AB,Long Name' gives \"AB   Long Name\"";

// The order of the rows is the order in which the overview and commandNames() list the commands.
// Command::Help and Command::Version have no row. An option given by its id alone shows the help
// of OptionTable, and a second string replaces it: Opt::Count reads "end after N telegrams" under
// record but "number of PINGs (default 4)" under ping. A usage list of {""} is one form without
// arguments. Each row names Opt::Help and Opt::Version itself, as it lists all the options its
// command takes. Exit codes are per command too: bridge has no ExitNotFound, since it goes on
// searching.
const CommandSpec CommandTable[] = {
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
     {{ExitOk, "at least one hub answered"},
      {ExitNotFound, "none did"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection, "no query could be sent"},
      {ExitInternal, "internal failure"}},
     "SIGINT and SIGTERM end the wait early"},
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
     "when the connection ends or fails.\n"
     "--typ, --address and --train show only the ZLV telegrams that match: each\n"
     "takes a LIST of values separated by commas, any of which will do, and all\n"
     "given must match. --json writes one object a line, the hub's bytes read as\n"
     "Windows-1252:\n"
     "  {\"time\":\"2027-01-03T14:03:07.412+01:00\",\"format\":\"new\",\"key\":\"ZLV\",\n"
     "   \"Vorsatz\":\"42\",\"Typ\":\"10\",\"ZugNr\":\"  4711\",\"Adresse\":\"420100\",\n"
     "   \"line\":\"ZLV:4210  4711420100\"}\n",
     {{Opt::Old},
      {Opt::Id, IdHelpForListen},
      {Opt::Raw},
      {Opt::Once},
      {Opt::Count, "end after N telegrams (that match)"},
      {Opt::Timeout, "end after SEC seconds; with -c, exit 1 when fewer than N\ntelegrams came by then"},
      {Opt::Typ},
      {Opt::Address},
      {Opt::Train},
      {Opt::Json},
      {Opt::Wait, "with --once: how long to search for a hub (default 2)"},
      {Opt::Quiet},
      {Opt::Help},
      {Opt::Version}},
     Positionals::OptionalHost,
     "",
     {{ExitOk, "ended normally (also by SIGINT or SIGTERM, or by -W)"},
      {ExitNotFound, "no hub found (--once), or -W ended it before -c N telegrams came"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection, "connection failed or no search query could be sent (--once)"},
      {ExitInternal, "internal failure"}},
     ""},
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
     "lines before it are sent, it and the rest are not. A line the hub would\n"
     "drop (no \":\", or a key other than ZLV, UHR, ID and PING) is named on\n"
     "standard error and not sent, and the command ends with exit 4 after the\n"
     "other lines; --raw sends such lines all the same.\n"
     "For load, --count sends the one telegram N times and --rate paces the\n"
     "telegrams or lines; a summary goes to standard error.\n",
     {{Opt::Old, OldHelpForSend},
      {Opt::Id},
      {Opt::Wait},
      {Opt::Lenient},
      {Opt::Raw, "send lines of standard input that the hub drops (no key,\nan unknown key) all the same"},
      {Opt::Count, "send the telegram N times (not with -)"},
      {Opt::Rate},
      {Opt::Help},
      {Opt::Version}},
     Positionals::Send,
     "",
     {{ExitOk, "sent"},
      {ExitNotFound, "no hub found"},
      {ExitUsage, "bad command line or a field that breaks its rule"},
      {ExitNoConnection, "connection failed or lost, or no search query could be sent"},
      {ExitFile, "standard input unreadable, a line that cannot go out as it stands, or lines the hub would drop"},
      {ExitInternal, "internal failure"},
      {ExitInterrupted, "interrupted by SIGINT or SIGTERM"}},
     ""},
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
      {Opt::Help},
      {Opt::Version}},
     Positionals::OptionalHost,
     "SIGINT or SIGTERM ends it early with the statistics so far.\n",
     {{ExitOk, "at least one answer"},
      {ExitNotFound, "no hub found or no answer"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection, "connection failed or lost, or no search query could be sent"},
      {ExitInternal, "internal failure"},
      {ExitInterrupted, "interrupted before the connection stood"}},
     ""},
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
     "\"#\" and empty lines are comments; the comment \"# start TIME\" before the\n"
     "first telegram gives the local wall-clock time of MILLISECONDS 0 (ISO 8601,\n"
     "with the UTC offset). Example:\n"
     "  # start 2027-01-03T14:03:07.412+01:00\n"
     "  0\tnew\tZLV:4210  4711420100\n"
     "  250\tnew\tUHR:10:03:00\n",
     {{Opt::Old},
      {Opt::Id, "announce a name after connecting (see zlv listen --help)"},
      {Opt::Once},
      {Opt::Count},
      {Opt::Wait, "with --once: how long to search for a hub (default 2)"},
      {Opt::Quiet},
      {Opt::Help},
      {Opt::Version}},
     Positionals::HostAndFile,
     "",
     {{ExitOk, "ended normally (also by SIGINT or SIGTERM)"},
      {ExitNotFound, "no hub found (--once)"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection, "connection failed or no search query could be sent (--once)"},
      {ExitFile, "FILE cannot be written"},
      {ExitInternal, "internal failure"}},
     ""},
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
     {{ExitOk, "sent"},
      {ExitNotFound, "no hub found"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection, "connection failed or lost, or no search query could be sent"},
      {ExitFile, "FILE unreadable or malformed"},
      {ExitInternal, "internal failure"},
      {ExitInterrupted, "interrupted by SIGINT or SIGTERM"}},
     ""},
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
     "NATS; what does not fit is dropped and counted on standard error, and with\n"
     "--http reported to the hub's console, which shows it as an alarm.\n"
     "A hub takes one bridge: after every (re)connect it waits until a telegram\n"
     "shows that no other bridge is on its hub, and stops when one is.\n"
     "With --jetstream the sites meet in a stream, exactly once and in order.\n",
     {{Opt::Nats},
      {Opt::Site},
      {Opt::Prefix},
      {Opt::NatsCreds},
      {Opt::NatsUserFile},
      {Opt::NatsTokenFile},
      {Opt::NatsTlsCa},
      {Opt::NatsTlsCert},
      {Opt::NatsTlsKey},
      {Opt::JetStream},
      {Opt::Stream},
      {Opt::Subjects},
      {Opt::MaxAge},
      {Opt::MaxBytes},
      {Opt::Replicas},
      {Opt::StateFile},
      {Opt::Http, "report what it dropped to the hub's console at HOST:PORT\n"
                  "(POST /api/bridge), which raises an alarm while it grows"},
      {Opt::HttpTokenFile},
      {Opt::Quiet},
      {Opt::Help},
      {Opt::Version}},
     Positionals::OptionalHost,
     "It runs until SIGINT or SIGTERM.\n",
     {{ExitOk, "ended by SIGINT or SIGTERM"},
      {ExitUsage, "bad command line or a login the NATS servers refuse"},
      {ExitNoConnection, "another bridge carries this hub's telegrams already"},
      {ExitInternal, "internal failure"}},
     ""},
    {"history",
     Command::History,
     "print a train's telegrams from the hub's archive, or from the bridges' stream",
     {"[--since TIME] ZUGNR", "--nats URL[,URL...] ZUGNR"},
     "Without --nats: asks the hub's console (HTTP, GET /api/trains/ZUGNR) for the\n"
     "train's telegrams out of the hub's archive (the latest 10,000 at most) and\n"
     "prints them oldest first, one a line, as TIME ADDRESS TYPE SENDER NAME LINE:\n"
     "  2027-01-03T14:03:07.412Z 420100 10 127.0.0.1:40412 DTN ZLV:4210  4711420100\n"
     "The train is matched as a station compares numbers (4711 is \"  4711\").\n"
     "With --nats: reads the JetStream stream of zlv bridge --jetstream and prints\n"
     "every ZLV telegram whose ZugNr (characters 5-10 of the body, blanks on the\n"
     "left ignored) is ZUGNR, oldest first, as TIME SITE LINE; TIME is when the\n"
     "stream stored it (UTC, ISO 8601). It ends after the last one stored.\n",
     {{Opt::Http},
      {Opt::Since},
      {Opt::Nats},
      {Opt::Prefix},
      {Opt::Stream},
      {Opt::NatsCreds},
      {Opt::NatsUserFile},
      {Opt::NatsTokenFile},
      {Opt::NatsTlsCa},
      {Opt::NatsTlsCert},
      {Opt::NatsTlsKey},
      {Opt::Help},
      {Opt::Version}},
     Positionals::Train,
     "",
     {{ExitOk, "printed (perhaps nothing)"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection,
       "no NATS server or no stream; or the hub's console cannot be reached or gives no usable answer"},
      {ExitInternal, "internal failure"}},
     ""},
    {"board",
     Command::Board,
     "print the hub's board: every track position with its trains",
     {""},
     "Asks the hub's console (HTTP, GET /api/board) for the board and prints one\n"
     "position a line, by address, with the train standing there, the train\n"
     "offered and the train in preview, and the last change:\n"
     "  ADDRESS TRAIN  OFFER  PREVIEW CHANGED                  TYPE BY\n"
     "  420100    4711                2027-01-03T14:03:07.412Z   10 127.0.0.1:40412 DTN\n"
     "A position kept from before the hub's restart is marked \"stale\".\n"
     "With --watch the board is asked for every second and printed again when\n"
     "it changed.\n",
     {{Opt::Http},
      {Opt::Watch},
      {Opt::Json, "the hub's answer as it came, one object on one line"},
      {Opt::Help},
      {Opt::Version}},
     Positionals::None,
     "",
     {{ExitOk, "shown (with --watch: ended by SIGINT or SIGTERM)"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection, "the console cannot be reached or gives no usable answer"},
      {ExitInternal, "internal failure"}},
     ""},
    {"status",
     Command::Status,
     "show the hub's state and counters from its console",
     {""},
     "Asks the hub's console (HTTP, GET /api/status) for its state and prints it\n"
     "as sections of NAME:VALUE lines, as the hub names them:\n"
     "  # Hub\n"
     "  version:1.0.0\n"
     "  uptime_s:3725\n"
     "  uptime:1h 2m 5s\n"
     "  telegrams_in:4711\n"
     "  ...\n"
     "  # clients\n"
     "  old:1\n"
     "  new:3\n"
     "The console is on unless the hub runs with --http off; it answers on the\n"
     "hub's own machine only unless the hub was told otherwise.\n",
     {{Opt::Http}, {Opt::Json, "the hub's answer as it came, one object on one line"}, {Opt::Help}, {Opt::Version}},
     Positionals::None,
     "",
     {{ExitOk, "shown"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection, "the console cannot be reached or gives no usable answer"},
      {ExitInternal, "internal failure"}},
     ""},
    {"clients",
     Command::Clients,
     "list the hub's clients from its console",
     {""},
     "Asks the hub's console (HTTP, GET /api/clients) for the connected clients\n"
     "and prints a table, one client a line in the hub's order, then a total:\n"
     "  CLIENT           FORMAT SHORT LONG NAME  CONNECTED TEL_IN TEL_OUT ...\n"
     "  127.0.0.1:40412  new    DTN   Devezu-... 1h 2m 5s      12     340 ...\n"
     "  1 client: 1 new, 0 old\n"
     "Names are shown as the hub holds them, control characters as \\xHH.\n",
     {{Opt::Http}, {Opt::Json, "one object a client, one a line, as the hub gives them"}, {Opt::Help}, {Opt::Version}},
     Positionals::None,
     "",
     {{ExitOk, "shown"},
      {ExitUsage, "bad command line"},
      {ExitNoConnection, "the console cannot be reached or gives no usable answer"},
      {ExitInternal, "internal failure"}},
     ""},
};

// One row for each ExitCode, in rising order. It sums up the commands' own lists in CommandTable,
// so a new use of a code there belongs here as well. A search that was sent but got no answer is
// 1, while one that could not be sent at all is 3. 130 is the shell's 128 + 2 for SIGINT, and
// SIGTERM shares it here. These texts hold no line ends: the pieces are joined as they stand, so
// each break needs its blank, and wrapping is left to the code that prints them.
constexpr ExitCodeMeaning ExitCodeTable[] = {
    {ExitOk, "done: sent, ended normally (listen, record: also by SIGINT or SIGTERM), a hub found, at "
             "least one PONG"},
    {ExitNotFound, "nothing found or no answer: no hub answered the search within --wait, no PONG came back, "
                   "listen -W ended before -c N telegrams came"},
    {ExitUsage, "bad command line, including a send field that breaks its rule (without --lenient)"},
    {ExitNoConnection,
     "no connection: refused, timed out (5 s), unknown host (the name lookup failed), or "
     "lost while sending; or not one search query could be sent within --wait (no network); "
     "or the hub's console cannot be reached or gives no usable answer (status, clients, board, history); or "
     "another bridge carries the hub's telegrams already (bridge); or no NATS server or "
     "stream (history)"},
    {ExitFile, "a file is unusable: the record file cannot be written, the replay file cannot be read or "
               "is malformed, standard input of send - cannot be read, holds a line that cannot go out "
               "as it stands (without --lenient) or lines the hub would drop (without --raw)"},
    {ExitInternal, "internal failure (a bug, or out of memory)"},
    {ExitInterrupted, "send or replay interrupted by SIGINT or SIGTERM, or ping interrupted before its "
                      "connection stood"},
};

}  // namespace

// The overview is cut into three texts around the two lists made from the tables. This one ends
// with the heading "commands:" and a single line end, so that the command rows can follow at once.
// OverviewMiddle carries on from the last of those rows. The three stand outside the unnamed
// namespace so that other files can use them; a const at namespace scope is still private to its
// file unless declared extern first, so such use needs an extern declaration in the included
// header. Each views a string literal, which lives as long as the program.
const std::string_view OverviewHead = "usage: zlv COMMAND [ARGS]   (zlv COMMAND --help for details)\n"
                                      "\n"
                                      "A command-line client for the ZLV bus hub.\n"
                                      "\n"
                                      "commands:\n";

// Begins with the row for help, written by hand because help has no entry in CommandTable. Its
// text starts 12 characters in: two blanks, then a name column of 10, which leaves two blanks
// after "discover", the longest name at 8 letters. A longer command name would need this row
// widened with the others. The port in a hub's answer is the new-format one, so --old has no use
// for it and an answer naming port 0 still serves there. The last line is the heading for the exit
// codes, which have to follow directly.
const std::string_view OverviewMiddle = "  help      show the help of a command\n"
                                        "\n"
                                        "zlv --version shows the program name and version.\n"
                                        "\n"
                                        "Without HOST a command finds the hub by broadcast on UDP port 57111; an\n"
                                        "answer naming port 0 or one beyond 65535 is skipped with a note (--old\n"
                                        "uses port 50099 of the answering hub whatever its answer names).\n"
                                        "Ports: 50100 for the new format (key:value lines), 50099 with --old\n"
                                        "(20-character telegrams). ZLV_HOST=HOST[:PORT] in the environment stands\n"
                                        "for HOST where a command is given none (empty: search). Only data goes to\n"
                                        "standard output; status and errors go to standard error.\n"
                                        "\n"
                                        "exit codes (every command; its help lists the ones it uses):\n";

// Closes the overview after the list of exit codes. It starts with text and not a line end, so a
// blank line before it has to come from the code that joins the parts. Stopping discover early
// changes only how long it waits: it still ends with 0 when a hub had answered and 1 when none
// had. ping likewise ends by its answers, 0 or 1, but with 130 if the signal came before the
// connection stood. send and replay are left to the ExitInterrupted row, which gives them 130.
const std::string_view OverviewTail = "SIGINT and SIGTERM end listen and record with 0, make ping print its\n"
                                      "statistics and discover stop waiting.\n";

// Hands out a view of OptionTable, not a copy. The array cannot be named outside this file, so
// other code reaches it through here. The span takes its length from the array, so a new row needs
// no count changed. The array has static storage and const rows: the span and references into it
// stay valid for the whole run, and the caller frees nothing. Being constexpr, the table is ready
// before any constructor runs at program start. Nothing here ties a row's place to its Opt value,
// so look a row up by its id, not by index.
std::span<const OptionEntry> options() { return OptionTable; }
// Works like options(), with one difference at program start. CommandTable is const and not
// constexpr, so its rows may be built only while the program starts, if CommandSpec needs a
// constructor to run. The initializer of a global in another file could then come first and find
// them unbuilt; call this from main() onward. OldHelpForSend and IdHelpForListen are constexpr and
// so are ready for the rows in either case. The rows are not sorted by name (send stands before
// ping), so a binary search would miss some, and a lookup of "help" finds nothing.
std::span<const CommandSpec> commands() { return CommandTable; }
// The rows have the type that exitCodeMeanings() returns in the public header, so the table can be
// passed on unchanged. Find a row by its code field and not by index: codes 0 to 4 do stand at
// places 0 to 4, but ExitInternal, 70, is at place 5 and ExitInterrupted, 130, at place 6. With
// seven rows, 70 as an index would lie far past the end, which is undefined behaviour for a span.
// Each code occurs once, so the first match is the only one; a number that is no ExitCode has no
// row.
std::span<const ExitCodeMeaning> exitCodes() { return ExitCodeTable; }

}  // namespace zlv::table
