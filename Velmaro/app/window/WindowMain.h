#pragma once
// Entry of the hub's window mode: runs the window until it is closed.
// Returns the process exit code.
int runWindow(int& argc, char** argv);
