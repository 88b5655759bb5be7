#pragma once
// The command line of `zlv`: subcommands, their options, their help texts and
// the exit codes. Pure: no Qt, no I/O.
#include "telegram/Framer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zlv {

// Exit codes of every subcommand.
enum Exit : int {
    ExitOk = 0,
    ExitNichts = 1,      // no hub answered the search, no PONG came back
    ExitAufruf = 2,      // bad command line
    ExitVerbindung = 3,  // connection refused, timed out, host unknown, lost while sending; no query sent
    ExitDatei = 4,       // record file or standard input cannot be opened, written or read
    ExitIntern = 70,     // a failure that should not happen (out of memory)
    ExitUnterbrochen = 130,  // SIGINT/SIGTERM while sending, or before ping connected
};

enum class Befehl { Hilfe, Discover, Listen, Send, Ping, Record, Replay };

struct Ziel {
    std::string host;
    std::optional<std::uint16_t> port;  // the format's port when not given
    bool operator==(const Ziel&) const = default;
};

struct Aufruf {
    Befehl befehl = Befehl::Hilfe;
    std::string hilfe;  // Befehl::Hilfe: the text for standard output

    std::optional<Ziel> ziel;  // none: find the hub by discovery
    telegram::Format format = telegram::Format::Neu;
    std::optional<std::string> kennung;  // --id: the value behind "ID:"
    int suchMs = 2000;                   // --wait: how long to search for hubs
    bool leise = false;                  // --quiet: no status lines on stderr

    // listen, record
    bool roh = false;                   // --raw
    bool einmal = false;                // --once: no reconnect
    std::optional<long> anzahl;         // -c: stop after so many telegrams (ping: answers)

    // send
    bool ausEingabe = false;            // "-": lines from standard input
    std::string typ, zugNr, adresse;

    // ping
    int intervallMs = 1000;             // -i
    int nachlaufMs = 2000;              // -W: wait for answers after the last PING

    // record, replay
    std::string datei;                  // "-" is standard output (record) or input (replay)
    double tempo = 1.0;                 // --speed

    bool operator==(const Aufruf&) const = default;
};

// Either a call or a message for stderr (exit code ExitAufruf).
struct Ergebnis {
    std::optional<Aufruf> aufruf;
    std::string fehler;
    std::string befehlName;  // for "try zlv NAME --help"; empty before the subcommand
};

// `args` without the program name.
Ergebnis Parse(const std::vector<std::string>& args);

// The port to connect to: the one given, else 50100 (new format) or 50099 (old).
std::uint16_t ZielPort(const Aufruf& a);

// Overview shown by `zlv --help` and on a bad call without subcommand.
std::string_view Uebersicht();

}  // namespace zlv
