// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/CommandLine.h"

#include "telegram/Telegram.h"
#include "zlv/core/Bridge.h"
#include "zlv/core/CommandTable.h"
#include "zlv/core/Output.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zlv {

namespace {

using table::CommandSpec;
using table::Opt;
using table::OptionEntry;
using table::OptionUse;
using table::Positionals;

// --- texts made from the description -------------------------------------------

bool digitsOnly(std::string_view s)
{
    // An empty text is refused here, so callers can hand an accepted one to std::stol or
    // std::stoll, which would throw on it. Those callers also cap the length, because digits alone
    // do not rule out an overflow.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The return by reference needs some row to fall back on: an Opt added without a table row would
// show up in usage and help under the first row's name.
const OptionEntry& optionSpec(Opt opt)
{
    for (const OptionEntry& o : table::options())
        if (o.opt == opt)
            return o;
    return table::options().front();  // every Opt has a row
}

// Names match exactly, in full and in the same case. Null means no such command, and each caller
// turns that into its own answer: an error, an empty list or false.
const CommandSpec* findCommand(std::string_view name)
{
    for (const CommandSpec& c : table::commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

// Gives "-x, --name VALUE" with the short form and the value left out where the row has none.
// optionLines measures this text to place the help column.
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
    // Both line starts are 11 characters long, so the command name stands in the same column for
    // each form. For "bridge" the start is 17 characters and wrapped options are indented by 18,
    // right behind the name and its blank.
    constexpr std::size_t Width = 79;
    std::string text;
    bool first = true;
    for (std::string_view form : c.forms) {
        std::string line = std::string(first ? "usage: zlv " : "       zlv ") + std::string(c.name);
        const std::string indent(line.size() + 1, ' ');
        if (!form.empty())
            line += ' ' + std::string(form);
        for (const OptionUse& use : c.options) {
            // These two stay out of the usage but still appear in the option list below it, since
            // optionLines does not skip them.
            if (use.opt == Opt::Help || use.opt == Opt::Version)
                continue;
            const OptionEntry& o = optionSpec(use.opt);
            // The blank after the name keeps "--nats URL" in a form from hiding "--nats-creds" or
            // the other way round: only the whole name followed by a value counts.
            if (form.find("--" + std::string(o.longName) + ' ') != std::string_view::npos)
                continue;  // required, the form names it already
            std::string word =
                "[" + (o.shortName != 0 ? std::string{'-', o.shortName} : "--" + std::string(o.longName));
            if (!o.valueName.empty())
                word += ' ' + std::string(o.valueName);
            word += ']';
            // The 1 is the blank in front of the word: a line of 70 characters still takes a word
            // of 8 (79 in all), but one of 9 starts a new line. The indent already ends where that
            // word begins, so no blank is added there.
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
    // The help starts at column 19 or further right: two blanks, the longest label and at least
    // two blanks. A label of 15 characters still fits into 19, one of 20 moves the whole column to
    // 24.
    std::size_t column = 19;
    for (const OptionUse& use : c.options)
        column = std::max(column, 2 + optionLabel(optionSpec(use.opt)).size() + 2);
    std::string text;
    for (const OptionUse& use : c.options) {
        const OptionEntry& o = optionSpec(use.opt);
        std::string line = "  " + optionLabel(o);
        // A command can word an option's help for itself; the table's general text is the
        // fallback.
        std::string_view help = use.help.empty() ? o.help : use.help;
        for (;;) {
            // On the first line this pads behind the label, and on later ones it makes the whole
            // indent, as the line was cleared. It cannot cut a label, because the column was
            // measured from all of them.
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

// Words filled into lines of at most `width` characters, each line after the
// first behind `indent`. A word is never split; an exit code stays with the
// word after it.
std::string fillWords(std::string_view words, std::string_view first, std::string_view indent, std::size_t width)
{
    // While `lineEmpty` is set the line holds nothing but its indent. That keeps a blank from
    // going in front of the first word, and lets a word longer than `width` take a line of its own
    // instead of wrapping again.
    std::string text, line(first);
    bool lineEmpty = first.empty();
    std::size_t at = 0;
    while (at < words.size()) {
        const std::size_t begin = words.find_first_not_of(' ', at);
        if (begin == std::string_view::npos)
            break;
        std::size_t end = words.find(' ', begin);
        // A number is joined with the next word into one unit: "0 sent, 1 no hub" is filled as "0
        // sent,", "1 no" and "hub", so a line never ends in a bare exit code with its text on the
        // next.
        if (end != std::string_view::npos && digitsOnly(words.substr(begin, end - begin)))
            end = words.find(' ', end + 1);
        if (end == std::string_view::npos)
            end = words.size();
        const std::string_view word = words.substr(begin, end - begin);
        if (!lineEmpty && line.size() + 1 + word.size() > width) {
            text += line + '\n';
            line = std::string(indent);
            lineEmpty = true;
        }
        if (!lineEmpty)
            line += ' ';
        line += word;
        lineEmpty = false;
        at = end;
    }
    // The last line is always still open here, so the result ends in a line end even when there
    // were no words.
    return text + line + '\n';
}

// "exit codes: 0 sent, 1 no hub found, ..." from the command's list.
std::string exitCodeLines(const CommandSpec& c)
{
    std::string words;
    for (const table::ExitUse& use : c.exits) {
        // The comma goes directly behind the text before it, so fillWords treats both as one word
        // and cannot start a line with a comma.
        if (!words.empty())
            words += ", ";
        words += std::to_string(static_cast<int>(use.code)) + ' ' + std::string(use.text);
    }
    if (!c.exitNote.empty())
        words += "; " + std::string(c.exitNote);
    // The indent of 12 is the length of "exit codes:" plus the blank fillWords puts after it, so
    // wrapped lines stand under the first code.
    return fillWords(words, "exit codes:", std::string(12, ' '), 76);
}

std::string helpText(const CommandSpec& c)
{
    // usageLines and optionLines end in a line end of their own, so the '\n' after each of them
    // makes an empty line between the sections.
    std::string text = usageLines(c) + '\n' + std::string(c.description) + '\n' + optionLines(c) + '\n';
    if (!c.notes.empty())
        text += std::string(c.notes) + '\n';
    return text + exitCodeLines(c);
}

std::string overviewText()
{
    std::string text(table::OverviewHead);
    for (const CommandSpec& c : table::commands()) {
        std::string line = "  " + std::string(c.name);
        // resize also shortens: after the two blanks there is room for a name of 10 characters,
        // and a longer one would lose its end and run into the summary.
        line.resize(12, ' ');
        text += line + std::string(c.summary) + '\n';
    }
    text += table::OverviewMiddle;
    for (const ExitCodeMeaning& e : table::exitCodes()) {
        std::string first = "  " + std::to_string(static_cast<int>(e.code));
        // Padding to 6 and the blank from fillWords put the meaning at column 7, which is also the
        // indent of its wrapped lines.
        first.resize(6, ' ');
        text += fillWords(e.meaning, first, std::string(7, ' '), 79);
    }
    return text + std::string(table::OverviewTail);
}

// --- values -----------------------------------------------------------------

// A plain decimal number ("2", "0.5"); no sign, no exponent, no blanks.
std::optional<double> plainNumber(std::string_view s)
{
    if (s.empty() || s == "." || std::count(s.begin(), s.end(), '.') > 1)
        return std::nullopt;
    // std::from_chars on its own would also take a minus sign, an exponent such as "1e3", "inf"
    // and "nan"; letting only digits and dots through keeps these out.
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must have been used up, and a number too large for a double comes back as an
    // error. std::from_chars ignores the locale, so the decimal sign is a dot everywhere.
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Seconds as milliseconds: more than 0, at most a day, at least 1 ms.
std::optional<int> secondsAsMs(std::string_view s)
{
    const auto value = plainNumber(s);
    // The range is checked before the conversion: a day is 86400000 ms, which fits an int, while
    // an unbounded number might not.
    if (!value || *value <= 0 || *value > 86400)
        return std::nullopt;
    // Very short times would round to nothing: "0.0004" is 0.4 ms and becomes 0, which is raised
    // to 1, so callers never get a zero. "1.5" gives 1500.
    return std::max(1, static_cast<int>(std::lround(*value * 1000)));
}

// Reads HOST, HOST:PORT, a bare IPv6 address, [HOST] and [HOST]:PORT. "[::1]:80" gives host "::1"
// and port 80, while "::1" has more than one colon and is all host. Without a port the field stays
// unset, so that each user can put in its own default.
std::optional<Target> parseTarget(std::string_view s)
{
    std::string_view host = s, port;
    if (s.starts_with('[')) {
        const auto close = s.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // The brackets are taken off here. "[]" leaves an empty host, which the check further down
        // refuses.
        host = s.substr(1, close - 1);
        const std::string_view rest = s.substr(close + 1);
        // Only a port may follow the bracket, so "[::1]80" is refused.
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (const auto colon = s.find(':');
               colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
        // One colon: HOST:PORT. More: a bare IPv6 address.
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
        // A colon with nothing behind it has to fail here: further down an empty port means that
        // none was given, and "host:" would pass with the default.
        if (port.empty())
            return std::nullopt;
    }
    // Just blanks and control characters are refused; whether the name exists is not looked at.
    // The cast matters where char is signed, as bytes from 128 up would otherwise be negative and
    // count as control characters.
    if (host.empty()
        || std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
        return std::nullopt;
    Target t;
    t.host = std::string(host);
    if (!port.empty()) {
        // Five digits are enough for 65535 and keep std::stol from overflowing. Leading zeros are
        // accepted within that length: "00080" is port 80.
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
    // The command name stays empty for errors found before a command is known, such as "missing
    // command" or an unknown name.
    ParseResult r;
    r.error = std::move(text);
    r.commandName = std::string(command);
    return r;
}

// Text to print is a successful parse, not an error. The version goes the same way, with its line
// in `helpText` and Command::Version to tell the two apart.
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
    // Points into the option table and stays null until a row matches that the command also
    // allows.
    const OptionEntry* entry = nullptr;
    // Unset means that no value was given, which differs from an empty one as in "--id=".
    std::optional<std::string> value;
    std::string shown;  // how errors name it: "--wait", "-c"
};

// Reads the option at args[i] (and its value, which may be args[i + 1]).
// Forms: --name, --name=value, --name value, -x, -xvalue, -x value.
std::optional<std::string> readOption(const CommandSpec& c, const std::vector<std::string>& args, std::size_t& i,
                                      FoundOption& found)
{
    // This reference stays on the option itself even after `i` has moved on to its value below.
    const std::string& arg = args[i];
    // An option that exists but belongs to other commands counts as unknown for this one.
    const auto allowed = [&c](const OptionEntry& o) {
        return std::any_of(c.options.begin(), c.options.end(), [&o](const OptionUse& u) { return u.opt == o.opt; });
    };
    if (arg.starts_with("--")) {
        std::string_view name = std::string_view(arg).substr(2);
        // Only the first '=' separates, so a value may hold more of them. "--id=" sets an empty
        // value, and the next argument is then not taken as the value.
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            found.value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        found.shown = "--" + std::string(name);
        for (const OptionEntry& o : table::options())
            if (o.longName == name && allowed(o))
                found.entry = &o;
        if (!found.entry)
            return "unknown option " + found.shown;
    } else {
        // The argument has at least two characters here, so arg[1] exists: parseCommand keeps a
        // lone "-" as a positional and does not call this for it.
        found.shown = arg.substr(0, 2);
        for (const OptionEntry& o : table::options())
            if (o.shortName != 0 && o.shortName == arg[1] && allowed(o))
                found.entry = &o;
        // What follows the letter is the value as it stands: "-c5" gives "5", but "-c=5" gives
        // "=5", unlike the long form. For a flag, anything behind the letter makes the whole
        // argument unknown.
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
    // Only the long form gets here, as in "--raw=1"; a short flag with something attached was
    // refused above.
    if (!takesValue && found.value)
        return found.shown + " takes no value";
    if (takesValue && !found.value) {
        if (i + 1 >= args.size())
            return found.shown + " needs a value";
        // The next argument is taken whatever it looks like, so "--id --raw" sets the name
        // "--raw". Moving `i`, which belongs to parseCommand's loop, keeps that argument from
        // being read again as an option or positional.
        found.value = args[++i];
    }
    return std::nullopt;
}

// Checks an option's value and stores it.
std::optional<std::string> applyOption(Invocation& inv, const FoundOption& found)
{
    // `inv.command` must be set before this runs, since --timeout and --http pick their field by
    // it. Each option overwrites its field, so when one is given twice the later value holds.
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
        // The length is tested before std::stol runs: nine digits fit a long even where it has 32
        // bits, and more could make it throw.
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
    case Opt::HttpTokenFile:
        // An empty name has to be refused, because an empty field stands for "not given" in the
        // later checks, such as the one that pairs certificate and key. The file itself is not
        // opened here.
        if (value.empty())
            return found.shown + " needs a file";
        (found.entry->opt == Opt::NatsCreds       ? inv.natsCreds
         : found.entry->opt == Opt::NatsUserFile  ? inv.natsUserFile
         : found.entry->opt == Opt::NatsTokenFile ? inv.natsTokenFile
         : found.entry->opt == Opt::NatsTlsCa     ? inv.natsTlsCa
         : found.entry->opt == Opt::NatsTlsCert   ? inv.natsTlsCert
         : found.entry->opt == Opt::NatsTlsKey    ? inv.natsTlsKey
         : found.entry->opt == Opt::HttpTokenFile ? inv.httpTokenFile
                                                  : inv.stateFile) = value;
        break;
    case Opt::JetStream:
        inv.jetStream = true;
        break;
    case Opt::Stream:
        // A stream name follows the same character rule as a site, so the check is shared; its
        // message is replaced by one that names --stream.
        if (bridge::siteError(value))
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
        // The upper limits are 315360000 seconds (ten years of 365 days), 5 replicas and 2^50
        // bytes. The last has 16 digits, which is why the length test below allows 16; that test
        // comes first so that std::stoll cannot overflow. An option added to these cases needs its
        // own branch here and in the assignment, or it is treated as --max-bytes.
        const long long most = found.entry->opt == Opt::MaxAge     ? 10LL * 365 * 86400
                               : found.entry->opt == Opt::Replicas ? 5
                                                                   : 1LL << 50;
        if (!digitsOnly(value) || value.size() > 16 || std::stoll(value) < 1 || std::stoll(value) > most)
            return found.shown + " needs a whole number from 1 to " + std::to_string(most) + ", not '" + value + "'";
        (found.entry->opt == Opt::MaxAge     ? inv.maxAgeSeconds
         : found.entry->opt == Opt::Replicas ? inv.replicas
                                             : inv.maxBytes) = std::stoll(value);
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
        // --timeout has two meanings: for listen it ends the whole run, for the other commands it
        // limits the wait for an answer.
        if (found.entry->opt == Opt::Wait)
            inv.searchMs = *ms;
        else if (found.entry->opt == Opt::Interval)
            inv.intervalMs = *ms;
        else if (inv.command == Command::Listen)
            inv.endAfterMs = *ms;
        else
            inv.answerWaitMs = *ms;
        break;
    }
    case Opt::Typ:
    case Opt::Address:
    case Opt::Train: {
        // The three filters share one path: each has its own parser, but all give either the
        // values or an error text that is passed on unchanged.
        FilterValues v = found.entry->opt == Opt::Typ       ? typValues(value)
                         : found.entry->opt == Opt::Address ? adresseValues(value)
                                                            : zugNrValues(value);
        if (!v.error.empty())
            return v.error;
        (found.entry->opt == Opt::Typ       ? inv.filter.Typ
         : found.entry->opt == Opt::Address ? inv.filter.Adresse
                                            : inv.filter.ZugNr) = std::move(v.values);
        break;
    }
    case Opt::Json:
        inv.json = true;
        break;
    case Opt::Watch:
        inv.watch = true;
        break;
    case Opt::Since:
        // Stored as typed, with no check of its form here.
        inv.since = value;
        break;
    case Opt::Http: {
        auto target = parseTarget(value);
        if (!target)
            return "--http needs HOST:PORT, not '" + value + "'";
        // The console port is filled in at once, so both fields below hold a complete address,
        // unlike `inv.target`, whose port stays open until targetPort.
        const Target t{target->host, target->port.value_or(DefaultConsolePort)};
        // For the bridge this goes to a field of its own, the one --http-token-file is checked
        // against in parseCommand.
        if (inv.command == Command::Bridge)
            inv.reportTo = t;
        else
            inv.http = t;
        break;
    }
    case Opt::Rate: {
        const auto number = plainNumber(value);
        if (!number || *number < MinRate || *number > MaxRate)
            return "--rate needs telegrams a second: from 0.001 to 1000000, not '" + value + "'";
        inv.rate = *number;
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
        // HOST TYP ZUGNR ADRESSE is the longest form.
        most = 4;
        break;
    case Positionals::HostAndFile:
        // FILE alone or HOST FILE; a single argument is therefore the file, never the host.
        fewest = withoutHost = 1;
        most = 2;
        break;
    case Positionals::Train:
        // This command takes no HOST on its line, so it leaves before the host handling. Its
        // target can still come from ZLV_HOST in parseCommand.
        if (pos.size() != 1)
            return std::string(pos.empty() ? "missing ZUGNR" : "too many arguments");
        if (auto error = bridge::trainError(pos[0]))
            return *error;
        inv.train = pos[0];
        return std::nullopt;
    }
    if (pos.size() < fewest)
        return std::string(c.positionals == Positionals::HostAndFile ? "missing FILE" : "missing arguments");
    if (pos.size() > most)
        return std::string("too many arguments");
    if (c.positionals == Positionals::Send) {
        // pos.back() is valid because an empty list failed the `fewest` test above. "-" counts
        // only in last place: alone it reads standard input for the default target, after one
        // argument that one is the host.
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
    // One more than the command needs means that the first is HOST. For send, four arguments
    // exceed the three fields, so pos[0] is the host; with three there is none. Erasing it lets
    // the code below count from 0 in both cases.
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

// Options that make no sense together, or with the positionals given.
std::optional<std::string> combinationError(const Invocation& inv)
{
    // This needs the finished invocation: options may come in any order, and `fromStdin` is known
    // only once the positionals are assigned.
    if (inv.command == Command::Listen && inv.raw && (inv.filter.any() || inv.json))
        return std::string("--raw shows the bytes as they come; --typ, --address, --train and --json need telegrams");
    if (inv.command == Command::Send && inv.fromStdin && inv.count)
        return std::string("--count repeats one telegram; with - every line is sent once");
    return std::nullopt;
}

// Works from left to right and stops at the first error or at a request for help or the version.
// Help therefore wins over mistakes after it and over missing arguments, but not over a bad option
// before it. The checks on the whole invocation come after the loop.
ParseResult parseCommand(const CommandSpec& c, const std::vector<std::string>& args, const Environment& env)
{
    Invocation inv;
    inv.command = c.command;
    std::vector<std::string> positionals;
    bool onlyPositionals = false;
    // args[0] is the command name. readOption may move `i` one further when a value stands in the
    // next argument.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" is a positional as it stands for standard input, and an empty argument is one too.
        // After "--" even texts that start with '-' are.
        if (onlyPositionals || arg == "-" || !arg.starts_with('-')) {
            positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositionals = true;
            continue;
        }
        // A new one for each option, so that no value or table row is left over from the one
        // before.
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
    // A host on the command line wins over ZLV_HOST, and an empty variable counts as unset.
    // Commands without positionals do not look at it, so a bad value there cannot make them fail.
    if (!inv.target && c.positionals != Positionals::None && env.zlvHost && !env.zlvHost->empty()) {
        inv.target = parseTarget(*env.zlvHost);
        if (!inv.target)
            return failure("bad HOST[:PORT] '" + *env.zlvHost + "' in ZLV_HOST", c.name);
    }
    if (auto error = combinationError(inv))
        return failure(std::move(*error), c.name);
    // Without --nats, history asks the hub's console; --since is for that one.
    if (inv.command == Command::History && !inv.natsUrls.empty() && !inv.since.empty())
        return failure("--since reads the hub's console; not with --nats", c.name);
    if (inv.command == Command::Bridge) {
        if (inv.natsUrls.empty())
            return failure("missing --nats", c.name);
        if (inv.site.empty())
            return failure("missing --site", c.name);
        // Unequal means that exactly one of the two was given; both or neither is fine.
        if (inv.natsTlsCert.empty() != inv.natsTlsKey.empty())
            return failure("--nats-tls-cert and --nats-tls-key go together", c.name);
        if (!inv.natsUserFile.empty() && !inv.natsTokenFile.empty())
            return failure("--nats-user-file or --nats-token-file, not both", c.name);
        if (!inv.httpTokenFile.empty() && !inv.reportTo)
            return failure("--http-token-file goes with --http", c.name);
    }
    // Nothing is changed in silence: a field a station would clean is refused.
    if (inv.command == Command::Send && !inv.fromStdin && !inv.lenient) {
        // Fields from standard input are not known yet at this point, so only those given as
        // arguments are checked.
        if (auto error = stationFieldsError(inv.Typ, inv.ZugNr, inv.Adresse))
            return failure(*error + " (--lenient fits and cleans it as a station does)", c.name);
    }
    return ParseResult{std::move(inv), {}, std::string(c.name)};
}

}  // namespace

std::string_view overview()
{
    // Built at the first call and kept until the program ends, so the returned view stays valid.
    static const std::string text = overviewText();
    return text;
}

std::uint16_t targetPort(const Invocation& inv)
{
    // A port given with the host wins; otherwise the telegram format decides. Ask only after
    // parsing is complete, since --old may stand behind HOST.
    if (inv.target && inv.target->port)
        return *inv.target->port;
    return inv.format == telegram::Format::Old ? telegram::PortAltNr : telegram::PortNeuNr;
}

ParseResult parseCommandLine(const std::vector<std::string>& args, const Environment& env)
{
    // `args` starts with the command, without the program's own name.
    if (args.empty())
        return failure("missing command");
    const std::string& first = args[0];
    // This covers the options in place of a command; behind a command, parseCommand handles them.
    // Further arguments are not looked at.
    if (first == "--help" || first == "-h")
        return help(std::string(overview()));
    if (first == "--version")
        return version();
    if (first == "help") {
        if (args.size() == 1)
            return help(std::string(overview()));
        // Exactly one name may follow, so a stray word gives an error instead of being ignored.
        if (args.size() > 2)
            return failure("help takes one command name");
        if (const CommandSpec* c = findCommand(args[1]))
            return help(helpText(*c));
        return failure("unknown command '" + args[1] + "'");
    }
    const CommandSpec* c = findCommand(first);
    if (!c)
        return failure("unknown command '" + first + "'");
    return parseCommand(*c, args, env);
}

std::vector<std::string> commandNames()
{
    std::vector<std::string> names;
    for (const CommandSpec& c : table::commands())
        names.emplace_back(c.name);
    return names;
}

std::vector<OptionSpelling> optionSpellings(std::string_view command)
{
    // An unknown command gives an empty list, not an error. Each option gives one entry for its
    // long name and a second if it has a short one, both telling whether a value follows.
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
    // The null check comes first, so an unknown name gives false.
    const CommandSpec* c = findCommand(command);
    return c && c->positionals == Positionals::HostAndFile;
}

std::span<const ExitCodeMeaning> exitCodeMeanings() { return table::exitCodes(); }

std::vector<OptionDoc> optionDocs()
{
    // Turns the tables round: from the options each command lists to the commands that take each
    // option. A row that no command uses still gets an entry, with an empty list.
    std::vector<OptionDoc> docs;
    for (const OptionEntry& o : table::options()) {
        OptionDoc d{std::string(o.longName), o.shortName, std::string(o.valueName), {}};
        for (const CommandSpec& c : table::commands())
            if (std::any_of(c.options.begin(), c.options.end(), [&o](const OptionUse& u) { return u.opt == o.opt; }))
                d.commands.emplace_back(c.name);
        docs.push_back(std::move(d));
    }
    return docs;
}

}  // namespace zlv
