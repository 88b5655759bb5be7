// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `velmaro --headless`: the hub without a window. The protocol log goes to
// standard output (and to a log file when one is given), start-up failures
// and watch results to standard error.
#include "Velmaro/app/HubOptions.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmaro {

// Runs until SIGINT or SIGTERM; returns the process exit code: 0, or 1 when
// a socket could not be had at start-up.
int runHeadless(int& argc, char** argv, const HubOptions& options);

// The line on standard error for a watch result: "watch: " + the number of
// replies + the addresses listed, and "(N more)" for replies not listed.
std::string watchLine(const std::vector<std::string>& listed, std::size_t replies);

}  // namespace velmaro
