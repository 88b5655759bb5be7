// SPDX-License-Identifier: GPL-3.0-or-later
// The pure parts of the systemd notifications: the watchdog's ping interval
// from the environment, the STATUS= text and the rate, and the start-up line.
#include "Velmaro/app/Systemd.h"
#include "Velmaro/app/StartupLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace velmaro::systemd {
namespace {

using std::chrono::milliseconds;

TEST(SystemdTest, WatchdogInterval)
{
    const struct {
        const char* usec;
        const char* pid;
        std::optional<milliseconds> interval;
    } cases[] = {
        {"10000000", nullptr, milliseconds(5000)},  // WatchdogSec=10s: a ping every 5 s
        {"10000000", "", milliseconds(5000)},
        {"10000000", "42", milliseconds(5000)},  // for this process
        {"10000000", "43", std::nullopt},        // for another one
        {"10000000", "4x", std::nullopt},
        {"1000", nullptr, milliseconds(1)},  // below a millisecond: still pinged
        {"1", nullptr, milliseconds(1)},
        {"3001", nullptr, milliseconds(1)},
        {"18446744073709551615", nullptr, milliseconds(9223372036854775)},
        {nullptr, nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
        {"0", nullptr, std::nullopt},
        {"-5", nullptr, std::nullopt},
        {"10s", nullptr, std::nullopt},
        {" 100", nullptr, std::nullopt},
        {"18446744073709551616", nullptr, std::nullopt},  // past 64 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(watchdogInterval(c.usec, c.pid, 42), c.interval)
            << (c.usec ? c.usec : "(unset)") << " pid " << (c.pid ? c.pid : "(unset)");
}

TEST(SystemdTest, StatusText)
{
    EXPECT_EQ(statusText(0, 0, 0), "0 clients (0 old, 0 new), 0 telegrams/s");
    EXPECT_EQ(statusText(1, 0, 7), "1 client (1 old, 0 new), 7 telegrams/s");
    EXPECT_EQ(statusText(1, 2, 1250), "3 clients (1 old, 2 new), 1250 telegrams/s");
    EXPECT_EQ(statusText(0, 0, 0, true), "0 clients (0 old, 0 new), 0 telegrams/s, standby");
}

TEST(SystemdTest, RatePerSecond)
{
    const struct {
        std::uint64_t before, now;
        milliseconds elapsed;
        std::uint64_t rate;
    } cases[] = {
        {0, 5000, milliseconds(5000), 1000},
        {100, 100, milliseconds(5000), 0},
        {0, 1, milliseconds(3), 333},
        {0, 2, milliseconds(3), 667},    // rounded
        {0, 10, milliseconds(0), 0},     // no time passed
        {0, 10, milliseconds(-5), 0},    // a clock that went back
        {10, 5, milliseconds(1000), 0},  // a counter that went back
        {0, 1'000'000'000'000, milliseconds(1000), 1'000'000'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ratePerSecond(c.before, c.now, c.elapsed), c.rate) << c.before << ' ' << c.now;
}

// Without $NOTIFY_SOCKET nothing is sent and no timer runs.
TEST(SystemdTest, NotifierWithoutSystemd)
{
    ::unsetenv("NOTIFY_SOCKET");
    ::setenv("WATCHDOG_USEC", "1000000", 1);
    int asked = 0;
    Notifier n([&asked] {
        ++asked;
        return Load{};
    });
    EXPECT_FALSE(n.underSystemd());
    EXPECT_FALSE(n.watchdog());
    n.ready();
    n.stopping();
    EXPECT_EQ(asked, 0);
    ::unsetenv("WATCHDOG_USEC");
}

TEST(StartupLineTest, Table)
{
    StartupFacts f{"1.0.0", "0.0.0.0:50099", "0.0.0.0:50100", "0.0.0.0:57111", "http://127.0.0.1:50180/", {}, "active"};
    EXPECT_EQ(startupLine(f),
              "velmaro 1.0.0: old format tcp 0.0.0.0:50099, new format tcp 0.0.0.0:50100, discovery udp "
              "0.0.0.0:57111, console http://127.0.0.1:50180/, role active\n");
    f.consoleUrl.clear();
    f.role = "standby";
    f.archivePath = "/var/lib/velmaro/archive.sqlite";
    EXPECT_EQ(startupLine(f),
              "velmaro 1.0.0: old format tcp 0.0.0.0:50099, new format tcp 0.0.0.0:50100, discovery udp "
              "0.0.0.0:57111, console off, archive /var/lib/velmaro/archive.sqlite, role standby\n");
}

}  // namespace
}  // namespace velmaro::systemd
