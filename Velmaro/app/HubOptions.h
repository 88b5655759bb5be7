// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What `velmaro` is asked to do, from its command line. Read before any window
// or socket exists, so --help, --version and a wrong option need neither a
// display nor a network.
#include "Velmaro/app/console/Console.h"

#include <cstdint>
#include <string>

namespace velmaro {

// How the hub runs. A new option is a member here, read in parseHubOptions.
struct HubOptions {
    bool headless = false;     // --headless: no window; the protocol log goes to standard output
    bool standby = false;      // --standby: a hot spare
    std::string logFile;       // --log-file PATH; empty: none
    console::HttpOption http;  // --http ADDR:PORT|off: the web console
    // --archive PATH|off: the board's archive; empty: the default place.
    std::string archive;
    bool archiveOff = false;
    int archiveDays = 30;               // --archive-days N
    std::uint64_t archiveMaxMb = 2048;  // --archive-max-mb N
};

struct CommandLine {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    HubOptions options;
    std::string message;  // Fail: what is wrong, without the program's name
};

// argv as main gets it. Qt's own options (-platform, --platform, -style...) are left to Qt.
CommandLine parseHubOptions(int argc, char** argv);

// What --help and --version print, ending in a line end.
const char* hubHelp();
std::string hubVersion();

}  // namespace velmaro
