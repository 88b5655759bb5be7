// SPDX-License-Identifier: GPL-3.0-or-later
// velmaro: the ZLV bus hub, with its window or headless.
#include "Velmaro/app/Headless.h"
#include "Velmaro/app/HubOptions.h"
#include "Velmaro/app/window/WindowMain.h"

#include <cstdio>

// The parsed command line decides the exit code: help and version print to stdout and return 0, a
// refused command line prints its message and the help to stderr and returns 2, and otherwise the
// code of the hub itself is returned.
int main(int argc, char** argv)
{
    const velmaro::CommandLine line = velmaro::parseHubOptions(argc, argv);
    switch (line.action) {
    case velmaro::CommandLine::Action::Help:
        std::fputs(velmaro::hubHelp(), stdout);
        return 0;
    case velmaro::CommandLine::Action::Version:
        std::fputs(velmaro::hubVersion().c_str(), stdout);
        return 0;
    case velmaro::CommandLine::Action::Fail:
        std::fprintf(stderr, "velmaro: %s\n%s", line.message.c_str(), velmaro::hubHelp());
        return 2;
    case velmaro::CommandLine::Action::Run:
        break;
    }
    // The hub gets argc and argv again beside the parsed options.
    if (line.options.headless)
        return velmaro::runHeadless(argc, argv, line.options);
    return velmaro::runWindow(argc, argv, line.options);
}
