// SPDX-License-Identifier: GPL-3.0-or-later
// The bash completion script, run by bash itself: what it offers, and that
// its option lists are exactly the ones the parser's table holds.
#include "zlv/core/CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using namespace zlv;

namespace {

// Quotes a word for the shell.
std::string shellWord(const std::string& s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// What the script offers for the command line `words`, the last word being the
// one under the cursor; run in `dir`.
std::vector<std::string> complete(const std::vector<std::string>& words, const std::string& dir = ".")
{
    std::string array;
    for (const std::string& w : words)
        array += ' ' + shellWord(w);
    const std::string script = "cd " + shellWord(dir) + " && source " + shellWord(ZLV_COMPLETION_FILE)
                               + " && COMP_WORDS=(" + array + ") && COMP_CWORD=" + std::to_string(words.size() - 1)
                               + " && _zlv && printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> offered;
    std::FILE* p = ::popen(("bash --norc --noprofile -c " + shellWord(script)).c_str(), "r");
    if (!p)
        return offered;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), p)) {
        std::string s(line.data());
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        if (!s.empty())
            offered.push_back(s);
    }
    ::pclose(p);
    return offered;
}

std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// A folder holding one record file, for the file-name completion.
class CompletionTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "fault.rec") << "0\tnew\tZLV:4210  4711420100\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::vector<std::string> offered(const std::vector<std::string>& words) { return complete(words, dir_.string()); }

    const std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("zlv-completion-" + std::to_string(::getpid()));
};

TEST_F(CompletionTest, OffersCommandsOptionsAndFiles)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases = {
        {{"zlv", ""},
         {"discover", "listen", "send", "ping", "record", "replay", "bridge", "history", "board", "status", "clients",
          "help", "--help", "-h", "--version"}},
        {{"zlv", "bridge", "--"},
         {"--nats",        "--site",          "--prefix",       "--nats-creds", "--nats-user-file", "--nats-token-file",
          "--nats-tls-ca", "--nats-tls-cert", "--nats-tls-key", "--jetstream",  "--stream",         "--subjects",
          "--max-age",     "--max-bytes",     "--replicas",     "--state-file", "--http",           "--http-token-file",
          "--quiet",       "--help",          "--version"}},
        {{"zlv", "bridge", "--max-age", ""}, {}},
        {{"zlv", "bridge", "--site", ""}, {}},
        {{"zlv", "status", "--"}, {"--http", "--json", "--help", "--version"}},
        {{"zlv", "clients", "--http", ""}, {}},
        {{"zlv", "board", "--"}, {"--http", "--watch", "--json", "--help", "--version"}},
        {{"zlv", "listen", "--t"}, {"--timeout", "--typ", "--train"}},
        {{"zlv", "li"}, {"listen"}},
        {{"zlv", "help", "re"}, {"record", "replay"}},
        {{"zlv", "replay", "--sp"}, {"--speed"}},
        {{"zlv", "send", "--l"}, {"--lenient"}},
        {{"zlv", "ping", "-"},
         {"--count", "-c", "--interval", "-i", "--timeout", "-W", "--id", "--wait", "--help", "-h", "--version"}},
        // A value follows: nothing to offer.
        {{"zlv", "listen", "--wait", ""}, {}},
        {{"zlv", "ping", "-W", ""}, {}},
        // Hosts are not guessed; files only where a FILE is taken.
        {{"zlv", "listen", ""}, {}},
        {{"zlv", "record", "127.0.0.1", "fau"}, {"fault.rec"}},
        {{"zlv", "frobnicate", "-"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(offered(c.words), c.offered);
    }
}

// The script's lists against the parser's table: every command, every option
// spelling, and which of them take a value.
TEST_F(CompletionTest, ListsMatchTheOptionTable)
{
    std::vector<std::string> top = commandNames();
    top.insert(top.end(), {"help", "--help", "-h", "--version"});
    EXPECT_EQ(asSet(offered({"zlv", ""})), asSet(top));
    EXPECT_EQ(offered({"zlv", "help", ""}), commandNames());
    for (const std::string& command : commandNames()) {
        SCOPED_TRACE(command);
        std::set<std::string> spellings;
        for (const OptionSpelling& o : optionSpellings(command)) {
            spellings.insert(o.spelling);
            EXPECT_EQ(offered({"zlv", command, o.spelling, ""}).empty(), o.takesValue || !takesFile(command))
                << o.spelling;
        }
        EXPECT_EQ(asSet(offered({"zlv", command, "-"})), spellings);
    }
}

}  // namespace
