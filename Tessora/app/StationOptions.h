// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's command line. Read before any window or socket exists, so
// --help, --version and a wrong option need neither a display nor a network.
#include "Tessora/core/StationId.h"

#include <QStringList>

#include <string>

namespace tessora {

struct StationOptions {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    StationId id = defaultStationId();
    bool idGiven = false;
    std::string message;  // Fail: what is wrong, in UTF-8
};

// arguments[0] is the program name, as from argv.
StationOptions parseStationOptions(const QStringList& arguments);

// What --help and --version print, in UTF-8 and ending in a line end.
std::string stationHelp();
std::string stationVersion();

}  // namespace tessora
