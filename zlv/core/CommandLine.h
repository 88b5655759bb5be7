// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of `zlv`: the parser and the texts made from the one
// description of its commands, options and exit codes (CommandTable.cpp).
// Pure: no Qt, no I/O.
#include "telegram/Framer.h"
#include "zlv/core/Filter.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zlv {

// Exit codes of every subcommand; what each means is in exitCodeMeanings().
enum ExitCode : int {
    ExitOk = 0,
    ExitNotFound = 1,      // no hub answered the search, no PONG came back, listen -W ended before -c N
    ExitUsage = 2,         // bad command line
    ExitNoConnection = 3,  // connection refused, timed out, host unknown, lost while sending; no query sent;
                           // the hub's console unreachable or no usable answer
    ExitFile = 4,       // record file or standard input cannot be opened, written or read; send - lines the hub drops
    ExitInternal = 70,  // a failure that should not happen (out of memory)
    ExitInterrupted = 130,  // SIGINT/SIGTERM while sending, or before ping connected
};

enum class Command {
    Help,
    Version,
    Discover,
    Listen,
    Send,
    Ping,
    Record,
    Replay,
    Bridge,
    Status,
    Clients,
    History,
    Board
};

// Where the hub's console answers when --http is not given.
inline constexpr std::string_view DefaultConsoleHost = "127.0.0.1";
inline constexpr std::uint16_t DefaultConsolePort = 50180;

struct Target {
    std::string host;
    std::optional<std::uint16_t> port;  // the format's port when not given
    bool operator==(const Target&) const = default;
};

struct Invocation {
    Command command = Command::Help;
    std::string helpText;  // Command::Help and Command::Version: the text for standard output

    std::optional<Target> target;  // none: find the hub by discovery
    telegram::Format format = telegram::Format::New;
    std::optional<std::string> id;  // --id: the value behind "ID:"
    int searchMs = 2000;            // --wait: how long to search for hubs
    bool quiet = false;             // --quiet: no status lines on stderr

    // listen, record
    bool raw = false;               // --raw (send: lines the hub drops are sent too)
    bool once = false;              // --once: no reconnect
    std::optional<long> count;      // -c: stop after so many telegrams (ping: answers; send: copies)
    TelegramFilter filter;          // listen --typ, --address, --train
    bool json = false;              // listen, status, clients: --json
    std::optional<int> endAfterMs;  // listen -W: end after so long

    // send
    bool fromStdin = false;  // "-": lines from standard input
    std::string Typ, ZugNr, Adresse;
    bool lenient = false;        // --lenient: fit and clean as a station does instead of refusing
    std::optional<double> rate;  // --rate: telegrams (lines) per second

    // ping
    int intervalMs = 1000;    // -i
    int answerWaitMs = 2000;  // -W: wait for answers after the last PING

    // record, replay
    std::string file;    // "-" is standard output (record) or input (replay)
    double speed = 1.0;  // --speed

    // bridge
    std::vector<std::string> natsUrls;  // --nats, "nats://" added where missing
    std::string site;                   // --site
    std::string prefix = "zlv";         // --prefix
    std::string natsCreds, natsUserFile, natsTokenFile, natsTlsCa, natsTlsCert, natsTlsKey;  // files
    bool jetStream = false;                                                                  // --jetstream
    std::string stream = "ZLV";                                                              // --stream
    std::string streamSubjects;           // --subjects; empty: PREFIX.>
    long long maxAgeSeconds = 7 * 86400;  // --max-age
    long long maxBytes = 1LL << 30;       // --max-bytes
    long long replicas = 1;               // --replicas
    std::string stateFile;                // --state-file
    std::string train;                    // history: ZUGNR
    std::string since;                    // history: --since TIME, as given
    bool watch = false;                   // board: --watch

    // status, clients
    Target http{std::string(DefaultConsoleHost), DefaultConsolePort};  // --http
    // bridge: where it reports its drops (its --http), and the console's login
    std::optional<Target> reportTo;
    std::string httpTokenFile;  // --http-token-file

    bool operator==(const Invocation&) const = default;
};

// What the parser reads from the environment.
struct Environment {
    std::optional<std::string> zlvHost;  // ZLV_HOST: HOST[:PORT] for commands given none
};

// Either an invocation or a message for stderr (exit code ExitUsage).
struct ParseResult {
    std::optional<Invocation> invocation;
    std::string error;
    std::string commandName;  // for "try zlv NAME --help"; empty before the subcommand
};

// `args` without the program name.
ParseResult parseCommandLine(const std::vector<std::string>& args, const Environment& env = {});

// The port to connect to: the one given, else 50100 (new format) or 50099 (old).
std::uint16_t targetPort(const Invocation& invocation);

// Overview shown by `zlv --help` and `zlv help`.
std::string_view overview();

// The bounds of --speed: a recorded second takes at least 1 ms and at most 1000 s.
inline constexpr double MinSpeed = 0.001;
inline constexpr double MaxSpeed = 1000;
// The bounds of send --rate, telegrams per second.
inline constexpr double MinRate = 0.001;
inline constexpr double MaxRate = 1'000'000;

struct ExitCodeMeaning {
    ExitCode code;
    std::string_view meaning;
};
// Every exit code with what it means, as the overview and the manual page list them.
std::span<const ExitCodeMeaning> exitCodeMeanings();

// What a shell completes, read from the same description the parser uses.
std::vector<std::string> commandNames();  // discover, listen, ... as the overview lists them
struct OptionSpelling {
    std::string spelling;  // "-c", "--count"
    bool takesValue = false;
};
// Every spelling of the options `command` takes; nothing for an unknown command.
std::vector<OptionSpelling> optionSpellings(std::string_view command);
// Whether a positional argument of `command` names a file.
bool takesFile(std::string_view command);

// One option as a manual page lists it: its spellings, its value, and the
// commands that take it.
struct OptionDoc {
    std::string longName;   // "count"
    char shortName = 0;     // 'c', or 0
    std::string valueName;  // "N", or empty for a flag
    std::vector<std::string> commands;
};
std::vector<OptionDoc> optionDocs();

}  // namespace zlv
