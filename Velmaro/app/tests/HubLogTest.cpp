// The hub's text outputs as a service sees them: a log reader that stops
// reading, a non-blocking standard output, the log file and its rotation.
#include "Velmaro/app/tests/Hilfen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hubtest;

namespace {

constexpr auto npos = std::string::npos;
using SteadyClock = std::chrono::steady_clock;

struct Rohr {
    int r = -1, w = -1;
    explicit Rohr(int writeFlags = 0)
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        r = p[0];
        w = p[1];
        if (writeFlags)
            ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | writeFlags);
    }
    ~Rohr()
    {
        ::close(r);
        schliesseSchreibende();
    }
    void schliesseSchreibende()
    {
        if (w >= 0)
            ::close(w);
        w = -1;
    }
};

std::string lies(const std::filesystem::path& p)
{
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool pingBeantwortet(Tcp& c, Frist frist)
{
    c.sende("PING:\r\n");
    return c.lese(7, frist) == "PONG:\r\n";
}

// Nobody reads standard output: the bus goes on, PING is answered, SIGTERM ends the hub.
TEST(HubLog, StdoutNobodyReads)
{
    std::signal(SIGPIPE, SIG_IGN);
    Rohr rohr;
    Optionen o;
    o.stdoutFd = rohr.w;
    Hub hub(o);
    ASSERT_EQ(hub.ersteFehlerZeile, "watch: 0");
    Tcp quelle(PortNeu), ziel(PortNeu);
    // Far more log than the pipe holds.
    std::string viel;
    for (int i = 0; i < 20'000; ++i)
        viel += "ZLV:" + std::to_string(i) + "\r\n";
    quelle.sende(viel);
    EXPECT_EQ(ziel.lese(viel.size(), 10s), viel);
    const auto vorher = SteadyClock::now();
    EXPECT_TRUE(pingBeantwortet(quelle, 1s));
    EXPECT_LT(SteadyClock::now() - vorher, 1s);

    const auto start = SteadyClock::now();
    hub.signal(SIGTERM);
    const auto status = hub.warteEnde(5s);
    EXPECT_LT(SteadyClock::now() - start, 1s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A non-blocking standard output whose reader pauses: every line comes whole
// or is counted in a drop note that stands where the lines went missing.
TEST(HubLog, NonBlockingStdoutNoCutLine)
{
    Rohr rohr(O_NONBLOCK);
    Optionen o;
    o.stdoutFd = rohr.w;
    Hub hub(o);
    Tcp quelle(PortNeu);
    // More log than the hub holds for a stalled output (16 MiB).
    constexpr int Anzahl = 1'000'000;
    std::string viel;
    for (int i = 0; i < Anzahl; ++i)
        viel += "ZLV:" + std::to_string(i) + "\r\n";
    quelle.sende(viel);
    EXPECT_TRUE(pingBeantwortet(quelle, 60s));  // everything before it is framed and logged

    Mitschrift aus;
    Leser leser;
    leser.starte({{::dup(rohr.r), &aus}});
    hub.signal(SIGTERM);
    ASSERT_TRUE(hub.warteEnde(10s));
    rohr.schliesseSchreibende();
    ASSERT_TRUE(aus.warte([](const std::string&) { return false; }, 10s) || aus.zu());

    const std::string k = quelle.schluessel();
    std::istringstream in(aus.text());
    std::string zeile;
    ASSERT_TRUE(std::getline(in, zeile));
    EXPECT_EQ(zeile, "Verbinde mit Client " + k);
    const std::regex notiz("velmaro: ([0-9]+) log lines dropped");
    long naechste = 0, gezaehlt = 0, notizen = 0;
    while (std::getline(in, zeile)) {
        std::smatch m;
        if (std::regex_match(zeile, m, notiz)) {
            const long n = std::stol(m[1]);
            EXPECT_GT(n, 0);
            naechste += n;
            gezaehlt += n;
            ++notizen;
            continue;
        }
        const std::string erwartet =
            naechste < Anzahl ? k + "|||ZLV:" + std::to_string(naechste) : k + "|||PING:";
        ASSERT_EQ(zeile, erwartet);
        ++naechste;
    }
    EXPECT_EQ(aus.text().back(), '\n');
    EXPECT_EQ(naechste, Anzahl + 1);
    EXPECT_GT(gezaehlt, 0);
    EXPECT_GE(notizen, 1);
}

// --log-file: the lines of standard output, each after its local time; SIGHUP
// opens the file again after logrotate has renamed it.
TEST(HubLog, LogFileWithTimeAndReopen)
{
    const auto dir = std::filesystem::temp_directory_path() / ("hublog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto datei = dir / "velmaro.log";
    Optionen o;
    o.umgebung = {{"TZ", "XYZ-01:30"}};  // local time 1 h 30 min ahead of UTC
    Hub hub(o, {"--log-file", datei.string()});
    Tcp c(PortNeu);
    c.sende("ID:K|1,L\\x\r\nZLV:a\x85\r\n");
    const std::string k = c.schluessel();
    ASSERT_NE(warteZeile(hub.out, k + "|L\\x5Cx|K\\x7C1|ZLV:a\\x85"), npos);
    ASSERT_TRUE(pingBeantwortet(c, 5s));
    ASSERT_NE(warteZeile(hub.out, k + "|L\\x5Cx|K\\x7C1|PING:"), npos);

    // Standard output keeps its lines; the file has the same after a time.
    const std::string stdoutText = hub.out.text();
    const std::regex zeit("([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+01:30) (.*)");
    const auto ohneZeit = [&](const std::string& text) {
        std::string rest;
        for (const std::string& z : zeilen(text)) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(z, m, zeit)) << z;
            rest += m[2].str() + '\n';
        }
        return rest;
    };
    for (int i = 0; i < 100 && lies(datei).size() < stdoutText.size(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ohneZeit(lies(datei)), stdoutText);

    const auto alt = dir / "velmaro.log.1";
    std::filesystem::rename(datei, alt);
    hub.signal(SIGHUP);
    for (int i = 0; i < 100 && !std::filesystem::exists(datei); ++i)
        std::this_thread::sleep_for(20ms);
    c.sende("ZLV:b\r\n");
    ASSERT_NE(warteZeile(hub.out, k + "|L\\x5Cx|K\\x7C1|ZLV:b"), npos);
    for (int i = 0; i < 100 && lies(datei).empty(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ohneZeit(lies(alt)), stdoutText);
    EXPECT_EQ(ohneZeit(lies(datei)), k + "|L\\x5Cx|K\\x7C1|ZLV:b\n");

    hub.signal(SIGTERM);
    const auto status = hub.warteEnde(5s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::filesystem::remove_all(dir);
}

// The window writes the same log file, and SIGHUP reopens it there too.
TEST(HubLog, WindowLogFile)
{
    const auto dir = std::filesystem::temp_directory_path() / ("hublogw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto datei = dir / "velmaro.log";
    Optionen o;
    o.umgebung = {{"QT_QPA_PLATFORM", "offscreen"}, {"TZ", "UTC0"}};
    Prozess fenster({VELMARO_BIN, "--log-file", datei.string()}, o);
    std::unique_ptr<Tcp> c;
    for (int i = 0; i < 100 && !c; ++i) {
        try {
            c = std::make_unique<Tcp>(PortNeu);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(c);
    c->sende("ZLV:a|b\\\r\n");
    ASSERT_TRUE(pingBeantwortet(*c, 5s));
    const std::regex zeile("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+00:00 (.*)");
    std::string text;
    for (int i = 0; i < 100 && zeilen(text).size() < 3; ++i) {
        std::this_thread::sleep_for(20ms);
        text = lies(datei);
    }
    const std::string k = c->schluessel();
    const std::vector<std::string> erwartet = {"Verbinde mit Client " + k, k + "|||ZLV:a|b\\x5C", k + "|||PING:"};
    std::vector<std::string> gelesen;
    for (const std::string& z : zeilen(text)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(z, m, zeile)) << z;
        gelesen.push_back(m[1].str());
    }
    EXPECT_EQ(gelesen, erwartet);

    std::filesystem::rename(datei, dir / "velmaro.log.1");
    fenster.signal(SIGHUP);
    for (int i = 0; i < 100 && !std::filesystem::exists(datei); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(pingBeantwortet(*c, 5s));
    for (int i = 0; i < 100 && lies(datei).empty(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(lies(datei).find(" " + k + "|||PING:\n"), npos);
    EXPECT_EQ(fenster.out.text(), "");  // the window writes no standard output
    std::filesystem::remove_all(dir);
}

// A log file that cannot be written is told once on stderr; the hub goes on.
TEST(HubLog, UnwritableLogFileToldOnce)
{
    Hub hub({}, {"--log-file", "/nonexistent-velmaro-dir/velmaro.log"});
    Tcp c(PortNeu);
    ASSERT_NE(warteZeile(hub.out, "Verbinde mit Client " + c.schluessel()), npos);
    hub.signal(SIGHUP);  // a second try fails as well
    c.sende("ZLV:a\r\n");
    ASSERT_TRUE(pingBeantwortet(c, 5s));
    ASSERT_NE(warteZeile(hub.out, c.schluessel() + "|||ZLV:a"), npos);
    const std::string meldung =
        "velmaro: log file /nonexistent-velmaro-dir/velmaro.log: cannot open: No such file or directory\n";
    EXPECT_NE(hub.err.warteAuf(meldung, 0, 5s), npos);
    std::this_thread::sleep_for(200ms);
    const std::string err = hub.err.text();
    EXPECT_EQ(err.find(meldung), err.rfind(meldung)) << err;
    hub.signal(SIGTERM);
    const auto status = hub.warteEnde(5s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// A second hub cannot have the ports: it says why and exits with 1, so that a
// service manager sees it; the first hub serves on.
TEST(HubLog, SecondHubExitsOneFirstServesOn)
{
    Hub erster;
    ASSERT_EQ(erster.ersteFehlerZeile, "watch: 0");
    Tcp c(PortNeu);
    ASSERT_NE(warteZeile(erster.out, "Verbinde mit Client " + c.schluessel()), npos);

    Hub zweiter;
    EXPECT_EQ(zweiter.ersteFehlerZeile.rfind("QJ-Server-KT: listen on 0.0.0.0:50099: ", 0), 0u)
        << zweiter.ersteFehlerZeile;
    const auto status = zweiter.warteEnde(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(zweiter.out.text(), "");

    EXPECT_TRUE(pingBeantwortet(c, 5s));
    Tcp d(PortAlt);
    EXPECT_NE(warteZeile(erster.out, "Verbinde mit Client " + d.schluessel()), npos);
}

}  // namespace
