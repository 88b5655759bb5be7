// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into zlv by the integration tests: opening any socket ends the
// process with 99, so a run that exits otherwise opened none.
#include <unistd.h>

extern "C" int socket(int, int, int) { _exit(99); }

extern "C" int socketpair(int, int, int, int*) { _exit(99); }
