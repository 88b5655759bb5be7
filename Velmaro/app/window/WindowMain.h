// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Entry of the hub's window mode: runs the window until it is closed.
// Returns the process exit code.
#include "Velmaro/app/HubOptions.h"

namespace velmaro {

int runWindow(int& argc, char** argv, const HubOptions& options);

}  // namespace velmaro
