#pragma once
// Entry of the hub's window mode: runs the window until it is closed.
// Returns the process exit code.
#include <string>

// `logFile`: where the protocol log is appended as well; empty for none.
// `standby`: the hub runs as a hot spare (--standby).
int runWindow(int& argc, char** argv, const std::string& logFile, bool standby = false);
