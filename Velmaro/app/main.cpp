// velmaro: the ZLV bus hub, with its window or headless.
#include "Velmaro/app/Headless.h"
#include "Velmaro/app/HubOptions.h"
#include "Velmaro/app/window/WindowMain.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

const char* const HelpText =
    "Usage: velmaro [--headless] [--standby] [--log-file PATH] [--http ADDR:PORT|off] [Qt options]\n"
    "       velmaro --help | --version\n"
    "\n"
    "The ZLV bus hub: carries telegrams between old-format clients (TCP 50099)\n"
    "and new-format clients (TCP 50100), answers discovery queries on UDP 57111\n"
    "and watches the network for a second hub.\n"
    "\n"
    "  (no option)      open the hub's window with the client list and the protocol log\n"
    "  --headless       run without a window: the protocol log goes to standard output,\n"
    "                   start-up failures and watch results (\"watch: N addresses\") to\n"
    "                   standard error; SIGINT or SIGTERM end it; exit status 1 when a\n"
    "                   port cannot be had at start-up\n"
    "  --standby        run as a hot spare: answer no discovery query while another hub\n"
    "                   answers; take over when none has answered for two watch cycles\n"
    "                   (4 s); of two spares answering at once the one with the higher\n"
    "                   IPv4 address steps back. Headless, \"role: active\" and\n"
    "                   \"role: standby\" lines on standard error at start and on each\n"
    "                   change; the window shows the role in the server box\n"
    "  --log-file PATH  append the protocol log to PATH as well, each line after its\n"
    "                   local time (ISO 8601 with milliseconds and UTC offset);\n"
    "                   SIGHUP opens the file again (log rotation)\n"
    "  --http ADDR:PORT serve the status API, the metrics and the web console at\n"
    "                   http://ADDR:PORT/ (default 127.0.0.1:50180; 0.0.0.0:50180 shows\n"
    "                   the bus to the whole network, without a password);\n"
    "                   --http off turns it off\n"
    "  --help           show this text\n"
    "  --version        show the version\n";

}  // namespace

int main(int argc, char** argv)
{
    velmaro::HubOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(HelpText, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs("velmaro " ZLV_VERSION "\n", stdout);
            return 0;
        }
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--standby") {
            options.standby = true;
        } else if (arg == "--log-file" || arg.starts_with("--log-file=")) {
            if (arg == "--log-file") {
                if (i + 1 == argc) {
                    std::fprintf(stderr, "velmaro: --log-file needs a path\n%s", HelpText);
                    return 2;
                }
                options.logFile = argv[++i];
            } else {
                options.logFile = arg.substr(std::string_view("--log-file=").size());
            }
            if (options.logFile.empty()) {
                std::fprintf(stderr, "velmaro: --log-file needs a path\n%s", HelpText);
                return 2;
            }
        } else if (arg == "--http" || arg.starts_with("--http=")) {
            std::string_view value;
            if (arg == "--http") {
                if (i + 1 < argc)
                    value = argv[++i];
            } else {
                value = arg.substr(std::string_view("--http=").size());
            }
            const auto parsed = velmaro::console::parseHttpOption(value);
            if (!parsed) {
                std::fprintf(stderr, "velmaro: --http needs ADDR:PORT or off\n%s", HelpText);
                return 2;
            }
            options.http = *parsed;
        } else if (arg.starts_with("--") && arg != "--platform") {
            std::fprintf(stderr, "velmaro: unknown option %s\n%s", argv[i], HelpText);
            return 2;
        }
    }
    if (options.headless)
        return velmaro::runHeadless(argc, argv, options);
    return velmaro::runWindow(argc, argv, options);
}
