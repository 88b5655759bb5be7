// velmaro: the ZLV bus hub, with its window or headless.
#include "Velmaro/app/Headless.h"
#include "Velmaro/app/console/Console.h"
#include "Velmaro/app/console/ConsoleAuth.h"
#include "Velmaro/app/SocketLayer.h"
#include "Velmaro/app/window/WindowMain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    "                   http://ADDR:PORT/ (default 127.0.0.1:50180; outside loopback\n"
    "                   only with --http-token-file or --http-insecure);\n"
    "                   --http off turns it off\n"
    "  --http-allow-host NAME,...  Host names the console answers to besides\n"
    "                   localhost and addresses (a reverse proxy's); their http(s)\n"
    "                   origins may open the live stream\n"
    "  --http-token-file FILE  ask for the token in FILE (mode 0600): a bearer\n"
    "                   token for the API, a login page for the browser\n"
    "  --http-insecure  serve a console outside loopback without a token\n"
    "  --help           show this text\n"
    "  --version        show the version\n";

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// True when `path` (a leading '@' meaning the abstract namespace) accepts a connection.
bool acceptsConnection(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
    socklen_t length = sizeof a;
    if (path[0] == '@') {
        a.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    }
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
    ::close(fd);
    return ok;
}

// Why no window can be opened, or empty when one probably can. Only a local X
// display is probed; a remote or Wayland display is left for Qt to judge.
std::string whyNoDisplay(int argc, char** argv)
{
    if (isSet("QT_QPA_PLATFORM"))
        return {};
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return {};
    if (isSet("WAYLAND_DISPLAY"))
        return {};
    if (!isSet("DISPLAY"))
        return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    const std::string d = std::getenv("DISPLAY");
    std::string number;
    if (d.rfind(':', 0) == 0)
        number = d.substr(1);
    else if (d.rfind("unix:", 0) == 0)
        number = d.substr(5);
    else
        return {};
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return {};
    const std::string path = "/tmp/.X11-unix/X" + number;
    if (acceptsConnection("@" + path) || acceptsConnection(path))
        return {};
    return "cannot open display " + d + " (nothing accepts connections at " + path + ")";
}

}  // namespace

int main(int argc, char** argv)
{
    // Writes to a vanished peer or reader must fail with EPIPE, not kill the hub.
    std::signal(SIGPIPE, SIG_IGN);
    velmaro::raiseFileLimit();

    bool headless = false;
    bool standby = false;
    std::string logFile;
    velmaro::console::HttpOption http;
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
            headless = true;
        } else if (arg == "--standby") {
            standby = true;
        } else if (arg == "--log-file" || arg.starts_with("--log-file=")) {
            if (arg == "--log-file") {
                if (i + 1 == argc) {
                    std::fprintf(stderr, "velmaro: --log-file needs a path\n%s", HelpText);
                    return 2;
                }
                logFile = argv[++i];
            } else {
                logFile = arg.substr(std::string_view("--log-file=").size());
            }
            if (logFile.empty()) {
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
            http.off = parsed->off;
            http.address = parsed->address;
            http.port = parsed->port;
        } else if (arg == "--http-allow-host" || arg == "--http-token-file") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "velmaro: %s needs a value\n%s", argv[i], HelpText);
                return 2;
            }
            const std::string_view value = argv[++i];
            if (arg == "--http-token-file") {
                http.tokenFile = value;
            } else if (const auto names = velmaro::console::parseHostList(value)) {
                http.allowedHosts = *names;
            } else {
                std::fprintf(stderr, "velmaro: --http-allow-host needs NAME,...\n%s", HelpText);
                return 2;
            }
        } else if (arg == "--http-insecure") {
            http.insecure = true;
        } else if (arg.starts_with("--") && arg != "--platform") {
            std::fprintf(stderr, "velmaro: unknown option %s\n%s", argv[i], HelpText);
            return 2;
        }
    }
    if (headless)
        return velmaro::runHeadless(argc, argv, {logFile, standby, http});

    const std::string reason = whyNoDisplay(argc, argv);
    if (!reason.empty()) {
        std::fprintf(stderr, "velmaro: %s; run `velmaro --headless` to run the hub without a window\n",
                     reason.c_str());
        return 1;
    }
    return runWindow(argc, argv, logFile, http, standby);
}
