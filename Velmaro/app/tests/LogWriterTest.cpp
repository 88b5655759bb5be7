// SPDX-License-Identifier: GPL-3.0-or-later
// The log outputs' writer threads, on pipes and files: never a wait for the
// caller, whole lines or a count of the dropped ones.
#include "Velmaro/app/LogWriter.h"
#include "Velmaro/app/tests/TestHelpers.h"
#include "Velmaro/app/tests/TestPipe.h"
#include "Velmaro/app/tests/TimeBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Small, so the writer meets a full pipe soon.
constexpr int SmallPipe = 4096;
// Held in a small pipe when the next piece of whole lines no longer fits.
constexpr int FullPipe = SmallPipe - 64;

std::string numbered(int i) { return "127.0.0.1:43882|||ZLV:" + std::to_string(4200000000 + i) + "\n"; }

// A non-blocking descriptor whose reader pauses: nothing is cut or glued, and
// every line is either there, in order, or counted in a drop note.
TEST(LogWriterTest, NonBlockingPipeWithAPausingReader)
{
    Pipe pipe(O_NONBLOCK, SmallPipe);
    constexpr int Lines = 5000;
    LogWriter writer(pipe.w, 16 * 1024);
    const auto start = Clock::now();
    for (int i = 0; i < Lines; i += 10) {
        std::string batch;
        for (int k = i; k < i + 10; ++k)
            batch += numbered(k);
        writer.hand(batch, 10);
    }
    EXPECT_LT(Clock::now() - start, timeBound(500ms));  // the caller never waits for the reader
    // The reader pauses until the writer meets the full pipe.
    ASSERT_TRUE(pipe.waitFull(FullPipe, 200ms, 5s));
    std::string text;
    std::thread reader([&] { text = pipe.readAll(); });
    EXPECT_TRUE(writer.finish(Clock::now() + 5s));
    ::close(pipe.w);
    pipe.w = -1;
    reader.join();

    // Each note stands exactly where its lines went missing.
    std::istringstream in(text);
    std::string line;
    int expected = 0;
    std::uint64_t told = 0;
    while (std::getline(in, line)) {
        unsigned long long n = 0;
        if (std::sscanf(line.c_str(), "velmaro: %llu log lines dropped", &n) == 1
            && line == "velmaro: " + std::to_string(n) + " log lines dropped") {
            told += n;
            expected += static_cast<int>(n);
            continue;
        }
        ASSERT_EQ(line + "\n", numbered(expected));
        ++expected;
    }
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(expected, Lines);
    EXPECT_GT(told, 0u);
    EXPECT_EQ(told, writer.dropped());
}

// A reader that never reads: handing over never waits, and finish() gives up at its deadline.
TEST(LogWriterTest, StuckReaderHoldsUpNothing)
{
    // As in the hub: a writer left behind meets a closed pipe with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    for (const int flags : {0, O_NONBLOCK}) {
        SCOPED_TRACE(flags);
        Pipe pipe(flags, SmallPipe);
        LogWriter writer(pipe.w, 64 * 1024);
        const auto start = Clock::now();
        for (int i = 0; i < 100'000; ++i) {
            std::string line = numbered(i);
            writer.hand(line, 1);
        }
        EXPECT_LT(Clock::now() - start, timeBound(1s));
        EXPECT_GT(writer.dropped(), 90'000u);
        const auto before = Clock::now();
        EXPECT_FALSE(writer.finish(before + 300ms));
        EXPECT_LT(Clock::now() - before, timeBound(600ms));
    }
}

// A writer given up on at shutdown with the pipe full: what the reader finds
// ends with a whole line, blocking or not (the rest is the reader's loss, not a cut).
TEST(LogWriterTest, GivenUpWriterLeavesNoCutLine)
{
    std::signal(SIGPIPE, SIG_IGN);
    for (const int flags : {0, O_NONBLOCK}) {
        SCOPED_TRACE(flags);
        Pipe pipe(flags, SmallPipe);
        LogWriter writer(pipe.w, 1 << 20);
        // 39-byte lines: a full pipe of 4096 bytes would end inside one.
        std::string batch;
        for (int i = 0; i < 2000; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "line %06d ..........................\n", i);
            batch += line;
        }
        ASSERT_EQ(batch.size(), 2000u * 39);
        writer.hand(batch, 2000);
        ASSERT_TRUE(pipe.waitHolding(FullPipe, 5s));  // the writer meets the full pipe
        EXPECT_FALSE(writer.finish(Clock::now() + 100ms));
        char buf[65536];
        const ssize_t n = ::read(pipe.r, buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(n % 39, 0) << n;
        EXPECT_EQ(buf[n - 1], '\n');
    }
}

// A file that cannot be written counts each lost line once, however often the
// writer tries again; the note that would tell them is no new loss.
TEST(LogWriterTest, UnwritableFileCountsEachLineOnce)
{
    LogWriter writer(std::string("/nonexistent-velmaro-dir/hub.log"));
    std::string batch = numbered(0) + numbered(1) + numbered(2);
    writer.hand(batch, 3);
    const auto deadline = Clock::now() + 5s;
    while (writer.dropped() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(writer.dropped(), 3u);
    // It stays so while the writer tries again and again.
    for (const auto until = Clock::now() + 500ms; Clock::now() < until;) {
        ASSERT_EQ(writer.dropped(), 3u);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(writer.finish(Clock::now() + 100ms));
    EXPECT_EQ(writer.dropped(), 3u);
}

TEST(LogWriterTest, FileReopenedAfterRename)
{
    const hubtest::TempDir dir;
    const auto path = dir / "hub.log";
    const auto rotated = dir / "hub.log.1";
    std::ofstream(path) << "before\n";
    LogWriter writer(path.string());
    std::string a = "two\n";
    writer.hand(a, 1);
    // Written before the rename, then the new file at the same path after the reopen.
    ASSERT_TRUE(hubtest::waitFor(path, hubtest::Wanted::text("before\ntwo\n"), 2s));
    std::filesystem::rename(path, rotated);
    writer.reopen();
    std::string b = "three\n";
    writer.hand(b, 1);
    EXPECT_TRUE(writer.finish(Clock::now() + 2s));
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(read(rotated), "before\ntwo\n");
    EXPECT_EQ(read(path), "three\n");
}

}  // namespace
}  // namespace velmaro
