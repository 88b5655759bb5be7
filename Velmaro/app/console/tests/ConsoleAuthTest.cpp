// SPDX-License-Identifier: GPL-3.0-or-later
// The console's login and name checks without sockets.
#include "Velmaro/app/console/ConsoleAuth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

using namespace velmaro::console;

namespace {

// Puts token files with chosen permissions, cookie headers, session ids, hosts and origins through
// the console's login functions, with no server running. tokenFile returns the path it wrote, and
// the caller removes that file again after reading it. Session times are plain arguments, so
// expiry is tested without waiting. Most cases stand in tables that pair an input with the
// expected answer.
std::string tokenFile(const std::string& name, const std::string& text, mode_t mode)
{
    const auto path = (std::filesystem::temp_directory_path() / ("velmaro-token-" + name)).string();
    // A file left by an earlier run may be mode 0400; opening that for writing fails for an
    // ordinary user, and the old text would stay in place unnoticed.
    std::remove(path.c_str());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes. The other order would fail for 0400.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

}  // namespace

TEST(ConsoleToken, FromAPrivateFileOnly)
{
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        const char* token;  // null: refused
        const char* why;
    } cases[] = {
        {"good", "  s3cret-token \n second line\n", 0600, "s3cret-token", nullptr},
        {"readonly", "abc", 0400, "abc", nullptr},
        {"group", "abc\n", 0640, nullptr, "group or others"},
        {"others", "abc\n", 0604, nullptr, "group or others"},
        {"empty", " \n", 0600, nullptr, "holds no token"},
    };
    for (const Case& c : cases) {
        const std::string path = tokenFile(c.name, c.text, c.mode);
        std::string why;
        const auto token = readTokenFile(path, &why);
        if (c.token) {
            ASSERT_TRUE(token) << c.name << ": " << why;
            EXPECT_EQ(*token, c.token) << c.name;
        } else {
            EXPECT_FALSE(token) << c.name;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
            // The refused files that have a token hold "abc", so finding it in the reason would
            // mean the secret reached a log or terminal.
            EXPECT_EQ(why.find("abc"), std::string::npos) << "the reason shows the token";
            // rfind with position 0 matches at the start alone: the reason must open with the
            // option and the path.
            EXPECT_EQ(why.rfind("--http-token-file " + path + ": ", 0), 0u) << why;
        }
        std::remove(path.c_str());
    }
    std::string why;
    EXPECT_FALSE(readTokenFile("/nonexistent/velmaro-token", &why));
    EXPECT_FALSE(readTokenFile("/tmp", &why));
}

TEST(ConsoleToken, SecretsAndCookies)
{
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "abcd"));
    EXPECT_FALSE(sameSecret("", "a"));
    EXPECT_EQ(cookieValue("a=1; velmaro_session=xyz; b=2", "velmaro_session"), "xyz");
    // The cookie name must match as a whole, not merely as the start of a longer name.
    EXPECT_EQ(cookieValue("velmaro_sessionx=1", "velmaro_session"), "");
    EXPECT_EQ(cookieValue("", "velmaro_session"), "");
}

TEST(ConsoleSessions, RandomBoundedAndExpiring)
{
    Sessions s;
    const std::string a = s.open(0);
    const std::string b = s.open(0);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(s.valid(a, 1000));
    EXPECT_FALSE(s.valid("", 1000));
    EXPECT_FALSE(s.valid(a.substr(1), 1000));
    EXPECT_FALSE(s.valid(a, Sessions::LifetimeMs + 1));
    const std::string first = s.open(0);
    // With MaxSessions more opened after it, the first session is pushed out, although at time 1
    // its lifetime is far from over.
    for (std::size_t i = 0; i < Sessions::MaxSessions; ++i)
        s.open(0);
    EXPECT_FALSE(s.valid(first, 1));
}

TEST(ConsoleHosts, NamesAndOrigins)
{
    EXPECT_FALSE(parseHostList(""));
    EXPECT_FALSE(parseHostList("a,,b"));
    EXPECT_FALSE(parseHostList("a b"));
    EXPECT_EQ(*parseHostList("Hub.Example.org,proxy"), (std::vector<std::string>{"hub.example.org", "proxy"}));
    const std::vector<std::string> allowed = {"hub.example.org"};
    struct Case {
        const char* host;
        bool ok;         // with the name allowed
        // Addresses, localhost and a missing Host pass without a list; other names pass only when
        // listed, in any case and with any port shown here.
        bool okUnnamed;  // with no names allowed
    } hosts[] = {{"", true, true},
                 {"127.0.0.1:50180", true, true},
                 {"localhost:50180", true, true},
                 {"[::1]:50180", true, true},
                 {"10.1.2.3", true, true},
                 {"hub.example.org", true, false},
                 {"HUB.example.org:443", true, false},
                 {"evil.example.org", false, false},
                 {"hub.example.org.evil", false, false}};
    for (const Case& c : hosts) {
        EXPECT_EQ(hostAllowed(c.host, allowed), c.ok) << c.host;
        EXPECT_EQ(hostAllowed(c.host, {}), c.okUnnamed) << c.host;
    }
    // The listed name is accepted as an origin even when Host is an address, but equal origin and
    // host are not enough: evil.org with itself is refused.
    struct Origin {
        const char* origin;
        const char* host;
        bool ok;
    } origins[] = {{"", "127.0.0.1:50180", true},
                   {"http://127.0.0.1:50180", "127.0.0.1:50180", true},
                   {"http://evil.example.org", "127.0.0.1:50180", false},
                   {"https://hub.example.org", "127.0.0.1:50180", true},
                   {"https://hub.example.org:8443", "hub.example.org", true},
                   {"https://hub.example.org/x", "hub.example.org", false},
                   {"null", "127.0.0.1:50180", false},
                   {"https://evil.org", "evil.org", false}};
    for (const Origin& o : origins)
        EXPECT_EQ(originAllowed(o.origin, o.host, allowed), o.ok) << o.origin;
    EXPECT_TRUE(isLoopback("127.0.0.1"));
    EXPECT_TRUE(isLoopback("127.3.0.1"));
    EXPECT_FALSE(isLoopback("0.0.0.0"));
    EXPECT_FALSE(isLoopback("10.0.0.1"));
}
