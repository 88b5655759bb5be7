// SPDX-License-Identifier: GPL-3.0-or-later
// The real hub with its archive: telegrams and the board kept across a
// restart, and a database that does not work told once while the bus goes on.
#include "Velmaro/app/tests/TestHelpers.h"
#include "Velmaro/app/tests/TimeBound.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hubtest;
namespace fs = std::filesystem;

namespace {

// Starts the real hub as a child process, talks to it over loopback sockets, ends it with SIGTERM
// and then reads its SQLite file to see what was kept. The usual path is a fresh directory from
// testDir, a hub on a database in it, the fixed conversation in exchange, cleanEnd, and query on
// the result. Expected row counts rest on exchange: it makes three connections and four archived
// rows, so a change to its traffic changes the numbers in several tests. The database is read
// after the hub has ended, when its archive is closed.
constexpr auto npos = std::string::npos;

// The process id keeps parallel runs apart, and remove_all clears what an earlier process with the
// same id left behind, so old rows can't add to the counts.
fs::path testDir(const std::string& name)
{
    fs::path d = fs::path(HUB_ARCHIVE_TEST_DIR) / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// One value of the first row of `sql`, or empty.
std::string query(const fs::path& db, const std::string& sql)
{
    // Read-only, so a missing database is not created by looking at it. A failed open, bad SQL, no
    // row and a NULL value all give the empty string, which then differs from an expected count
    // such as "4".
    sqlite3* d = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(d, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW
            && sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The text belongs to the statement, so it is copied into out before this. The statement
        // has to go before the close, or sqlite3_close refuses with SQLITE_BUSY; finalizing a null
        // statement does nothing.
        sqlite3_finalize(s);
    }
    // Also needed after a failed open, since SQLite usually hands out a handle even then.
    sqlite3_close(d);
    return out;
}

// True if the hub ends by itself with code 0 within 10 seconds of SIGTERM. A process killed by the
// signal fails WIFEXITED, so the hub has to handle SIGTERM and shut down in order.
bool cleanEnd(Hub& hub)
{
    hub.signal(SIGTERM);
    const auto status = hub.waitEnd(10s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Both formats pass through as before, with the archive taking every telegram.
void exchange(Hub& hub)
{
    Tcp a(PortNeu);
    Tcp b(PortNeu);
    Tcp old(PortAlt);
    // A telegram sent before the hub knows a client would not reach it, so the connect line of the
    // client opened last is awaited before the first send.
    ASSERT_TRUE(waitFor(hub.out, Wanted::line("Verbinde mit Client " + old.key())));
    a.sendBytes("ID:DTN,Devezu\r\nZLV:4210  4711420100\r\n");
    // The first bytes b gets are the telegram, so the ID line was not passed on. The length is 4
    // for "ZLV:", 16 for the telegram and 2 for the line end, 22 in all.
    EXPECT_EQ(b.receive(22), "ZLV:4210  4711420100\r\n");
    // The old format drops the prefix and pads the 16 characters to 20, which with the line end
    // gives 22 again.
    EXPECT_EQ(old.receive(22), "4210  4711420100    \r\n");
    // The old client sends 20 characters without a line end; the others get them with prefix and
    // line end, 4 + 20 + 2 = 26.
    old.sendBytes("4251   815430100    ");
    EXPECT_EQ(b.receive(26), "ZLV:4251   815430100    \r\n");
    // This is the first thing a receives, which also shows that its own telegram was not sent back
    // to it.
    EXPECT_EQ(a.receive(26), "ZLV:4251   815430100    \r\n");
    a.sendBytes("PING:\r\n");
    EXPECT_EQ(a.receive(7), "PONG:\r\n");
}

TEST(HubArchive, TelegramsAndBoardSurviveARestart)
{
    const fs::path dir = testDir("restart");
    const fs::path db = dir / "archive.sqlite";
    {
        Hub hub({}, {"--archive", db.string()});
        ASSERT_EQ(hub.firstErrorLine, "watch: 0");
        exchange(hub);
        ASSERT_TRUE(cleanEnd(hub));
        EXPECT_EQ(hub.err.text().find("velmaro: archive"), npos) << hub.err.text();
    }
    // Four rows: the ID line, the telegram from a, the one from old, and PING. The answers of the
    // hub are not counted.
    EXPECT_EQ(query(db, "SELECT sum(rows) FROM partitions"), "4");  // the ID line and PING too
    EXPECT_EQ(query(db, "SELECT count(*) FROM connections WHERE connected = 1"), "3");
    // Board fields keep their fixed width of six characters, so train 4711 is stored with two
    // leading blanks and 815 below with three.
    EXPECT_EQ(query(db, "SELECT train FROM board WHERE address = '420100'"), "  4711");
    EXPECT_EQ(query(db, "SELECT offer FROM board WHERE address = '430100'"), "   815");
    // The names come from the ID line a sent before its telegram: the short one stands before the
    // comma, the long one after it.
    EXPECT_EQ(query(db, "SELECT by_short || ',' || by_long FROM board WHERE address = '420100'"), "DTN,Devezu");

    // The restarted hub keeps adding to it and still serves.
    Hub again({}, {"--archive", db.string()});
    ASSERT_EQ(again.firstErrorLine, "watch: 0");
    {
        Tcp a(PortNeu);
        Tcp b(PortNeu);
        ASSERT_TRUE(waitFor(again.out, Wanted::line("Verbinde mit Client " + b.key())));
        // The same train now appears at 430200. One more telegram takes the sum of rows from 4 to
        // 5, and the board must clear 420100, a position this second hub knows from the database
        // alone.
        a.sendBytes("ZLV:4210  4711430200\r\n");
        EXPECT_EQ(b.receive(22), "ZLV:4210  4711430200\r\n");
    }
    ASSERT_TRUE(cleanEnd(again));
    EXPECT_EQ(query(db, "SELECT sum(rows) FROM partitions"), "5");
    // The train moved on: the restored position was cleared by the rules.
    EXPECT_EQ(query(db, "SELECT train FROM board WHERE address = '420100'"), "      ");
    EXPECT_EQ(query(db, "SELECT train FROM board WHERE address = '430200'"), "  4711");
}

// A hub that stops ends every client as its socket layer ends any other:
// each end is archived before the archive closes, without a disconnect line,
// and the end stays within its second with thousands of clients.
TEST(HubArchive, EveryClientsEndIsArchivedWhenTheHubStops)
{
    constexpr int Clients = 3000;
    const fs::path dir = testDir("stop");
    const fs::path db = dir / "archive.sqlite";
    Hub hub({}, {"--archive", db.string()});
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");
    std::vector<std::unique_ptr<Tcp>> clients;
    // Odd numbers go to the old port and even ones to the new, 1500 clients each, so both kinds of
    // connection are ended by the stop.
    for (int i = 0; i < Clients; ++i)
        clients.push_back(std::make_unique<Tcp>(i % 2 ? PortAlt : PortNeu));
    ASSERT_TRUE(waitFor(hub.out, Wanted::line("Verbinde mit Client " + clients.back()->key()), 30s));

    // Taken before the signal, so the time covers the whole shutdown, including the archiving of
    // 3000 ends.
    const auto start = std::chrono::steady_clock::now();
    hub.signal(SIGTERM);
    const auto status = hub.waitEnd(10s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_LT(took, velmaro::timeBound(1s))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The clients stay open until here, so the ends in the archive come from the hub and not from
    // clients leaving.
    for (const auto& c : clients)
        EXPECT_TRUE(c->waitEnd(1s)) << c->key();
    EXPECT_EQ(hub.out.text().find("Trenne von Client"), npos);
    EXPECT_EQ(query(db, "SELECT count(*) FROM connections WHERE connected = 1"), std::to_string(Clients));
    EXPECT_EQ(query(db, "SELECT count(*) FROM connections WHERE connected = 0"), std::to_string(Clients));
    // Each end after a connect of its key (a port may have been used before).
    EXPECT_EQ(query(db, "SELECT count(*) FROM connections d WHERE d.connected = 0 AND EXISTS (SELECT 1 FROM "
                        "connections c WHERE c.key = d.key AND c.connected = 1 AND c.id < d.id)"),
              std::to_string(Clients));
}

// With its window, SIGTERM closes the window and the hub ends the same way.
TEST(HubArchive, TheWindowEndsOnSigtermAndArchivesEveryEnd)
{
    const fs::path dir = testDir("window");
    const fs::path db = dir / "archive.sqlite";
    Options o;
    // The offscreen platform lets Qt open its window without a display.
    o.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    Process p({VELMARO_BIN, "--archive", db.string(), "--http", "off"}, o);
    // This test does not wait for a ready line, so the port is polled. A probe that succeeds is a
    // real connection and leaves its own rows in the archive.
    const auto listening = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(PortAlt);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!listening() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // The loop stops at its first success and this call connects once more, which makes the two
    // probes counted below.
    ASSERT_TRUE(listening());
    {
        Tcp a(PortNeu);
        Tcp b(PortAlt);
        a.sendBytes("PING:\r\n");
        ASSERT_EQ(a.receive(7), "PONG:\r\n");
        // Both clients are still connected here, so their ends have to come from the shutdown.
        p.signal(SIGTERM);
        const auto status = p.waitEnd(10s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << (status ? *status : -1);
    }
    // The two probes of the port and the two clients: every connect has its end.
    EXPECT_EQ(query(db, "SELECT count(*) FROM connections WHERE connected = 0"),
              query(db, "SELECT count(*) FROM connections WHERE connected = 1"));
    // Equal counts would also hold at 0 and 0, so ends must really be there.
    EXPECT_NE(query(db, "SELECT count(*) FROM connections WHERE connected = 0"), "0");
}

TEST(HubArchive, CorruptFileIsToldOnceMovedAsideAndTheBusGoesOn)
{
    const fs::path dir = testDir("corrupt");
    const fs::path db = dir / "archive.sqlite";
    // Plain question marks lack the header of an SQLite file, so the hub finds a file it cannot
    // use as a database.
    std::ofstream(db, std::ios::binary) << std::string(10000, '?');
    Hub hub({}, {"--archive", db.string()});
    ASSERT_TRUE(waitFor(hub.err, Wanted::line("watch: 0")));  // told before the listeners start
    exchange(hub);
    ASSERT_TRUE(cleanEnd(hub));
    const std::string err = hub.err.text();
    // The first notice of corruption must also be the last text with the archive prefix, so any
    // further archive message after it fails here.
    EXPECT_EQ(err.find("velmaro: archive " + db.string() + ": corrupt"), err.rfind("velmaro: archive ")) << err;
    EXPECT_NE(err.find("moved to " + db.string() + ".corrupt-"), npos) << err;
    // The four rows are at the original path: a new database took the place of the moved one.
    EXPECT_EQ(query(db, "SELECT sum(rows) FROM partitions"), "4");
}

TEST(HubArchive, ArchiveThatCannotBeOpenedIsToldOnceAndTheBusGoesOn)
{
    const fs::path dir = testDir("unopenable");
    // The parent folder is missing, and SQLite creates a file but no folders.
    const fs::path db = dir / "no-such-folder" / "archive.sqlite";
    Hub hub({}, {"--archive", db.string()});
    ASSERT_TRUE(waitFor(hub.err, Wanted::line("watch: 0")));
    exchange(hub);
    ASSERT_TRUE(cleanEnd(hub));
    const std::string err = hub.err.text();
    const std::string told = "velmaro: archive " + db.string() + ": cannot open";
    // Checked first, because without any notice find and rfind would both give npos and the
    // comparison below would pass.
    EXPECT_NE(err.find(told), npos) << err;
    EXPECT_EQ(err.find(told), err.rfind(told)) << err;
}

TEST(HubArchive, ArchiveOffKeepsNoFile)
{
    const fs::path dir = testDir("off");
    Options o;
    // Points the user's data directory into the test directory, where a kept archive would show
    // up.
    o.environment = {{"XDG_DATA_HOME", dir.string()}};
    Hub hub(o, {"--archive", "off"});
    exchange(hub);
    ASSERT_TRUE(cleanEnd(hub));
    EXPECT_FALSE(fs::exists(dir / "velmaro"));
}

TEST(HubArchive, DefaultPlaceIsTheStateDirectoryUnderSystemd)
{
    const fs::path dir = testDir("state");
    Options o;
    // No --archive is given, so the place comes from this variable, which systemd sets for a
    // service with a state directory.
    o.environment = {{"STATE_DIRECTORY", dir.string()}};
    Hub hub(o);
    exchange(hub);
    ASSERT_TRUE(cleanEnd(hub));
    EXPECT_EQ(query(dir / "archive.sqlite", "SELECT sum(rows) FROM partitions"), "4");
}

// Arguments put after --headless, and the line stderr must begin with.
struct BadOption {
    std::vector<std::string> args;
    std::string message;
};

TEST(HubArchive, WrongArchiveOptionsAreRefused)
{
    const std::vector<BadOption> cases = {
        {{"--archive"}, "velmaro: --archive needs a path or off"},
        {{"--archive", ""}, "velmaro: --archive needs a path or off"},
        {{"--archive-days", "0"}, "velmaro: --archive-days needs a number of days from 1 to 36500"},
        {{"--archive-days", "x"}, "velmaro: --archive-days needs a number of days from 1 to 36500"},
        {{"--archive-max-mb", "-5"}, "velmaro: --archive-max-mb needs a number of MB from 1 to 1073741824"},
        {{"--archive-max-mb"}, "velmaro: --archive-max-mb needs a number of MB from 1 to 1073741824"},
    };
    for (const BadOption& c : cases) {
        std::vector<std::string> argv{VELMARO_BIN, "--headless"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // A plain Process, since these runs must end by themselves before any hub is ready.
        Process p(argv);
        const auto status = p.waitEnd(10s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << c.message;
        EXPECT_EQ(WEXITSTATUS(*status), 2) << c.message;
        // One character more than the message, to include its line end: main prints the help right
        // after it, so the rest of stderr is not compared.
        EXPECT_EQ(p.err.text().substr(0, c.message.size() + 1), c.message + "\n") << p.err.text();
    }
}

}  // namespace
