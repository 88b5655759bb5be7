#pragma once
// `velmaro --headless`: the hub without a window. The protocol log goes to
// standard output, start-up failures and watch results to standard error.

namespace velmaro {

// Runs until SIGINT or SIGTERM; returns the process exit code.
int laufeOhneFenster(int& argc, char** argv);

}  // namespace velmaro
