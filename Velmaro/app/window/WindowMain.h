#pragma once
// Entry of the hub's window mode: runs the window until it is closed.
// Returns the process exit code.
#include <string>

// `logFile`: where the protocol log is appended as well; empty for none.
int runWindow(int& argc, char** argv, const std::string& logFile);
