#pragma once
// The command line of `zlv`: subcommands, their options, their help texts and
// the exit codes, all from one description (CommandLine.cpp). Pure: no Qt, no I/O.
#include "telegram/Framer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlv {

// Exit codes of every subcommand.
enum ExitCode : int {
    ExitOk = 0,
    ExitNotFound = 1,       // no hub answered the search, no PONG came back
    ExitUsage = 2,          // bad command line
    ExitNoConnection = 3,   // connection refused, timed out, host unknown, lost while sending; no query sent
    ExitFile = 4,           // record file or standard input cannot be opened, written or read
    ExitInternal = 70,      // a failure that should not happen (out of memory)
    ExitInterrupted = 130,  // SIGINT/SIGTERM while sending, or before ping connected
};

enum class Command { Help, Version, Discover, Listen, Send, Ping, Record, Replay, Bridge, History };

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
    bool raw = false;            // --raw
    bool once = false;           // --once: no reconnect
    std::optional<long> count;   // -c: stop after so many telegrams (ping: answers)

    // send
    bool fromStdin = false;  // "-": lines from standard input
    std::string Typ, ZugNr, Adresse;  // history: ZugNr, the train
    bool lenient = false;  // --lenient: fit and clean as a station does instead of refusing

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
    bool jetStream = false;                   // --jetstream
    std::string stream = "ZLV";               // --stream
    std::string streamSubjects;               // --subjects; empty: PREFIX.>
    long long maxAgeSeconds = 7 * 86400;      // --max-age
    long long maxBytes = 1LL << 30;           // --max-bytes
    long long replicas = 1;                   // --replicas
    std::string stateFile;                    // --state-file

    bool operator==(const Invocation&) const = default;
};

// Either an invocation or a message for stderr (exit code ExitUsage).
struct ParseResult {
    std::optional<Invocation> invocation;
    std::string error;
    std::string commandName;  // for "try zlv NAME --help"; empty before the subcommand
};

// `args` without the program name.
ParseResult parseCommandLine(const std::vector<std::string>& args);

// The port to connect to: the one given, else 50100 (new format) or 50099 (old).
std::uint16_t targetPort(const Invocation& invocation);

// Overview shown by `zlv --help` and `zlv help`.
std::string_view overview();

// The bounds of --speed: a recorded second takes at least 1 ms and at most 1000 s.
inline constexpr double MinSpeed = 0.001;
inline constexpr double MaxSpeed = 1000;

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

}  // namespace zlv
