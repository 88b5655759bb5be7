// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/HubOptions.h"

#include "Velmaro/app/console/ConsoleAuth.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace velmaro {

namespace {

// Turns the command line into a CommandLine: an action, the options or an error message.
// parseHubOptions first splits the words into tokens and leaves out those meant for Qt, then lets
// QCommandLineParser collect the values, then walks the tokens in the order given and applies
// them. Tokens and parser must agree on which word is a value, since the walk pairs the nth use of
// an option with the nth value the parser found. An option that takes a value therefore has to be
// known to takesValue, to the parser and to a branch of the walk.
const char* const HelpText =
    "Usage: velmaro [--headless] [--standby] [--log-file PATH] [--http ADDR:PORT|off]\n"
    "               [--http-allow-host NAME,...] [--http-token-file FILE] [--http-insecure]\n"
    "               [--alarm-client-gone SECONDS] [--archive PATH|off] [--archive-days N]\n"
    "               [--archive-max-mb N] [Qt options]\n"
    "       velmaro --help | --version\n"
    "\n"
    "The ZLV bus hub: carries telegrams between old-format clients (TCP 50099)\n"
    "and new-format clients (TCP 50100), answers discovery queries on UDP 57111\n"
    "and watches the network for a second hub.\n"
    "\n"
    "  (no option)      open the hub's window with the client list and the protocol log\n"
    "  --headless       run without a window: the protocol log goes to standard output,\n"
    "                   start-up failures and watch results (\"watch: N addresses\") to\n"
    "                   standard error; SIGINT or SIGTERM end it; exit status 1 when a\n"
    "                   port cannot be had at start-up\n"
    "  --standby        run as a hot spare: answer no discovery query while another hub\n"
    "                   answers (a hub counts once its new-format port answers PING);\n"
    "                   take over when the link to it fails, or when none has answered\n"
    "                   for two watch cycles (4 s); give way to any hub started\n"
    "                   without --standby; of two spares answering at once the one\n"
    "                   with the higher IPv4 address steps back. Headless, \"role: active\" and\n"
    "                   \"role: standby\" lines on standard error at start and on each\n"
    "                   change; the window shows the role in the server box\n"
    "  --log-file PATH  append the protocol log to PATH as well, each line after its\n"
    "                   local time (ISO 8601 with milliseconds and UTC offset);\n"
    "                   SIGHUP opens the file again (log rotation)\n"
    "  --http ADDR:PORT serve the status API, the metrics and the web console at\n"
    "                   http://ADDR:PORT/ (default 127.0.0.1:50180; outside loopback\n"
    "                   only with --http-token-file or --http-insecure);\n"
    "                   --http off turns it off\n"
    "  --http-allow-host NAME,...\n"
    "                   Host names the console answers to besides localhost and\n"
    "                   addresses (a reverse proxy's); their http(s) origins may\n"
    "                   open the live stream\n"
    "  --http-token-file FILE\n"
    "                   ask for the token in FILE (mode 0600, first line): a bearer\n"
    "                   token for the API, a login page for the browser\n"
    "  --http-insecure  serve the console outside loopback without a token\n"
    "  --alarm-client-gone SECONDS\n"
    "                   the console raises an alarm for a named client gone for\n"
    "                   longer than SECONDS (1 to 86400, default 60)\n"
    "  --archive PATH   keep every telegram, connect and disconnect and the board of\n"
    "                   track positions in the SQLite database PATH, so that the\n"
    "                   history of a train and the board survive a restart (default\n"
    "                   $STATE_DIRECTORY/archive.sqlite under systemd, else\n"
    "                   velmaro/archive.sqlite in the user's data folder);\n"
    "                   --archive off keeps them in memory only\n"
    "  --archive-days N keep telegrams N days (default 30)\n"
    "  --archive-max-mb N\n"
    "                   prune the oldest telegrams once the archive holds N MB\n"
    "                   (default 2048)\n"
    "  --help           show this text\n"
    "  --version        show the version\n";

// Shared by the parser's option list and the comparisons in the walk, so the two cannot drift
// apart. takesValue spells the same names again, with their dashes, and has to be kept in step by
// hand.
const QString LogFileName = QStringLiteral("log-file");
const QString HttpName = QStringLiteral("http");
const QString AllowHostName = QStringLiteral("http-allow-host");
const QString TokenFileName = QStringLiteral("http-token-file");
const QString ClientGoneName = QStringLiteral("alarm-client-gone");
const QString ArchiveName = QStringLiteral("archive");
const QString ArchiveDaysName = QStringLiteral("archive-days");
const QString ArchiveMaxMbName = QStringLiteral("archive-max-mb");

// Compares the whole word, so "--http" is true and "--http=off" is false: there the value sits in
// the same word, and the next word stands for itself.
bool takesValue(const std::string& option)
{
    return option == "--log-file" || option == "--http" || option == "--archive" || option == "--archive-days"
           || option == "--archive-max-mb" || option == "--http-allow-host" || option == "--http-token-file"
           || option == "--alarm-client-gone";
}

// A whole number from `least` to `most`, digits only.
bool wholeNumber(const QString& text, std::uint64_t least, std::uint64_t most, std::uint64_t& out)
{
    // Twelve digits are at most 999999999999, far below the end of 64 bits, so the sum below
    // cannot wrap. Leading zeros count towards the length: "030" is 30, but thirteen characters
    // are refused whatever their value.
    if (text.isEmpty() || text.size() > 12)
        return false;
    std::uint64_t v = 0;
    for (const QChar c : text) {
        // Compared with the ASCII digits themselves, so a sign, a blank or a digit of another
        // script is refused.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // "365" grows as 3, 36, 365.
        v = v * 10 + static_cast<std::uint64_t>(c.unicode() - '0');
    }
    if (v < least || v > most)
        return false;
    // Written on success alone; a refused text leaves the caller's value as it was.
    out = v;
    return true;
}

// Starts from a new CommandLine, so options already applied before the error do not reach the
// caller.
CommandLine fail(std::string message)
{
    CommandLine c;
    c.action = CommandLine::Action::Fail;
    c.message = std::move(message);
    return c;
}

}  // namespace

CommandLine parseHubOptions(int argc, char** argv)
{
    // Single-dash words other than -h are Qt's (-platform offscreen, -style
    // fusion): the parser does not see them, unless one is the value of an
    // option. Latin-1 maps every byte to one character and back, so a path
    // comes back byte for byte whatever its encoding.
    QStringList arguments{QString::fromLatin1(argc > 0 ? argv[0] : "velmaro")};
    // One word of the command line that was not left to Qt. The value flag is needed because a
    // value may begin with a dash and would otherwise be taken for an option.
    struct Token {
        std::string text;  // as given
        bool value;        // the value of the option before it
    };
    std::vector<Token> tokens;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A word that is itself a value cannot claim the next one. In "--log-file --http off" the
        // path is "--http", and "off" is a plain word that the walk passes over;
        // QCommandLineParser reads it the same way.
        const bool value = !tokens.empty() && !tokens.back().value && takesValue(tokens.back().text);
        // Of "-platform offscreen" the first word is left out here, while "offscreen" stays as a
        // plain word and is passed over later. After "--log-file" a word such as "-x" is kept, as
        // the path.
        if (!value && a.size() > 1 && a[0] == '-' && a[1] != '-' && a != "-h")
            continue;
        // "--" ends no option list here: it is a wrong option like any other.
        if (!value && a == "--")
            return fail("unknown option --");
        // Both lists grow together, so the parser sees the same words in the same order as the
        // walk below; arguments has the program name in front in addition.
        tokens.push_back({a, value});
        arguments.push_back(QString::fromLatin1(argv[i]));
    }

    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption standby(QStringLiteral("standby"));
    const QCommandLineOption logFile(LogFileName, QString(), QStringLiteral("PATH"));
    const QCommandLineOption http(HttpName, QString(), QStringLiteral("ADDR:PORT"));
    const QCommandLineOption archive(ArchiveName, QString(), QStringLiteral("PATH"));
    const QCommandLineOption archiveDays(ArchiveDaysName, QString(), QStringLiteral("N"));
    const QCommandLineOption archiveMaxMb(ArchiveMaxMbName, QString(), QStringLiteral("N"));
    // Declared so that the parser does not count --platform as unknown. It has no value here, so
    // the word after it is a plain argument, and the walk does nothing for either.
    const QCommandLineOption platform(QStringLiteral("platform"));  // Qt's; its value reaches Qt
    const QCommandLineOption allowHost(AllowHostName, QString(), QStringLiteral("NAME,..."));
    const QCommandLineOption tokenFile(TokenFileName, QString(), QStringLiteral("FILE"));
    const QCommandLineOption insecure(QStringLiteral("http-insecure"));
    const QCommandLineOption clientGone(ClientGoneName, QString(), QStringLiteral("SECONDS"));
    parser.addOptions({help, version, headless, standby, logFile, http, archive, archiveDays, archiveMaxMb, allowHost,
                       tokenFile, insecure, clientGone, platform});
    // parse reports nothing and returns, where process would print its own message and end the
    // program on an error.
    parser.parse(arguments);  // what it finds wrong is told below, in order

    // The parser keeps the options' values but not their order; the options
    // take effect in the order given: the first --help or --version, or the
    // first wrong option or value, decides.
    CommandLine c;
    const QStringList unknown = parser.unknownOptionNames();
    // values gives an option's values in the order they were given, and the Seen counter beside
    // each list marks the next one to use. With "--archive-days 7 --archive a --archive-days 30"
    // the list is 7, 30: the first use takes 7, the second 30, and 30 stays.
    const QStringList logFiles = parser.values(logFile);
    const QStringList https = parser.values(http);
    const QStringList allowHosts = parser.values(allowHost);
    const QStringList tokenFiles = parser.values(tokenFile);
    qsizetype allowHostSeen = 0;
    qsizetype tokenFileSeen = 0;
    const QStringList clientGones = parser.values(clientGone);
    qsizetype clientGoneSeen = 0;
    const QStringList archives = parser.values(archive);
    const QStringList archiveDayss = parser.values(archiveDays);
    const QStringList archiveMaxMbs = parser.values(archiveMaxMb);
    qsizetype logFileSeen = 0;
    qsizetype httpSeen = 0;
    qsizetype archiveSeen = 0;
    qsizetype archiveDaysSeen = 0;
    qsizetype archiveMaxMbSeen = 0;
    for (const Token& t : tokens) {
        if (t.value || t.text.rfind("-", 0) != 0)
            continue;  // a value, or an argument for Qt
        const std::size_t assign = t.text.find('=');
        // Cuts off the two dashes and anything from '=' on: in "--http=off" the '=' is at index 6,
        // and the 4 characters from index 2 are "http". "-h" has one dash and is handled apart.
        const QString name =
            t.text == "-h"
                ? QStringLiteral("h")
                : QString::fromLatin1(t.text.substr(2, assign == std::string::npos ? std::string::npos : assign - 2));
        // Matters for options without a value: those with one get it from the parser's lists in
        // either spelling.
        const bool withValue = assign != std::string::npos;
        if (name == LogFileName) {
            // An option at the very end has no entry in the list; the empty string then leads to
            // the same message as "--log-file=".
            const QString value = logFileSeen < logFiles.size() ? logFiles[logFileSeen++] : QString();
            if (value.isEmpty())
                return fail("--log-file needs a path");
            c.options.logFile = value.toLatin1().toStdString();
        } else if (name == HttpName) {
            const QString value = httpSeen < https.size() ? https[httpSeen++] : QString();
            const auto option = console::parseHttpOption(value.toLatin1().toStdString());
            if (!option)
                return fail("--http needs ADDR:PORT or off");
            // Copied field by field, because the token file, the allowed hosts and the insecure
            // flag live in the same struct and may have been set by an earlier option.
            c.options.http.off = option->off;
            c.options.http.address = option->address;
            c.options.http.port = option->port;
        } else if (name == AllowHostName) {
            const QString value = allowHostSeen < allowHosts.size() ? allowHosts[allowHostSeen++] : QString();
            const auto names = console::parseHostList(value.toLatin1().toStdString());
            if (!names)
                return fail("--http-allow-host needs NAME,... (letters, digits, '-' and '.')");
            // Replaces the list, so a second --http-allow-host does not add to the first; several
            // names belong in one option, separated by commas.
            c.options.http.allowedHosts = *names;
        } else if (name == TokenFileName) {
            const QString value = tokenFileSeen < tokenFiles.size() ? tokenFiles[tokenFileSeen++] : QString();
            if (value.isEmpty())
                return fail("--http-token-file needs a path");
            c.options.http.tokenFile = value.toLatin1().toStdString();
        } else if (name == ClientGoneName) {
            const QString value = clientGoneSeen < clientGones.size() ? clientGones[clientGoneSeen++] : QString();
            std::uint64_t seconds = 0;
            // The limits stand here, in the message and in the help text; a change has to reach
            // all three. Both ends are allowed: 1 and 86400 pass, 0 and 86401 do not.
            if (!wholeNumber(value, 1, 86400, seconds))
                return fail("--alarm-client-gone needs SECONDS from 1 to 86400");
            c.options.http.clientGoneAlarmS = static_cast<std::int64_t>(seconds);
        } else if (name == ArchiveName) {
            const QString value = archiveSeen < archives.size() ? archives[archiveSeen++] : QString();
            if (value.isEmpty())
                return fail("--archive needs a path or off");
            // Both fields are set together, so the last --archive decides: off clears a path given
            // earlier, and a path after off turns the archive on again. A file that is really
            // named off can be given as "./off".
            c.options.archiveOff = value == QLatin1String("off");
            c.options.archive = c.options.archiveOff ? std::string() : value.toLatin1().toStdString();
        } else if (name == ArchiveDaysName) {
            const QString value = archiveDaysSeen < archiveDayss.size() ? archiveDayss[archiveDaysSeen++] : QString();
            std::uint64_t days = 0;
            // The upper limit also makes the cast to int below lossless.
            if (!wholeNumber(value, 1, 36'500, days))
                return fail("--archive-days needs a number of days from 1 to 36500");
            c.options.archiveDays = static_cast<int>(days);
        } else if (name == ArchiveMaxMbName) {
            const QString value =
                archiveMaxMbSeen < archiveMaxMbs.size() ? archiveMaxMbs[archiveMaxMbSeen++] : QString();
            // Goes straight into the option, which has the 64-bit type wholeNumber writes. The
            // shift gives 1073741824, the number in the message.
            if (!wholeNumber(value, 1, std::uint64_t{1} << 30, c.options.archiveMaxMb))
                return fail("--archive-max-mb needs a number of MB from 1 to 1073741824");
        } else if (withValue || unknown.contains(name)) {
            // The options with a value are dealt with above, so an '=' at this point belongs to an
            // unknown option or to a plain switch: "--headless=yes" is refused. The message
            // repeats the word as it was given.
            return fail("unknown option " + t.text);
        } else if (name == QLatin1String("h") || name == QLatin1String("help")) {
            // Returning at once leaves later words unread: "--help --bogus" shows the help, while
            // "--bogus --help" fails at the first word.
            c.action = CommandLine::Action::Help;
            return c;
        } else if (name == QLatin1String("version")) {
            c.action = CommandLine::Action::Version;
            return c;
        } else if (name == QLatin1String("headless")) {
            c.options.headless = true;
        } else if (name == QLatin1String("standby")) {
            c.options.standby = true;
        } else if (name == QLatin1String("http-insecure")) {
            c.options.http.insecure = true;
        }
    }
    // Reached without help, version or an error, so the action is still the one a new CommandLine
    // starts with.
    return c;
}

// Points to a literal that lives as long as the program; the caller must not free it.
const char* hubHelp() { return HelpText; }

// ZLV_VERSION has to be a macro that expands to a string literal, because the compiler joins it
// with the literals on either side.
std::string hubVersion() { return "velmaro " ZLV_VERSION "\n"; }

}  // namespace velmaro
