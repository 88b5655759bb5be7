// SPDX-License-Identifier: GPL-3.0-or-later
// The hub's text outputs as a service sees them: a log reader that stops
// reading, a non-blocking standard output, the log file and its rotation.
#include "Velmaro/app/tests/TestHelpers.h"
#include "Velmaro/app/tests/TestPipe.h"
#include "Velmaro/app/tests/TimeBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hubtest;
using velmaro::Pipe;
using velmaro::timeBound;

namespace {

constexpr auto npos = std::string::npos;
using SteadyClock = std::chrono::steady_clock;

// A file that is there, whatever it holds.
const Wanted fileThere = Wanted::when("the file", [](const std::string&) { return true; });

Wanted lineCount(std::size_t n)
{
    return Wanted::when(std::to_string(n) + " lines", [n](const std::string& t) { return lines(t).size() >= n; });
}

bool pingAnswered(Tcp& c, Timeout timeout)
{
    c.sendBytes("PING:\r\n");
    return c.receive(7, timeout) == "PONG:\r\n";
}

// Nobody reads standard output: the bus goes on, PING is answered, SIGTERM ends the hub.
TEST(HubLog, StdoutNobodyReads)
{
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    Options o;
    o.stdoutFd = pipe.w;
    Hub hub(o);
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    Tcp source(PortNeu), receiver(PortNeu);
    // Far more log than the pipe holds.
    std::string lots;
    for (int i = 0; i < 20'000; ++i)
        lots += "ZLV:" + std::to_string(i) + "\r\n";
    source.sendBytes(lots);
    EXPECT_EQ(receiver.receive(lots.size(), 10s), lots);
    const auto before = SteadyClock::now();
    EXPECT_TRUE(pingAnswered(source, timeBound(1s)));
    EXPECT_LT(SteadyClock::now() - before, timeBound(1s));

    const auto start = SteadyClock::now();
    hub.signal(SIGTERM);
    const auto status = hub.waitEnd(5s);
    EXPECT_LT(SteadyClock::now() - start, timeBound(1s));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A non-blocking standard output whose reader pauses: every line comes whole
// or is counted in a drop note that stands where the lines went missing.
TEST(HubLog, NonBlockingStdoutNoCutLine)
{
    Pipe pipe(O_NONBLOCK);
    Options o;
    o.stdoutFd = pipe.w;
    Hub hub(o);
    Tcp source(PortNeu);
    // More log than the hub holds for a stalled output (16 MiB).
    constexpr int Count = 1'000'000;
    std::string lots;
    for (int i = 0; i < Count; ++i)
        lots += "ZLV:" + std::to_string(i) + "\r\n";
    source.sendBytes(lots);
    EXPECT_TRUE(pingAnswered(source, 60s));  // everything before it is framed and logged

    Transcript output;
    Reader reader;
    reader.start({{::dup(pipe.r), &output}});
    hub.signal(SIGTERM);
    ASSERT_TRUE(hub.waitEnd(10s));
    pipe.closeWriteEnd();
    ASSERT_TRUE(output.waitClosed(10s));

    const std::string k = source.key();
    std::istringstream in(output.text());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "Verbinde mit Client " + k);
    const std::regex note("velmaro: ([0-9]+) log lines dropped");
    long next = 0, told = 0, notes = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, note)) {
            const long n = std::stol(m[1]);
            EXPECT_GT(n, 0);
            next += n;
            told += n;
            ++notes;
            continue;
        }
        const std::string expected = next < Count ? k + "|||ZLV:" + std::to_string(next) : k + "|||PING:";
        ASSERT_EQ(line, expected);
        ++next;
    }
    EXPECT_EQ(output.text().back(), '\n');
    EXPECT_EQ(next, Count + 1);
    EXPECT_GT(told, 0);
    EXPECT_GE(notes, 1);
}

// --log-file: the lines of standard output, each after its local time; SIGHUP
// opens the file again after logrotate has renamed it.
TEST(HubLog, LogFileWithTimeAndReopen)
{
    const TempDir dir;
    const auto path = dir / "velmaro.log";
    Options o;
    o.environment = {{"TZ", "XYZ-01:30"}};  // local time 1 h 30 min ahead of UTC
    Hub hub(o, {"--log-file", path.string()});
    Tcp c(PortNeu);
    c.sendBytes("ID:K|1,L\\x\r\nZLV:a\x85\r\n");
    const std::string k = c.key();
    ASSERT_TRUE(waitFor(hub.out, Wanted::line(k + "|L\\x5Cx|K\\x7C1|ZLV:a\\x85")));
    ASSERT_TRUE(pingAnswered(c, 5s));
    ASSERT_TRUE(waitFor(hub.out, Wanted::line(k + "|L\\x5Cx|K\\x7C1|PING:")));

    // Standard output keeps its lines; the file has the same after a time.
    const std::string stdoutText = hub.out.text();
    const std::regex stamped("([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+01:30) (.*)");
    const auto withoutTime = [&](const std::string& text) {
        std::string plain;
        for (const std::string& z : lines(text)) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(z, m, stamped)) << z;
            plain += m[2].str() + '\n';
        }
        return plain;
    };
    EXPECT_TRUE(waitFor(path, lineCount(lines(stdoutText).size())));
    EXPECT_EQ(withoutTime(readFile(path)), stdoutText);

    const auto rotated = dir / "velmaro.log.1";
    std::filesystem::rename(path, rotated);
    hub.signal(SIGHUP);
    ASSERT_TRUE(waitFor(path, fileThere));  // reopened: what comes now goes to the new file
    c.sendBytes("ZLV:b\r\n");
    ASSERT_TRUE(waitFor(hub.out, Wanted::line(k + "|L\\x5Cx|K\\x7C1|ZLV:b")));
    EXPECT_TRUE(waitFor(path, Wanted::text(" " + k + "|L\\x5Cx|K\\x7C1|ZLV:b\n")));
    EXPECT_EQ(withoutTime(readFile(rotated)), stdoutText);
    EXPECT_EQ(withoutTime(readFile(path)), k + "|L\\x5Cx|K\\x7C1|ZLV:b\n");

    hub.signal(SIGTERM);
    const auto status = hub.waitEnd(5s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// The window writes the same log file, and SIGHUP reopens it there too.
TEST(HubLog, WindowLogFile)
{
    const TempDir dir;
    const auto path = dir / "velmaro.log";
    Options o;
    o.environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"TZ", "UTC0"}};
    Process window({VELMARO_BIN, "--log-file", path.string()}, o);
    std::unique_ptr<Tcp> c = connectWhenListening(PortNeu, 5s);
    ASSERT_TRUE(c);
    c->sendBytes("ZLV:a|b\\\r\n");
    ASSERT_TRUE(pingAnswered(*c, 5s));
    const std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+00:00 (.*)");
    EXPECT_TRUE(waitFor(path, lineCount(3)));
    const std::string text = readFile(path);
    const std::string k = c->key();
    const std::vector<std::string> expected = {"Verbinde mit Client " + k, k + "|||ZLV:a|b\\x5C", k + "|||PING:"};
    std::vector<std::string> got;
    for (const std::string& z : lines(text)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(z, m, line)) << z;
        got.push_back(m[1].str());
    }
    EXPECT_EQ(got, expected);

    std::filesystem::rename(path, dir / "velmaro.log.1");
    window.signal(SIGHUP);
    ASSERT_TRUE(waitFor(path, fileThere));
    ASSERT_TRUE(pingAnswered(*c, 5s));
    EXPECT_TRUE(waitFor(path, Wanted::text(" " + k + "|||PING:\n")));
    EXPECT_NE(readFile(path).find(" " + k + "|||PING:\n"), npos);
    EXPECT_EQ(window.out.text(), "");  // the window writes no standard output
}

// A log file that cannot be written is told once on stderr; the hub goes on.
TEST(HubLog, UnwritableLogFileToldOnce)
{
    Hub hub({}, {"--log-file", "/nonexistent-velmaro-dir/velmaro.log"});
    ASSERT_TRUE(waitFor(hub.err, Wanted::line("watch: 0")));  // the report may come first
    Tcp c(PortNeu);
    ASSERT_TRUE(waitFor(hub.out, Wanted::line("Verbinde mit Client " + c.key())));
    hub.signal(SIGHUP);  // a second try fails as well
    c.sendBytes("ZLV:a\r\n");
    ASSERT_TRUE(pingAnswered(c, 5s));
    ASSERT_TRUE(waitFor(hub.out, Wanted::line(c.key() + "|||ZLV:a")));
    const std::string message =
        "velmaro: log file /nonexistent-velmaro-dir/velmaro.log: cannot open: No such file or directory\n";
    EXPECT_TRUE(waitFor(hub.err, Wanted::text(message), 5s));
    // Told once over the whole run: looked at once the hub has ended.
    hub.signal(SIGTERM);
    const auto status = hub.waitEnd(5s);
    const std::string err = hub.err.text();
    EXPECT_EQ(err.find(message), err.rfind(message)) << err;
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// A disk of `kib` KiB that fills up: a tmpfs in a mount namespace of this
// test's own (its user namespace of netns-run gives the right to mount), so
// nothing changes outside. Unmounted at the end.
class SmallDisk {
public:
    SmallDisk(std::filesystem::path at, int kib)
        : at_(std::move(at))
    {
        std::filesystem::create_directory(at_);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        const std::string size = "size=" + std::to_string(kib) + "k";
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// The log file on a full disk: the lines that cannot be written are counted
// to the line, the note that tells them comes where they went missing once
// there is room again, and every line in the file is whole (no line cut by a
// short write, no note glued to half a line).
TEST(HubLog, FullDiskCountsEveryLostLineAndCutsNone)
{
    const TempDir dir;
    const SmallDisk disk(dir / "disk", 1536);
    if (!disk.mounted())
        GTEST_SKIP() << "no private tmpfs here (run inside tools/netns-run)";
    const auto path = dir / "disk" / "velmaro.log";
    const auto filler = dir / "disk" / "filler";
    // What the filler frees later takes everything that may still wait then.
    std::ofstream(filler) << std::string(1400 * 1024, '.');
    ASSERT_EQ(std::filesystem::file_size(filler), 1400u * 1024);

    Hub hub({}, {"--log-file", path.string()});
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    Tcp c(PortNeu);
    const std::string k = c.key();
    // Some 1.2 MB of log for a disk with 136 KiB free.
    constexpr int Count = 20'000;
    std::string lots;
    for (int i = 0; i < Count; ++i)
        lots += "ZLV:" + std::to_string(i) + "\r\n";
    c.sendBytes(lots);
    ASSERT_TRUE(pingAnswered(c, 20s));
    const std::string full = "velmaro: log file " + path.string() + ": cannot write: No space left on device\n";
    ASSERT_TRUE(waitFor(hub.err, Wanted::text(full), 10s));

    // Room again: what comes next is written, after the note.
    std::filesystem::remove(filler);
    c.sendBytes("ZLV:danach\r\n");
    ASSERT_TRUE(waitFor(path, Wanted::text(" " + k + "|||ZLV:danach\n"), 10s));
    hub.signal(SIGTERM);
    const auto status = hub.waitEnd(5s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    std::vector<std::string> expected = {"Verbinde mit Client " + k};
    for (int i = 0; i < Count; ++i)
        expected.push_back(k + "|||ZLV:" + std::to_string(i));
    expected.push_back(k + "|||PING:");
    expected.push_back(k + "|||ZLV:danach");
    const std::regex stamped(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} (.*)");
    const std::regex note("velmaro: ([0-9]+) log lines dropped");
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t next = 0, told = 0, written = 0;
    for (const std::string& line : lines(text)) {
        // A note stands as the writer put it, without a time.
        std::smatch m, n;
        if (std::regex_match(line, n, note)) {
            const std::size_t dropped = std::stoul(n[1]);
            EXPECT_GT(dropped, 0u);
            told += dropped;
            next += dropped;
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << "a cut line: " << line;
        const std::string rest = m[1].str();
        ASSERT_LT(next, expected.size()) << line;
        ASSERT_EQ(rest, expected[next]) << "after " << written << " lines and " << told << " told as dropped";
        ++next;
        ++written;
    }
    EXPECT_EQ(next, expected.size()) << written << " lines written, " << told << " told as dropped";
    EXPECT_GT(told, 0u);
}

}  // namespace
