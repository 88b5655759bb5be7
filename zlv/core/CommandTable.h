// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The description of zlv's command line: every command, every option, their
// help texts and the exit codes each command uses (CommandTable.cpp). The
// parser and the help texts are made from it; the bash completion and the
// manual page are checked against it by the unit tests. Pure: no Qt, no I/O.
#include "zlv/core/CommandLine.h"

#include <initializer_list>
#include <span>
#include <string_view>

namespace zlv::table {

enum class Opt {
    Help,
    Version,
    Wait,
    Old,
    Id,
    Raw,
    Once,
    Count,
    Quiet,
    Interval,
    Timeout,
    Speed,
    Lenient,
    Nats,
    Site,
    Prefix,
    Typ,
    Address,
    Train,
    Json,
    Http,
    Rate,
    NatsCreds,
    NatsUserFile,
    NatsTokenFile,
    NatsTlsCa,
    NatsTlsCert,
    NatsTlsKey,
    JetStream,
    Stream,
    Subjects,
    MaxAge,
    MaxBytes,
    Replicas,
    StateFile,
    HttpTokenFile,
    Watch,
    Since,
};

struct OptionEntry {
    Opt opt;
    std::string_view longName;
    char shortName;              // 0: none
    std::string_view valueName;  // empty: a flag
    std::string_view help;       // lines separated by '\n'; a command may say it its own way
};

struct OptionUse {
    Opt opt;
    std::string_view help = {};  // empty: the option's own text
};

enum class Positionals { None, OptionalHost, Send, HostAndFile, Train };

// One exit code a command ends with, in that command's words.
struct ExitUse {
    ExitCode code;
    std::string_view text;
};

struct CommandSpec {
    std::string_view name;
    Command command;
    std::string_view summary;                       // its line in the overview
    std::initializer_list<std::string_view> forms;  // what follows "zlv NAME" in the usage lines
    std::string_view description;
    std::initializer_list<OptionUse> options;
    Positionals positionals;
    std::string_view notes;                // a paragraph after the options, or empty
    std::initializer_list<ExitUse> exits;  // the "exit codes:" paragraph, in this order
    std::string_view exitNote;             // ends that paragraph after a ';', or empty
};

std::span<const OptionEntry> options();
std::span<const CommandSpec> commands();
// The exit codes of every command and what each means, in order.
std::span<const ExitCodeMeaning> exitCodes();

// The overview's text before the list of commands, and between that list
// and the exit codes.
extern const std::string_view OverviewHead;
extern const std::string_view OverviewMiddle;
// After the exit codes.
extern const std::string_view OverviewTail;

}  // namespace zlv::table
