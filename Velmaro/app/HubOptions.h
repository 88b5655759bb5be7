#pragma once
// What `velmaro` is asked to do, from its command line.
#include "Velmaro/app/console/Console.h"

#include <string>

namespace velmaro {

// How the hub runs. A new option is a member here, read in main.cpp.
struct HubOptions {
    bool headless = false;     // --headless: no window; the protocol log goes to standard output
    bool standby = false;      // --standby: a hot spare
    std::string logFile;       // --log-file PATH; empty: none
    console::HttpOption http;  // --http ADDR:PORT|off: the web console
};

}  // namespace velmaro
