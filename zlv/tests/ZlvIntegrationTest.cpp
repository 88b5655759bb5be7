// SPDX-License-Identifier: GPL-3.0-or-later
// zlv against the real hub, `velmaro --headless`. Runs inside a private network
// namespace (tools/netns-run), so the broadcasts and the fixed ports stay in it.
#include "Velmaro/app/tests/TestHelpers.h"
#include "zlv/core/Record.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

#include <sys/wait.h>

namespace {

// AddressSanitizer keeps freed memory in quarantine: a bound on memory grows with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long MemoryScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long long MemoryScale = 4;
#else
constexpr long long MemoryScale = 1;
#endif
#else
constexpr long long MemoryScale = 1;
#endif

constexpr int RunMs = 30000;  // bound for any one run of zlv (a failing name lookup takes up to 13 s here)

// Where zlv runs: beside the test's hub, in a namespace of its own where no
// hub is, or in one without any network (a query cannot even be sent).
enum class Network { WithHub, Empty, NoNetwork };

}  // namespace

// Readable failures for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << testing::PrintToString(s.toStdString()); }
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << testing::PrintToString(l.join('|').toStdString());
}
QT_END_NAMESPACE

namespace {

struct ZlvRun {
    int code = -1;
    QString out, err;
};

QStringList linesOf(const QString& text)
{
    QStringList z = text.split('\n');
    if (!z.isEmpty() && z.last().isEmpty())
        z.removeLast();
    return z;
}

ZlvRun runResult(QProcess& p)
{
    ZlvRun l;
    l.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    l.out = QString::fromLatin1(p.readAllStandardOutput());
    l.err = QString::fromLatin1(p.readAllStandardError());
    return l;
}

// Runs a program to its end.
ZlvRun runToEnd(const QString& program, const QStringList& args, const QByteArray& input = {},
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(RunMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return runResult(p);
}

ZlvRun runZlv(const QStringList& args, const QByteArray& input = {}, Network network = Network::WithHub)
{
    switch (network) {
    case Network::Empty:
        return runToEnd(NETNS_RUN, QStringList{ZLV_BIN} + args, input);
    case Network::NoNetwork:
        // Not even loopback is up in the inner namespace.
        return runToEnd(NETNS_RUN, QStringList{"unshare", "-rn", ZLV_BIN} + args, input);
    case Network::WithHub:
        break;
    }
    return runToEnd(ZLV_BIN, args, input);
}

// Runs zlv with a socket() that ends it with 99 (tests/NoSocket.cpp).
ZlvRun runWithoutSockets(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", NO_SOCKET_LIB);
    // A sanitizer build wants its runtime first; the guard comes first here.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    return runToEnd(ZLV_BIN, args, {}, env);
}

// Runs zlv in a namespace of its own where a stand-in hub answers every query
// with one reply per port text (see answerQueries below).
ZlvRun runZlvWithReplies(const QStringList& portTexts, const QStringList& args)
{
    return runToEnd(NETNS_RUN, QStringList{QCoreApplication::applicationFilePath(), "--answer-queries"} + portTexts
                                   + QStringList{"--"} + args);
}

// A zlv that runs alongside the test: listen, record.
class Background {
public:
    // `ownNamespace`: in a network namespace of its own, where no hub is
    // (netns-run execs, so the process is zlv).
    explicit Background(const QStringList& args, bool ownNamespace = false)
        : p_(argv(args, ownNamespace))
    {
    }
    void terminate() { p_.signal(SIGTERM); }
    testing::AssertionResult waitForStderr(const QString& text, int ms = 10000)
    {
        return hubtest::waitFor(p_.err, hubtest::Wanted::text(text.toStdString()), hubtest::Timeout(ms));
    }
    ZlvRun finish(int ms = RunMs)
    {
        const std::optional<int> status = p_.waitEnd(hubtest::Timeout(ms));
        if (!status)
            return {};  // killed at the end of the test
        ZlvRun l;
        l.code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        l.out = QString::fromLatin1(QByteArray::fromStdString(p_.out.text()));
        l.err = QString::fromLatin1(QByteArray::fromStdString(p_.err.text()));
        return l;
    }

private:
    static std::vector<std::string> argv(const QStringList& args, bool ownNamespace)
    {
        std::vector<std::string> z;
        if (ownNamespace)
            z.push_back(NETNS_RUN);
        z.push_back(ZLV_BIN);
        for (const QString& a : args)
            z.push_back(a.toStdString());
        return z;
    }
    hubtest::Process p_;
};

// The hub, started as every test starts it (hubtest::Hub), with its protocol
// log from standard output.
class Hub {
public:
    bool start()
    {
        try {
            hub_ = std::make_unique<hubtest::Hub>();
        } catch (const std::exception&) {
            return false;
        }
        return hub_->firstErrorLine == "watch: 0";
    }
    void stop()
    {
        if (!hub_)
            return;
        hub_->signal(SIGTERM);
        hub_->waitEnd(hubtest::Timeout(5000));  // or killed with the object
    }
    qsizetype mark() const { return static_cast<qsizetype>(hub_->out.size()); }
    // Waits until the log holds `text` behind `from`.
    testing::AssertionResult waitForLog(const QByteArray& text, qsizetype from = 0, int ms = 10000)
    {
        return hubtest::waitFor(hub_->out, hubtest::Wanted::text(text.toStdString(), static_cast<std::size_t>(from)),
                                hubtest::Timeout(ms));
    }
    QByteArray log() const { return QByteArray::fromStdString(hub_->out.text()); }

private:
    std::unique_ptr<hubtest::Hub> hub_;
};

class ZlvAgainstHubTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        hub_ = new Hub;
        hubRunning_ = QFileInfo(VELMARO_BIN).isExecutable() && hub_->start();
    }
    static void TearDownTestSuite()
    {
        hub_->stop();
        delete hub_;
        hub_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(hubRunning_) << "the hub did not start: " << VELMARO_BIN; }

    // Sends with zlv and waits until the hub has logged the telegram, so the
    // next sender's telegrams cannot overtake it.
    void sendAndWait(const QStringList& args, const QByteArray& inLog, const QByteArray& input = {})
    {
        const qsizetype from = hub_->mark();
        const ZlvRun l = runZlv(args, input);
        ASSERT_EQ(l.code, 0) << l.err.toStdString();
        EXPECT_EQ(l.out, "");
        ASSERT_TRUE(hub_->waitForLog(inLog, from)) << inLog.toStdString();
    }

    // A plain TCP client, as another program on the bus would be.
    void sendAsOtherClient(quint16 port, const QByteArray& bytes, const QByteArray& inLog)
    {
        const qsizetype from = hub_->mark();
        QTcpSocket s;
        s.connectToHost("127.0.0.1", port);
        ASSERT_TRUE(s.waitForConnected(5000));
        s.write(bytes);
        ASSERT_TRUE(s.waitForBytesWritten(5000));
        ASSERT_TRUE(hub_->waitForLog(inLog, from)) << inLog.toStdString();
        s.disconnectFromHost();
    }

    static Hub* hub_;
    static bool hubRunning_;
};

Hub* ZlvAgainstHubTest::hub_ = nullptr;
bool ZlvAgainstHubTest::hubRunning_ = false;

TEST_F(ZlvAgainstHubTest, DiscoverFindsTheHub)
{
    const ZlvRun l = runZlv({"discover", "--wait", "1"});
    EXPECT_EQ(l.code, 0) << l.err.toStdString();
    // One hub, however many copies of its answer arrive.
    const QStringList z = linesOf(l.out);
    ASSERT_EQ(z.size(), 1) << l.out.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d+\.\d+\.\d+:50100$)").match(z[0]).hasMatch()) << z[0].toStdString();
}

// Four listeners, both formats, decoded and raw, see what zlv send (both
// formats, a station telegram and standard input) and two plain clients send.
TEST_F(ZlvAgainstHubTest, ListenSeesWhatOthersSend)
{
    const QStringList decoded = {
        R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")",
        R"(ZLV Typ="05" ZugNr="   12 " Adresse="004201" Vorsatz="42")",
        R"(ZLV Typ="51" ZugNr="   815" Adresse="430200" Vorsatz="42")",
        R"(ZLV Typ="53" ZugNr="   815" Adresse="430200" Vorsatz="42")",
        R"(ZLV Typ="06" ZugNr="  4711" Adresse="420100" Vorsatz="42" Rest="x")",
        R"(UHR 10:03:00)",
    };
    // Old-format receivers get the over-long body cut or filled to 20 characters.
    QStringList decodedOld = decoded;
    decodedOld[4] = R"(ZLV Typ="06" ZugNr="  4711" Adresse="420100" Vorsatz="42" Rest="x   ")";
    struct Listener {
        QStringList args;
        QByteArray idInLog;
        QStringList lines;
    };
    const std::vector<Listener> listeners = {
        {{"--id", "LN,Lauscher-Neu"}, "|ID:LN,Lauscher-Neu", decoded},
        {{"--old", "--id", "LA,Lauscher-Alt"}, "|4292  LA   Lauscher-", decodedOld},
        {{"--raw", "--id", "RN,Roh-Neu"},
         "|ID:RN,Roh-Neu",
         {R"(ZLV:4210  4711420100\x0D\x0A)", R"(ZLV:4205   12 004201    \x0D\x0A)", R"(ZLV:4251   815430200\x0D\x0A)",
          R"(ZLV:4253   815430200    \x0D\x0A)", R"(ZLV:4206  4711420100x\x0D\x0A)", R"(UHR:10:03:00\x0D\x0A)"}},
        {{"--raw", "--old", "--id", "RA,Roh-Alt"},
         "|4292  RA   Roh-Alt",
         {R"(4210  4711420100    \x0D\x0A)", R"(4205   12 004201    \x0D\x0A)", R"(4251   815430200    \x0D\x0A)",
          R"(4253   815430200    \x0D\x0A)", R"(4206  4711420100x   \x0D\x0A)", R"(999110:03:00        \x0D\x0A)"}},
    };
    std::vector<std::unique_ptr<Background>> runs;
    for (const Listener& l : listeners) {
        const qsizetype from = hub_->mark();
        runs.push_back(std::make_unique<Background>(QStringList{"listen", "127.0.0.1", "-c", "6"} + l.args));
        ASSERT_TRUE(hub_->waitForLog(l.idInLog, from)) << l.idInLog.toStdString();
    }

    // The hub takes the sender's names from --id, in both formats.
    sendAndWait({"send", "127.0.0.1", "--id", "ZS,Zlv-Sender", "10", "4711", "420100"},
                "|Zlv-Sender|ZS|ZLV:4210  4711420100\n");
    // --lenient: "12a" is cleaned as a station cleans it, instead of refused.
    sendAndWait({"send", "127.0.0.1", "--old", "--lenient", "--id", "ZA,Alt-Sender", "5", "12a", "4201"},
                "|ZA   Alt-Sende|ZA|4205   12 004201    \n");
    sendAsOtherClient(50100, "ZLV:4251   815430200\r\n", "|ZLV:4251   815430200\n");
    sendAsOtherClient(50099, "4253   815430200    ", "|4253   815430200    \n");
    sendAndWait({"send", "127.0.0.1", "-"}, "|UHR:1:5:30\n", "ZLV:4206  4711420100x\r\n\nUHR:1:5:30");

    const QRegularExpression timePattern(R"(^\d\d:\d\d:\d\d\.\d\d\d $)");
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        SCOPED_TRACE(listeners[i].args.join(' ').toStdString());
        const ZlvRun l = runs[i]->finish();
        EXPECT_EQ(l.code, 0) << l.err.toStdString();
        QStringList withoutTime;
        for (const QString& z : linesOf(l.out)) {
            EXPECT_TRUE(timePattern.match(z.left(13)).hasMatch()) << z.toStdString();
            withoutTime << z.mid(13);
        }
        EXPECT_EQ(withoutTime, listeners[i].lines) << l.out.toStdString();
    }
}

TEST_F(ZlvAgainstHubTest, PingGetsAnswers)
{
    for (const QString& target : {QString("127.0.0.1"), QString()}) {
        SCOPED_TRACE(target.isEmpty() ? "found by discovery" : target.toStdString());
        QStringList args{"ping", "-c", "3", "-i", "0.05"};
        if (!target.isEmpty())
            args << target;
        const ZlvRun l = runZlv(args);
        EXPECT_EQ(l.code, 0) << l.err.toStdString();
        const QStringList z = linesOf(l.out);
        ASSERT_EQ(z.size(), 6) << l.out.toStdString();
        for (int i = 0; i < 3; ++i) {
            const auto m =
                QRegularExpression(R"(^PONG from ([\d.]+):50100: seq=(\d+) time=\d+\.\d{3} ms$)").match(z[i]);
            ASSERT_TRUE(m.hasMatch()) << z[i].toStdString();
            EXPECT_EQ(m.captured(2).toInt(), i + 1);
        }
        EXPECT_TRUE(z[3].startsWith("--- ") && z[3].endsWith(":50100 ping statistics ---")) << z[3].toStdString();
        EXPECT_EQ(z[4], "3 sent, 3 received, 0% lost");
        const auto m = QRegularExpression(R"(^rtt min/avg/max = ([\d.]+)/([\d.]+)/([\d.]+) ms$)").match(z[5]);
        ASSERT_TRUE(m.hasMatch()) << z[5].toStdString();
        EXPECT_LE(m.captured(1).toDouble(), m.captured(2).toDouble());
        EXPECT_LE(m.captured(2).toDouble(), m.captured(3).toDouble());
    }
}

// Failures: message on stderr, no data on stdout (ping still prints its
// statistics), the documented exit code.
TEST_F(ZlvAgainstHubTest, FailuresHaveTheirExitCode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile broken(dir.filePath("broken.rec"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("0\tnew\tZLV:a\n5\tnew\n");
    broken.close();

    struct Case {
        QStringList args;
        Network network;
        int code;
        QString message;
        QString output = {};  // the last line on stdout; none when empty
    };
    const std::vector<Case> cases = {
        {{"discover", "--wait", "0.3"}, Network::Empty, 1, "no hub answered within 0.3 s"},
        {{"send", "--wait", "0.3", "10", "4711", "420100"}, Network::Empty, 1, "no hub answered"},
        {{"listen", "--once", "--wait", "0.3"}, Network::Empty, 1, "no hub answered"},
        // Not one query went out: nobody could have answered.
        {{"discover", "--wait", "0.3"}, Network::NoNetwork, 3, "cannot search for hubs: the query could not be sent: "},
        {{"send", "--wait", "0.3", "10", "4711", "420100"},
         Network::NoNetwork,
         3,
         "cannot search for a hub: the query could not be sent: "},
        {{"ping", "--wait", "0.3"}, Network::NoNetwork, 3, "cannot search for a hub: the query could not be sent: "},
        // The old port takes "PING:1" for a telegram and never answers.
        {{"ping", "127.0.0.1:50099", "-c", "1", "-W", "0.3"},
         Network::WithHub,
         1,
         "no answer from 127.0.0.1:50099",
         "1 sent, 0 received, 100% lost"},
        {{"send", "10"}, Network::WithHub, 2, "needs TYP ZUGNR ADRESSE"},
        {{"frobnicate"}, Network::WithHub, 2, "unknown command"},
        {{"bridge", "--nats", "127.0.0.1:4222"}, Network::WithHub, 2, "bridge: missing --site"},
        {{"send", "127.0.0.1:1", "10", "4711", "420100"}, Network::WithHub, 3, "cannot connect to 127.0.0.1:1"},
        {{"listen", "127.0.0.1:1", "--once"}, Network::WithHub, 3, "cannot connect to 127.0.0.1:1"},
        {{"replay", "127.0.0.1", dir.filePath("missing.rec")}, Network::WithHub, 4, "cannot read"},
        {{"replay", "127.0.0.1", broken.fileName()}, Network::WithHub, 4, "line 2: expected"},
        {{"record", "127.0.0.1", dir.filePath("no/folder.rec")}, Network::WithHub, 4, "cannot write"},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.args.join(' ').toStdString());
        const ZlvRun l = runZlv(f.args, {}, f.network);
        EXPECT_EQ(l.code, f.code) << l.err.toStdString();
        EXPECT_EQ(linesOf(l.out).value(linesOf(l.out).size() - 1), f.output) << l.out.toStdString();
        EXPECT_TRUE(l.err.contains(f.message)) << l.err.toStdString();
        EXPECT_FALSE(l.err.contains(": \n")) << "a reason is missing: " << l.err.toStdString();
    }
}

// Replies naming a port that cannot be connected to: discover shows them as
// read; the other commands say so, skip them and go on with the next reply.
TEST(ZlvAgainstRepliesTest, PortsFromTheReplies)
{
    struct Case {
        QStringList portTexts;  // one reply each, in this order, to every query
        QStringList args;
        int code;
        QStringList output;         // stdout, the address replaced by A
        QStringList messages = {};  // each on stderr once, the address replaced by A
        QStringList never = {};     // never on stderr
    };
    const std::vector<Case> cases = {
        {{"50100", "0", "70000", "99999999999999", "abc"},
         {"discover", "--wait", "0.5"},
         0,
         {"A:50100", "A:0", "A:70000", "A:999999999"}},
        // Nothing listens in that namespace, so the attempt shows which reply was taken.
        {{"0", "70000", "50100"},
         {"send", "--wait", "5", "10", "4711", "420100"},
         3,
         {},
         {"ignoring the hub at A: its reply names port 0, which cannot be connected to",
          "ignoring the hub at A: its reply names port 70000, which cannot be connected to",
          "cannot connect to A:50100"}},
        {{"0", "70000"},
         {"send", "--wait", "0.5", "10", "4711", "420100"},
         1,
         {},
         {"its reply names port 0", "its reply names port 70000", "no hub with a usable port answered within 0.5 s"},
         {"cannot connect"}},
        // The old format connects to its fixed port, whatever the reply names.
        {{"0"},
         {"send", "--old", "--wait", "5", "10", "4711", "420100"},
         3,
         {},
         {"cannot connect to A:50099"},
         {"ignoring"}},
    };
    const QRegularExpression address(R"(\d+\.\d+\.\d+\.\d+)");
    for (const Case& f : cases) {
        SCOPED_TRACE(f.portTexts.join(',').toStdString() + " / " + f.args.join(' ').toStdString());
        ZlvRun l = runZlvWithReplies(f.portTexts, f.args);
        l.out.replace(address, "A");
        l.err.replace(address, "A");
        EXPECT_EQ(l.code, f.code) << l.err.toStdString();
        EXPECT_EQ(linesOf(l.out), f.output);
        for (const QString& m : f.messages)
            EXPECT_EQ(l.err.count(m), 1) << m.toStdString() << " in " << l.err.toStdString();
        for (const QString& m : f.never)
            EXPECT_FALSE(l.err.contains(m)) << l.err.toStdString();
    }
}

// A record replayed into the hub gives the same telegrams in the same order,
// each within 20 ms of its recorded time. The first round is itself a replay
// of a hand-written file, so the test needs no timing of its own.
TEST_F(ZlvAgainstHubTest, RecordAndReplay)
{
    struct Round {
        QString format;
        QStringList args;
        std::vector<std::string> sent;   // the hand-written file's telegrams
        std::vector<std::string> heard;  // what a recorder gets for them
    };
    const std::vector<Round> rounds = {
        {"new",
         {},
         {"ZLV:4210  4711420100", "UHR:1:5:30", "ZLV:4251   815430200", "ZLV:4221  4711      ", "ZLV:42\\x5C\xE4"},
         {"ZLV:4210  4711420100", "UHR:10:03:00", "ZLV:4251   815430200", "ZLV:4221  4711      ", "ZLV:42\\x5C\xE4"}},
        {"old",
         {"--old"},
         {"4210  4711420100    ", "999110:03:00        ", "4251   815430200    ", "4221  4711          ", "42\xE4"},
         {"4210  4711420100    ", "999110:03:00        ", "4251   815430200    ", "4221  4711          ",
          "42\xE4                 "}},
    };
    const std::vector<std::int64_t> times = {0, 150, 400, 420, 700};

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.format.toStdString());
        const auto fmt = r.format == "old" ? telegram::Format::Old : telegram::Format::New;
        std::string handWritten = "# written by hand\n";
        for (std::size_t i = 0; i < times.size(); ++i)
            handWritten += zlv::recordLine({times[i], fmt, r.sent[i]});
        const QString source = dir.filePath(r.format + "-0.rec");
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(handWritten.data(), static_cast<qint64>(handWritten.size()));
        f.close();

        // Play a file while a recorder takes it down; returns the recording.
        auto playAndRecord = [&](const QString& file, const QString& id) -> zlv::Recording {
            const QString target = dir.filePath(r.format + "-" + id + ".rec");
            const qsizetype from = hub_->mark();
            Background recorder(
                QStringList{"record", "127.0.0.1", target, "-c", QString::number(times.size()), "--id", id} + r.args);
            EXPECT_TRUE(
                hub_->waitForLog(r.format == "old" ? ("|4292  " + id.toLatin1()) : ("|ID:" + id.toLatin1()), from));
            const ZlvRun replayRun = runZlv({"replay", "127.0.0.1", file});
            EXPECT_EQ(replayRun.code, 0) << replayRun.err.toStdString();
            EXPECT_EQ(replayRun.out, "");
            const ZlvRun l = recorder.finish();
            EXPECT_EQ(l.code, 0) << l.err.toStdString();
            EXPECT_EQ(l.out, "");
            QFile g(target);
            if (!g.open(QIODevice::ReadOnly))
                return {};
            const QByteArray content = g.readAll();
            return zlv::parseRecording(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
        };

        const zlv::Recording first = playAndRecord(source, "R1");
        ASSERT_EQ(first.error, "");
        const zlv::Recording second = playAndRecord(dir.filePath(r.format + "-R1.rec"), "R2");
        ASSERT_EQ(second.error, "");

        ASSERT_EQ(first.entries.size(), times.size());
        ASSERT_EQ(second.entries.size(), times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(first.entries[i].text, r.heard[i]);
            EXPECT_EQ(second.entries[i].text, first.entries[i].text);
            EXPECT_EQ(second.entries[i].format, fmt);
            // Never early; late only by what a busy machine's scheduler adds.
            EXPECT_GE(first.entries[i].ms, times[i] - 20);
            EXPECT_LE(first.entries[i].ms, times[i] + 2000);
            EXPECT_GE(second.entries[i].ms, first.entries[i].ms - 20);
            EXPECT_LE(second.entries[i].ms, first.entries[i].ms + 2000);
        }
    }
}

// Like a station, listen finds the hub again after it went away and came back.
TEST_F(ZlvAgainstHubTest, ListenReconnects)
{
    qsizetype from = hub_->mark();
    Background listeners({"listen", "-c", "1", "--id", "WV,Wieder"});
    ASSERT_TRUE(hub_->waitForLog("|ID:WV,Wieder", from));

    hub_->stop();
    ASSERT_TRUE(listeners.waitForStderr("reconnecting"));
    delete hub_;
    hub_ = new Hub;
    hubRunning_ = hub_->start();
    ASSERT_TRUE(hubRunning_);
    from = 0;
    ASSERT_TRUE(hub_->waitForLog("|ID:WV,Wieder", from));

    sendAndWait({"send", "127.0.0.1", "10", "4711", "420100"}, "|ZLV:4210  4711420100\n");
    const ZlvRun l = listeners.finish();
    EXPECT_EQ(l.code, 0) << l.err.toStdString();
    const QStringList z = linesOf(l.out);
    ASSERT_EQ(z.size(), 1) << l.out.toStdString();
    EXPECT_EQ(z[0].mid(13), R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")");
}

// --version and --help print and end without opening a socket: the preloaded
// socket() would end zlv with 99.
TEST(ZlvWithoutHubTest, VersionAndHelpOpenNoSocket)
{
    const QString version = QStringLiteral("zlv " ZLV_VERSION);
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--version"}, version},
        {{"listen", "--version"}, version},
        {{"send", "127.0.0.1", "10", "4711", "420100", "--version"}, version},
        {{"replay", "--version"}, version},
        {{"bridge", "--version"}, version},
        {{"bridge", "--help"}, "usage: zlv bridge [HOST[:PORT]] --nats URL[,URL...] --site NAME"},
        {{"--help"}, "usage: zlv COMMAND [ARGS]   (zlv COMMAND --help for details)"},
        {{"ping", "-h"}, "usage: zlv ping [HOST[:PORT]] [-c N] [-i SEC] [-W SEC] [--id SHORT,LONG]"},
    };
    for (const auto& [args, firstLine] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ZlvRun l = runWithoutSockets(args);
        EXPECT_EQ(l.code, 0) << l.err.toStdString();
        EXPECT_EQ(linesOf(l.out).value(0), firstLine);
        EXPECT_EQ(l.err, "");
    }
    // The guard itself: a command that connects ends with its 99.
    EXPECT_EQ(runWithoutSockets({"send", "127.0.0.1:1", "10", "4711", "420100"}).code, 99);
}

// A field a station would clean is refused before any socket is opened; with
// --lenient it is cleaned as a station does.
TEST_F(ZlvAgainstHubTest, SendRefusesFieldsItCannotSendAsGiven)
{
    const ZlvRun refused = runWithoutSockets({"send", "999", "1234567890", "abcdefgh"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(linesOf(refused.err).value(0),
              "zlv: send: TYP '999' cannot be sent as given: it must be 1 or 2 digits 0-9 (--lenient fits and "
              "cleans it as a station does)");
    EXPECT_EQ(refused.out, "");
    sendAndWait({"send", "127.0.0.1", "--lenient", "999", "1234567890", "abcdefgh"}, "|ZLV:4299123456      \n");
}

// A line of standard input that cannot go out as it stands ends send - with
// 4: the lines before it are sent, it and the ones after it are not.
TEST_F(ZlvAgainstHubTest, SendStopsAtALineItCannotSendAsItStands)
{
    const qsizetype from = hub_->mark();
    const ZlvRun l = runZlv({"send", "127.0.0.1", "-"}, "ZLV:4210  4711420101\nZLV:42\t10\nZLV:4210  4711420102\n");
    EXPECT_EQ(l.code, 4);
    EXPECT_TRUE(l.err.contains("zlv: standard input line 2 holds the control character \\x09")) << l.err.toStdString();
    ASSERT_TRUE(hub_->waitForLog("|ZLV:4210  4711420101\n", from));
    // A later sender's telegram marks the point by which the rest would have come.
    sendAndWait({"send", "127.0.0.1", "10", "4711", "420103"}, "|ZLV:4210  4711420103\n");
    EXPECT_EQ(hub_->log().indexOf("4711420102", from), -1);
}

// A gap of 2^31 ms is more than one timer takes: replay waits it in steps,
// with no timer warning, until interrupted.
TEST_F(ZlvAgainstHubTest, ReplayWaitsLongGaps)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("long.rec"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0\tnew\tZLV:4210  4711420104\n2147483648\tnew\tZLV:4210  4711420105\n");
    file.close();

    const qsizetype from = hub_->mark();
    Background replay({"replay", "127.0.0.1", file.fileName()});
    ASSERT_TRUE(hub_->waitForLog("|ZLV:4210  4711420104\n", from));
    replay.terminate();
    const ZlvRun l = replay.finish();
    EXPECT_EQ(l.code, 130) << l.err.toStdString();
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(hub_->log().indexOf("4711420105", from), -1);
}

// With no hub on the network, listen says that it is searching.
TEST(ZlvWithoutHubTest, ListenSaysItIsSearching)
{
    Background listener({"listen"}, true);
    EXPECT_TRUE(listener.waitForStderr("zlv: searching for a hub: \"QJSERVER?\" to 255.255.255.255, UDP port 57111\n"));
}

// An unknown host is named as a failed name lookup, not as a timeout.
TEST(ZlvWithoutHubTest, PingNamesAFailedNameLookup)
{
    const ZlvRun l = runZlv({"ping", "no.such.host", "-c", "1"}, {}, Network::Empty);
    EXPECT_EQ(l.code, 3);
    EXPECT_TRUE(l.err.contains("zlv: cannot connect to no.such.host:50100: name lookup failed: "))
        << l.err.toStdString();
    EXPECT_FALSE(l.err.contains("timed out")) << l.err.toStdString();
}

// A number from a /proc file: the first one behind `key` ("VmRSS:", "rchar:").
qint64 procField(const QString& path, const QByteArray& key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A hub that accepts and never reads, and standard input without end: zlv
// stops reading once a bounded amount waits for the hub, and its memory
// stays bounded, instead of buffering the stream.
TEST(ZlvWithoutHubTest, SendReadsStandardInputOnlyAsFastAsTheHubTakesIt)
{
    QTcpServer stalled;  // the kernel accepts; nothing ever reads
    ASSERT_TRUE(stalled.listen(QHostAddress::LocalHost, 0));
    QProcess source, zlv;
    source.setStandardOutputProcess(&zlv);
    source.start("yes", {"ZLV:4210  4711420100"});
    zlv.start(ZLV_BIN, {"send", "127.0.0.1:" + QString::number(stalled.serverPort()), "-"});
    ASSERT_TRUE(source.waitForStarted(5000));
    ASSERT_TRUE(zlv.waitForStarted(5000));
    const QString proc = "/proc/" + QString::number(zlv.processId());

    constexpr qint64 MaxRssKiB = 64 * 1024;
    constexpr int QuietPolls = 10;  // a second without reading more than 64 KiB
    QDeadlineTimer deadline(30000);
    qint64 lastRead = 0;
    int quiet = 0;
    while (quiet < QuietPolls && !deadline.hasExpired() && zlv.state() == QProcess::Running) {
        zlv.waitForFinished(100);  // one poll; ends early if zlv ends
        const qint64 rss = procField(proc + "/status", "VmRSS:");
        const qint64 read = procField(proc + "/io", "rchar:");
        ASSERT_LT(rss, MaxRssKiB) << "after reading " << read << " bytes";
        quiet = read - lastRead < 64 * 1024 ? quiet + 1 : 0;
        lastRead = read;
    }
    EXPECT_EQ(quiet, QuietPolls) << "zlv kept reading: " << lastRead << " bytes";
    EXPECT_GT(lastRead, 256 * 1024);
    zlv.kill();
    source.kill();
    zlv.waitForFinished(2000);
    source.waitForFinished(2000);
}

// zlv with one more variable in its environment.
ZlvRun runZlvWith(const QString& name, const QString& value, const QStringList& args, const QByteArray& input = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(name, value);
    return runToEnd(ZLV_BIN, args, input, env);
}

// listen --typ, --address, --train (each a list, all given must match) and
// --json, against what the hub passes on in both formats.
TEST_F(ZlvAgainstHubTest, ListenFiltersAndJson)
{
    struct Listener {
        QStringList args;
        QByteArray idInLog;
        QStringList lines;  // without the time column
    };
    const std::vector<Listener> listeners = {
        {{"--train", "4711", "--id", "F1,Filter-Zug"},
         "|ID:F1,Filter-Zug",
         {R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")",
          R"(ZLV Typ="21" ZugNr="  4711" Adresse="      " Vorsatz="42")"}},
        {{"--typ", "5,53", "--id", "F2,Filter-Typ"},
         "|ID:F2,Filter-Typ",
         {R"(ZLV Typ="05" ZugNr="   815" Adresse="004201" Vorsatz="42")",
          R"(ZLV Typ="53" ZugNr="   815" Adresse="430200" Vorsatz="42")"}},
        {{"--old", "--address", "4201", "--train", "815,999", "--id", "F3,Filter-Alt"},
         "|4292  F3   Filter-A",
         {R"(ZLV Typ="05" ZugNr="   815" Adresse="004201" Vorsatz="42")",
          R"(ZLV Typ="51" ZugNr="   999" Adresse="004201" Vorsatz="42")"}},
    };
    std::vector<std::unique_ptr<Background>> runs;
    for (const Listener& l : listeners) {
        const qsizetype from = hub_->mark();
        runs.push_back(std::make_unique<Background>(QStringList{"listen", "127.0.0.1", "-c", "2"} + l.args));
        ASSERT_TRUE(hub_->waitForLog(l.idInLog, from)) << l.idInLog.toStdString();
    }
    qsizetype from = hub_->mark();
    Background json({"listen", "127.0.0.1", "--json", "--train", "815", "-c", "1", "--id", "F4,Filter-Json"});
    ASSERT_TRUE(hub_->waitForLog("|ID:F4,Filter-Json", from));

    sendAndWait({"send", "127.0.0.1", "-"}, "|UHR:10:03:00\n", "UHR:10:03:00\nZLV:4210  4712420100\n");
    sendAndWait({"send", "127.0.0.1", "10", "4711", "420100"}, "|ZLV:4210  4711420100\n");
    sendAndWait({"send", "127.0.0.1", "5", "815", "4201"}, "|ZLV:4205   815004201\n");
    sendAndWait({"send", "127.0.0.1", "21", "4711", "      "}, "|ZLV:4221  4711      \n");
    sendAndWait({"send", "127.0.0.1", "--old", "51", "999", "4201"}, "|4251   999004201    \n");
    sendAndWait({"send", "127.0.0.1", "53", "815", "430200"}, "|ZLV:4253   815430200\n");

    for (std::size_t i = 0; i < listeners.size(); ++i) {
        SCOPED_TRACE(listeners[i].args.join(' ').toStdString());
        const ZlvRun l = runs[i]->finish();
        EXPECT_EQ(l.code, 0) << l.err.toStdString();
        QStringList withoutTime;
        for (const QString& z : linesOf(l.out))
            withoutTime << z.mid(13);
        EXPECT_EQ(withoutTime, listeners[i].lines) << l.out.toStdString();
    }
    const ZlvRun j = json.finish();
    EXPECT_EQ(j.code, 0) << j.err.toStdString();
    const QStringList z = linesOf(j.out);
    ASSERT_EQ(z.size(), 1) << j.out.toStdString();
    const QRegularExpression object(
        R"(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d","format":"new","key":"ZLV","Vorsatz":"42",)"
        R"("Typ":"05","ZugNr":"   815","Adresse":"004201","line":"ZLV:4205   815004201"\}$)");
    EXPECT_TRUE(object.match(z[0]).hasMatch()) << z[0].toStdString();
}

// -W ends listen: with 0 when no count was asked for, with 1 when fewer
// telegrams than -c came.
TEST_F(ZlvAgainstHubTest, ListenTimeout)
{
    QElapsedTimer clock;
    clock.start();
    const ZlvRun plain = runZlv({"listen", "127.0.0.1", "-W", "0.5"});
    EXPECT_EQ(plain.code, 0) << plain.err.toStdString();
    EXPECT_GE(clock.elapsed(), 450);
    const ZlvRun counted = runZlv({"listen", "127.0.0.1", "-W", "0.5", "-c", "2", "--train", "999998"});
    EXPECT_EQ(counted.code, 1) << counted.err.toStdString();
    EXPECT_TRUE(counted.err.contains("zlv: 0 of 2 telegrams came within 0.5 s")) << counted.err.toStdString();
    EXPECT_EQ(counted.out, "");
}

// ZLV_HOST stands for HOST; a HOST on the command line wins over it.
TEST_F(ZlvAgainstHubTest, HostFromTheEnvironment)
{
    const ZlvRun ping = runZlvWith("ZLV_HOST", "127.0.0.1:50100", {"ping", "-c", "1"});
    EXPECT_EQ(ping.code, 0) << ping.err.toStdString();
    EXPECT_TRUE(ping.out.startsWith("PONG from 127.0.0.1:50100: seq=1")) << ping.out.toStdString();
    const ZlvRun refused = runZlvWith("ZLV_HOST", "127.0.0.1:1", {"send", "10", "4711", "420100"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_TRUE(refused.err.contains("cannot connect to 127.0.0.1:1")) << refused.err.toStdString();
    sendAndWait({"send", "127.0.0.1", "10", "4711", "420106"}, "|ZLV:4210  4711420106\n");
    const ZlvRun bad = runZlvWith("ZLV_HOST", "127.0.0.1:0", {"listen"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains("bad HOST[:PORT] '127.0.0.1:0' in ZLV_HOST")) << bad.err.toStdString();
}

// status and clients read the hub's console; a console that cannot be
// reached, or never answers, ends them with 3 and says so.
TEST_F(ZlvAgainstHubTest, StatusAndClientsFromTheConsole)
{
    const qsizetype from = hub_->mark();
    Background named({"listen", "127.0.0.1", "--id", "CL,Clients-Test"});
    ASSERT_TRUE(hub_->waitForLog("|ID:CL,Clients-Test", from));

    const ZlvRun status = runZlv({"status"});
    EXPECT_EQ(status.code, 0) << status.err.toStdString();
    const QStringList lines = linesOf(status.out);
    EXPECT_EQ(lines.value(0), "# Hub");
    EXPECT_TRUE(lines.contains("version:" ZLV_VERSION)) << status.out.toStdString();
    EXPECT_TRUE(lines.contains("# clients")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QRegularExpression("\nuptime:\\d+[dhms]"))) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QRegularExpression("\ntelegrams_in:\\d+\n"))) << status.out.toStdString();

    const ZlvRun statusJson = runZlv({"status", "--http", "127.0.0.1:50180", "--json"});
    EXPECT_EQ(statusJson.code, 0) << statusJson.err.toStdString();
    EXPECT_EQ(linesOf(statusJson.out).size(), 1);
    EXPECT_TRUE(statusJson.out.startsWith("{\"version\":\"" ZLV_VERSION "\"")) << statusJson.out.toStdString();

    const ZlvRun clients = runZlv({"clients"});
    EXPECT_EQ(clients.code, 0) << clients.err.toStdString();
    const QStringList rows = linesOf(clients.out);
    ASSERT_GE(rows.size(), 3) << clients.out.toStdString();
    EXPECT_TRUE(rows[0].startsWith("CLIENT ")) << rows[0].toStdString();
    EXPECT_TRUE(
        clients.out.contains(QRegularExpression(R"(\n127\.0\.0\.1:\d+ +new +CL +Clients-Test +\d+s +\d+ +\d+ )")))
        << clients.out.toStdString();
    EXPECT_TRUE(rows.last().contains(QRegularExpression(R"(^\d+ clients?: \d+ new, \d+ old$)")))
        << rows.last().toStdString();

    const ZlvRun clientsJson = runZlv({"clients", "--json"});
    EXPECT_EQ(clientsJson.code, 0) << clientsJson.err.toStdString();
    EXPECT_TRUE(clientsJson.out.contains(R"("short_name":"CL","long_name":"Clients-Test")"))
        << clientsJson.out.toStdString();
    named.terminate();
    EXPECT_EQ(named.finish().code, 0);

    const ZlvRun refused = runZlv({"status", "--http", "127.0.0.1:1"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.contains("zlv: cannot reach the hub's console at http://127.0.0.1:1/api/status: "))
        << refused.err.toStdString();

    // The kernel takes the connection; nobody ever answers. zlv gives up in bounded time.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer clock;
    clock.start();
    const ZlvRun silence = runZlv({"clients", "--http", "127.0.0.1:" + QString::number(silent.serverPort())});
    EXPECT_EQ(silence.code, 3);
    EXPECT_TRUE(silence.err.contains("no answer within 5 s")) << silence.err.toStdString();
    EXPECT_LT(clock.elapsed(), 15000);
}

// A server that sends an answer without end: zlv gives up at its bound and
// its memory stays near it.
TEST(ZlvWithoutHubTest, ConsoleAnswerWithoutEndIsCutAtItsBound)
{
    const ZlvRun l = runToEnd(QCoreApplication::applicationFilePath(),
                              {"--endless-http", "--", "status", "--http", "127.0.0.1:PORT"});
    EXPECT_EQ(l.code, 3) << l.err.toStdString();
    EXPECT_TRUE(l.err.contains("zlv: no usable answer from http://127.0.0.1:")) << l.err.toStdString();
    EXPECT_TRUE(l.err.contains("/api/status: the answer is larger than 16 MiB")) << l.err.toStdString();
    const auto m = QRegularExpression(R"(peak-rss-kib (\d+))").match(l.err);
    ASSERT_TRUE(m.hasMatch()) << l.err.toStdString();
    EXPECT_LT(m.captured(1).toLongLong(), MemoryScale * 64 * 1024) << "KiB at the peak";
}

// send - names each line the hub would drop and leaves it out (exit 4);
// --raw sends it all the same.
TEST_F(ZlvAgainstHubTest, SendNamesTheLinesTheHubDrops)
{
    const QByteArray input = "ZLV:4210  4711420107\nHALLO WELT\nFOO:bar\nUHR:10:03:07\n";
    qsizetype from = hub_->mark();
    const ZlvRun l = runZlv({"send", "127.0.0.1", "-"}, input);
    EXPECT_EQ(l.code, 4);
    EXPECT_TRUE(l.err.contains("zlv: standard input line 2 has no key (no \":\"): the hub drops it, so it is not sent"))
        << l.err.toStdString();
    EXPECT_TRUE(l.err.contains("zlv: standard input line 3 has the key 'FOO', which the hub does not know"))
        << l.err.toStdString();
    ASSERT_TRUE(hub_->waitForLog("|UHR:10:03:07\n", from));
    EXPECT_EQ(hub_->log().indexOf("HALLO WELT", from), -1);

    from = hub_->mark();
    const ZlvRun raw = runZlv({"send", "127.0.0.1", "-", "--raw"}, input);
    EXPECT_EQ(raw.code, 0) << raw.err.toStdString();
    EXPECT_EQ(raw.err, "");
    ASSERT_TRUE(hub_->waitForLog("|UHR:10:03:07\n", from));
    EXPECT_NE(hub_->log().indexOf("|HALLO WELT\n", from), -1);
    EXPECT_NE(hub_->log().indexOf("|FOO:bar\n", from), -1);
}

// send -c N --rate R: N copies, paced, every one passed on.
TEST_F(ZlvAgainstHubTest, SendLoadCountAndRate)
{
    constexpr int Copies = 50;
    qsizetype from = hub_->mark();
    Background counter(
        {"listen", "127.0.0.1", "--train", "4713", "-c", QString::number(Copies), "--id", "LC,Last-Zaehler"});
    ASSERT_TRUE(hub_->waitForLog("|ID:LC,Last-Zaehler", from));
    QElapsedTimer clock;
    clock.start();
    const ZlvRun l =
        runZlv({"send", "127.0.0.1", "10", "4713", "420100", "-c", QString::number(Copies), "--rate", "500"});
    EXPECT_EQ(l.code, 0) << l.err.toStdString();
    EXPECT_TRUE(l.err.contains(QRegularExpression("zlv: sent 50 telegrams in \\d+\\.\\d{3} s, [\\d.]+ a second")))
        << l.err.toStdString();
    // 49 gaps of 2 ms: never faster than asked.
    EXPECT_GE(clock.elapsed(), 95);
    const ZlvRun heard = counter.finish();
    EXPECT_EQ(heard.code, 0) << heard.err.toStdString();
    EXPECT_EQ(linesOf(heard.out).size(), Copies);

    // Lines of standard input paced the same way.
    from = hub_->mark();
    clock.restart();
    const ZlvRun paced = runZlv({"send", "127.0.0.1", "-", "--rate", "20"},
                                "ZLV:4210  4713420101\nZLV:4210  4713420102\nZLV:4210  4713420103\n");
    EXPECT_EQ(paced.code, 0) << paced.err.toStdString();
    EXPECT_GE(clock.elapsed(), 95);
    EXPECT_TRUE(hub_->waitForLog("|ZLV:4210  4713420103\n", from));
}

// A recording notes the wall-clock time of its first telegram before it.
TEST_F(ZlvAgainstHubTest, RecordNotesItsStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("start.rec");
    const qsizetype from = hub_->mark();
    Background recorder({"record", "127.0.0.1", file, "-c", "1", "--id", "RS,Rec-Start"});
    ASSERT_TRUE(hub_->waitForLog("|ID:RS,Rec-Start", from));
    sendAndWait({"send", "127.0.0.1", "10", "4711", "420108"}, "|ZLV:4210  4711420108\n");
    EXPECT_EQ(recorder.finish().code, 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("# zlv record:"));
    EXPECT_TRUE(QRegularExpression(R"(^# start \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)")
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "0\tnew\tZLV:4210  4711420108");
}

}  // namespace

namespace {

// `--answer-queries TEXT... -- ZLVARGS...`: a stand-in hub for runZlvWithReplies. It
// binds the discovery port before zlv starts, answers every query with
// "QJSERVERPORT:" + each TEXT, and ends with zlv's exit code.
int answerQueries(int argc, char** argv)
{
    QStringList texts, args;
    int i = 2;
    for (; i < argc && std::string_view(argv[i]) != "--"; ++i)
        texts << QString::fromLocal8Bit(argv[i]);
    for (++i; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QUdpSocket udp;
    if (!udp.bind(QHostAddress::AnyIPv4, 57111)) {
        std::fprintf(stderr, "stand-in hub: %s\n", qPrintable(udp.errorString()));
        return 99;
    }
    QObject::connect(&udp, &QUdpSocket::readyRead, [&] {
        while (udp.hasPendingDatagrams()) {
            const QNetworkDatagram d = udp.receiveDatagram();
            if (d.data() != "QJSERVER?")
                continue;
            for (const QString& t : texts)
                udp.writeDatagram("QJSERVERPORT:" + t.toLatin1(), d.senderAddress(),
                                  static_cast<quint16>(d.senderPort()));
        }
    });
    QProcess zlv;
    zlv.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&zlv, &QProcess::finished, [](int code, QProcess::ExitStatus status) {
        QCoreApplication::exit(status == QProcess::NormalExit ? code : 98);
    });
    QObject::connect(&zlv, &QProcess::errorOccurred, [](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            QCoreApplication::exit(97);
    });
    zlv.start(ZLV_BIN, args);
    zlv.closeWriteChannel();
    return QCoreApplication::exec();
}

// `--endless-http -- ZLVARGS...`: an HTTP server on a free loopback port that
// answers every request with 200 and a body without end; "PORT" in ZLVARGS
// is replaced by its port. Ends with zlv's exit code and writes zlv's peak
// memory as "peak-rss-kib N" to standard error.
int endlessHttp(int argc, char** argv)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 99;
    QStringList args;
    for (int i = 3; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]).replace("PORT", QString::number(server.serverPort()));
    const QByteArray piece(64 * 1024, '1');
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[");
        // Keep a little in flight; write more as it drains.
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [s, &piece] {
            if (s->bytesToWrite() < 4 * piece.size())
                s->write(piece);
        });
        s->write(piece);
    });
    QProcess zlv;
    zlv.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&zlv, &QProcess::finished, [](int code, QProcess::ExitStatus status) {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        std::fprintf(stderr, "peak-rss-kib %ld\n", usage.ru_maxrss);
        QCoreApplication::exit(status == QProcess::NormalExit ? code : 98);
    });
    zlv.start(ZLV_BIN, args);
    zlv.closeWriteChannel();
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "--answer-queries")
        return answerQueries(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "--endless-http")
        return endlessHttp(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
