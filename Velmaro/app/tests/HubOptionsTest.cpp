// SPDX-License-Identifier: GPL-3.0-or-later
// The hub's command line: what each one asks for, in the order given.
#include "Velmaro/app/HubOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmaro {
namespace {

using Action = CommandLine::Action;

// Builds the argument array a main function would get and hands it to the parser. The vector is
// taken by value because the parser needs writable characters, and this copy lives until the call
// has returned.
CommandLine parse(std::vector<std::string> arguments)
{
    // The program name has to be in place before the pointers are collected: inserting later could
    // move the strings and leave the pointers dangling.
    arguments.insert(arguments.begin(), "velmaro");
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    // The array has no null pointer at its end, so the count is the only bound the parser may rely
    // on. With no arguments it is 1, for the program name.
    return parseHubOptions(static_cast<int>(argv.size()), argv.data());
}

// Pins down which argument decides when several could: the first that asks for help, the version
// or a failure wins. So --help before --bogus gives Help, while the reverse order fails with the
// message for --bogus.
TEST(HubOptionsTest, ActionsAndMessages)
{
    const struct {
        std::vector<std::string> arguments;
        Action action;
        std::string message;
    } cases[] = {
        {{}, Action::Run, ""},
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"--version"}, Action::Version, ""},
        {{"--version", "--help"}, Action::Version, ""},
        {{"--help", "--bogus"}, Action::Help, ""},
        {{"--bogus", "--help"}, Action::Fail, "unknown option --bogus"},
        {{"--bogus=1"}, Action::Fail, "unknown option --bogus=1"},
        {{"--headless=1"}, Action::Fail, "unknown option --headless=1"},
        {{"--help=x", "--help"}, Action::Fail, "unknown option --help=x"},
        {{"--platform=xcb"}, Action::Fail, "unknown option --platform=xcb"},
        {{"--"}, Action::Fail, "unknown option --"},
        {{"--log-file"}, Action::Fail, "--log-file needs a path"},
        {{"--log-file="}, Action::Fail, "--log-file needs a path"},
        {{"--log-file", ""}, Action::Fail, "--log-file needs a path"},
        {{"--http"}, Action::Fail, "--http needs ADDR:PORT or off"},
        {{"--http", "bad", "--help"}, Action::Fail, "--http needs ADDR:PORT or off"},
        {{"--http", "--headless"}, Action::Fail, "--http needs ADDR:PORT or off"},
        {{"--headless=1", "--http", "bad"}, Action::Fail, "unknown option --headless=1"},
        {{"--http-allow-host"}, Action::Fail, "--http-allow-host needs NAME,... (letters, digits, '-' and '.')"},
        {{"--http-allow-host", "a,,b"},
         Action::Fail,
         "--http-allow-host needs NAME,... (letters, digits, '-' and '.')"},
        {{"--http-token-file"}, Action::Fail, "--http-token-file needs a path"},
        {{"--http-insecure=1"}, Action::Fail, "unknown option --http-insecure=1"},
        // Qt's own options and anything not an option are left alone.
        {{"-platform", "offscreen", "-style", "fusion", "positional"}, Action::Run, ""},
        {{"--platform", "offscreen", "--version"}, Action::Version, ""},
        {{"-x", "-h=x", "--version"}, Action::Version, ""},
    };
    for (const auto& f : cases) {
        // The brackets keep an empty argument visible in a failure: --log-file followed by an
        // empty path reads " [--log-file] []", the option alone " [--log-file]".
        std::string line;
        for (const auto& a : f.arguments)
            line += " [" + a + "]";
        SCOPED_TRACE(line);
        const CommandLine c = parse(f.arguments);
        EXPECT_EQ(c.action, f.action);
        // Compared for successful cases too, so Run, Help and Version must leave the message
        // empty.
        EXPECT_EQ(c.message, f.message);
    }
}

TEST(HubOptionsTest, OptionsTaken)
{
    // The defaults: without arguments the console is on, but bound to the loopback address only.
    const CommandLine plain = parse({});
    EXPECT_FALSE(plain.options.headless);
    EXPECT_FALSE(plain.options.standby);
    EXPECT_EQ(plain.options.logFile, "");
    EXPECT_FALSE(plain.options.http.off);
    EXPECT_EQ(plain.options.http.address, "127.0.0.1");
    EXPECT_EQ(plain.options.http.port, 50180);

    // The last of a repeated option counts; a value may look like an option.
    const CommandLine c = parse({"--headless", "--standby", "--log-file", "a.log", "--log-file=\xE4-b.log", "--http",
                                 "0.0.0.0:8080", "--http=off", "-platform", "offscreen"});
    ASSERT_EQ(c.action, Action::Run);
    EXPECT_TRUE(c.options.headless);
    EXPECT_TRUE(c.options.standby);
    // The byte E4 followed by '-' is not valid UTF-8, so converting the path to text and back
    // would show here. The escape ends at '-', which is no hex digit.
    EXPECT_EQ(c.options.logFile, "\xE4-b.log") << "the path's bytes as given";
    EXPECT_TRUE(c.options.http.off);

    // The option takes the next argument whatever it looks like, so --help is a file name here and
    // asks for nothing.
    EXPECT_EQ(parse({"--log-file", "--help"}).options.logFile, "--help");
    EXPECT_EQ(parse({"--log-file", "-x"}).options.logFile, "-x");
    const CommandLine http = parse({"--http=10.1.2.3:81"});
    EXPECT_EQ(http.options.http.address, "10.1.2.3");
    EXPECT_EQ(http.options.http.port, 81);
    EXPECT_TRUE(http.options.http.allowedHosts.empty());
    EXPECT_EQ(http.options.http.tokenFile, "");
    EXPECT_FALSE(http.options.http.insecure);

    // The console's names and login, in any order with --http.
    const CommandLine login = parse({"--http-allow-host", "Hub.Example.org,proxy", "--http-token-file=/etc/t", "--http",
                                     "0.0.0.0:8080", "--http-insecure"});
    ASSERT_EQ(login.action, Action::Run) << login.message;
    // The list is split at the commas, keeps its order and is put in lower case: Hub.Example.org
    // becomes hub.example.org.
    EXPECT_EQ(login.options.http.allowedHosts, (std::vector<std::string>{"hub.example.org", "proxy"}));
    EXPECT_EQ(login.options.http.tokenFile, "/etc/t");
    EXPECT_TRUE(login.options.http.insecure);
    // Here --http stands between the other console options, so setting the address must not reset
    // the names or the token file read before it.
    EXPECT_EQ(login.options.http.address, "0.0.0.0");
    EXPECT_EQ(parse({"--http-token-file", "--help"}).options.http.tokenFile, "--help");
}

}  // namespace
}  // namespace velmaro
