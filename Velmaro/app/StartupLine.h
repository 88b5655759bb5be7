// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The line the hub writes on standard error once it serves: what an operator
// reading the journal or a terminal needs to reach it.
//   velmaro 1.0.0: old format tcp 0.0.0.0:50099, new format tcp 0.0.0.0:50100,
//   discovery udp 0.0.0.0:57111, console http://127.0.0.1:50180/, role active
// (one line). The console reads "console off" when there is none; the
// archive's path follows the console when there is an archive.
#include <string>

namespace velmaro {

struct StartupFacts {
    std::string version;
    std::string oldFormat;  // ADDR:PORT of each listener
    std::string newFormat;
    std::string discovery;
    std::string consoleUrl;   // empty: no console
    std::string archivePath;  // empty: no archive
    std::string role;         // "active" or "standby"
};

// The line with its "\n".
std::string startupLine(const StartupFacts& facts);

}  // namespace velmaro
