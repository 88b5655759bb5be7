#pragma once
// Entry of the hub's window mode: runs the window until it is closed.
// Returns the process exit code.
#include "Velmaro/app/console/Console.h"

#include <string>

// `logFile`: where the protocol log is appended as well; empty for none.
// `http`: where the web console listens.
// `standby`: the hub runs as a hot spare (--standby).
int runWindow(int& argc, char** argv, const std::string& logFile, const velmaro::console::HttpOption& http,
              bool standby = false);
