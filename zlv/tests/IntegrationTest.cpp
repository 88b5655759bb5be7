// zlv against the real hub, `velmaro --headless`. Runs inside a private network
// namespace (tools/netns-run), so the broadcasts and the fixed ports stay in it.
#include "zlv/core/Aufnahme.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int ProzessMs = 20000;  // bound for any one run of zlv

// Where zlv runs: beside the test's hub, in a namespace of its own where no
// hub is, or in one without any network (a query cannot even be sent).
enum class Netz { MitHub, Leer, Keins };

}  // namespace

// Readable failures for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << testing::PrintToString(s.toStdString()); }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << testing::PrintToString(l.join('|').toStdString()); }
QT_END_NAMESPACE

namespace {

struct Lauf {
    int code = -1;
    QString out, err;
};

QStringList Zeilen(const QString& text)
{
    QStringList z = text.split('\n');
    if (!z.isEmpty() && z.last().isEmpty())
        z.removeLast();
    return z;
}

Lauf Ergebnis(QProcess& p)
{
    Lauf l;
    l.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    l.out = QString::fromLatin1(p.readAllStandardOutput());
    l.err = QString::fromLatin1(p.readAllStandardError());
    return l;
}

// Runs a program to its end.
Lauf Starte(const QString& programm, const QStringList& args, const QByteArray& eingabe = {})
{
    QProcess p;
    p.start(programm, args);
    if (!p.waitForStarted(5000))
        return {};
    p.write(eingabe);
    p.closeWriteChannel();
    if (!p.waitForFinished(ProzessMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return Ergebnis(p);
}

Lauf Zlv(const QStringList& args, const QByteArray& eingabe = {}, Netz netz = Netz::MitHub)
{
    switch (netz) {
    case Netz::Leer:
        return Starte(NETNS_RUN, QStringList{ZLV_BIN} + args, eingabe);
    case Netz::Keins:
        // Not even loopback is up in the inner namespace.
        return Starte(NETNS_RUN, QStringList{"unshare", "-rn", ZLV_BIN} + args, eingabe);
    case Netz::MitHub:
        break;
    }
    return Starte(ZLV_BIN, args, eingabe);
}

// Runs zlv in a namespace of its own where a stand-in hub answers every query
// with one reply per port text (see Antworte below).
Lauf ZlvMitAntworten(const QStringList& portTexte, const QStringList& args)
{
    return Starte(NETNS_RUN, QStringList{QCoreApplication::applicationFilePath(), "--antworte"} + portTexte +
                                 QStringList{"--"} + args);
}

// A zlv that runs alongside the test: listen, record.
class Hintergrund {
public:
    explicit Hintergrund(const QStringList& args)
    {
        p_.start(ZLV_BIN, args);
        p_.closeWriteChannel();
    }
    ~Hintergrund()
    {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(2000);
        }
    }
    bool warteAufStderr(const QString& text, int ms = 10000)
    {
        QDeadlineTimer frist(ms);
        while (!err_.contains(text)) {
            if (frist.hasExpired() || p_.state() == QProcess::NotRunning)
                return false;
            p_.waitForReadyRead(50);
            err_ += QString::fromLatin1(p_.readAllStandardError());
        }
        return true;
    }
    Lauf ende(int ms = ProzessMs)
    {
        if (!p_.waitForFinished(ms)) {
            p_.kill();
            p_.waitForFinished(2000);
            return {};
        }
        Lauf l = Ergebnis(p_);
        l.err.prepend(err_);
        return l;
    }

private:
    QProcess p_;
    QString err_;
};

// The hub, with its protocol log from standard output.
class Hub {
public:
    bool starte()
    {
        p_.start(VELMARO_BIN, {"--headless"});
        if (!p_.waitForStarted(5000))
            return false;
        // Listeners and the discovery socket are up together, before the event loop runs.
        QDeadlineTimer frist(10000);
        while (!frist.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", 50100);
            if (probe.waitForConnected(200))
                return true;
            if (p_.state() == QProcess::NotRunning)
                return false;
            p_.waitForFinished(50);
        }
        return false;
    }
    void stoppe()
    {
        if (p_.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(p_.processId()), SIGTERM);
        if (!p_.waitForFinished(5000)) {
            p_.kill();
            p_.waitForFinished(2000);
        }
        lies();
    }
    qsizetype marke()
    {
        lies();
        return log_.size();
    }
    // Waits until the log holds `text` behind `ab`.
    bool warteAufLog(const QByteArray& text, qsizetype ab = 0, int ms = 10000)
    {
        QDeadlineTimer frist(ms);
        for (;;) {
            lies();
            if (log_.indexOf(text, ab) >= 0)
                return true;
            if (frist.hasExpired() || p_.state() == QProcess::NotRunning)
                return false;
            p_.waitForReadyRead(50);
        }
    }
    const QByteArray& log() const { return log_; }

private:
    void lies() { log_ += p_.readAllStandardOutput(); }
    QProcess p_;
    QByteArray log_;
};

class ZlvGegenHub : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        hub_ = new Hub;
        hubLaeuft_ = QFileInfo(VELMARO_BIN).isExecutable() && hub_->starte();
    }
    static void TearDownTestSuite()
    {
        hub_->stoppe();
        delete hub_;
        hub_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(hubLaeuft_) << "the hub did not start: " << VELMARO_BIN; }

    // Sends with zlv and waits until the hub has logged the telegram, so the
    // next sender's telegrams cannot overtake it.
    void sendeUndWarte(const QStringList& args, const QByteArray& imLog, const QByteArray& eingabe = {})
    {
        const qsizetype ab = hub_->marke();
        const Lauf l = Zlv(args, eingabe);
        ASSERT_EQ(l.code, 0) << l.err.toStdString();
        EXPECT_EQ(l.out, "");
        ASSERT_TRUE(hub_->warteAufLog(imLog, ab)) << imLog.toStdString();
    }

    // A plain TCP client, as another program on the bus would be.
    void fremdSende(quint16 port, const QByteArray& bytes, const QByteArray& imLog)
    {
        const qsizetype ab = hub_->marke();
        QTcpSocket s;
        s.connectToHost("127.0.0.1", port);
        ASSERT_TRUE(s.waitForConnected(5000));
        s.write(bytes);
        ASSERT_TRUE(s.waitForBytesWritten(5000));
        ASSERT_TRUE(hub_->warteAufLog(imLog, ab)) << imLog.toStdString();
        s.disconnectFromHost();
    }

    static Hub* hub_;
    static bool hubLaeuft_;
};

Hub* ZlvGegenHub::hub_ = nullptr;
bool ZlvGegenHub::hubLaeuft_ = false;

TEST_F(ZlvGegenHub, DiscoverFindetDenHub)
{
    const Lauf l = Zlv({"discover", "--wait", "1"});
    EXPECT_EQ(l.code, 0) << l.err.toStdString();
    // One hub, however many copies of its answer arrive.
    const QStringList z = Zeilen(l.out);
    ASSERT_EQ(z.size(), 1) << l.out.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d+\.\d+\.\d+:50100$)").match(z[0]).hasMatch()) << z[0].toStdString();
}

// Four listeners, both formats, decoded and raw, see what zlv send (both
// formats, a station telegram and standard input) and two plain clients send.
TEST_F(ZlvGegenHub, ListenSiehtWasAndereSenden)
{
    const QStringList decodiert = {
        R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")",
        R"(ZLV Typ="05" ZugNr="   12 " Adresse="004201" Vorsatz="42")",
        R"(ZLV Typ="51" ZugNr="   815" Adresse="430200" Vorsatz="42")",
        R"(ZLV Typ="53" ZugNr="   815" Adresse="430200" Vorsatz="42")",
        R"(ZLV Typ="06" ZugNr="  4711" Adresse="420100" Vorsatz="42" Rest="x")",
        R"(UHR 10:03:00)",
    };
    // Old-format receivers get the over-long body cut or filled to 20 characters.
    QStringList decodiertAlt = decodiert;
    decodiertAlt[4] = R"(ZLV Typ="06" ZugNr="  4711" Adresse="420100" Vorsatz="42" Rest="x   ")";
    struct Lauscher {
        QStringList args;
        QByteArray kennungImLog;
        QStringList zeilen;
    };
    const std::vector<Lauscher> lauscher = {
        {{"--id", "LN,Lauscher-Neu"}, "|ID:LN,Lauscher-Neu", decodiert},
        {{"--old", "--id", "LA,Lauscher-Alt"}, "|4292  LA   Lauscher-", decodiertAlt},
        {{"--raw", "--id", "RN,Roh-Neu"},
         "|ID:RN,Roh-Neu",
         {R"(ZLV:4210  4711420100\x0D\x0A)", R"(ZLV:4205   12 004201    \x0D\x0A)", R"(ZLV:4251   815430200\x0D\x0A)",
          R"(ZLV:4253   815430200    \x0D\x0A)", R"(ZLV:4206  4711420100x\x0D\x0A)", R"(UHR:10:03:00\x0D\x0A)"}},
        {{"--raw", "--old", "--id", "RA,Roh-Alt"},
         "|4292  RA   Roh-Alt",
         {R"(4210  4711420100    \x0D\x0A)", R"(4205   12 004201    \x0D\x0A)", R"(4251   815430200    \x0D\x0A)",
          R"(4253   815430200    \x0D\x0A)", R"(4206  4711420100x   \x0D\x0A)", R"(999110:03:00        \x0D\x0A)"}},
    };
    std::vector<std::unique_ptr<Hintergrund>> laeufe;
    for (const Lauscher& l : lauscher) {
        const qsizetype ab = hub_->marke();
        laeufe.push_back(std::make_unique<Hintergrund>(QStringList{"listen", "127.0.0.1", "-c", "6"} + l.args));
        ASSERT_TRUE(hub_->warteAufLog(l.kennungImLog, ab)) << l.kennungImLog.toStdString();
    }

    // The hub takes the sender's names from --id, in both formats.
    sendeUndWarte({"send", "127.0.0.1", "--id", "ZS,Zlv-Sender", "10", "4711", "420100"},
                  "|Zlv-Sender|ZS|ZLV:4210  4711420100\n");
    sendeUndWarte({"send", "127.0.0.1", "--old", "--id", "ZA,Alt-Sender", "5", "12a", "4201"},
                  "|ZA   Alt-Sende|ZA|4205   12 004201    \n");
    fremdSende(50100, "ZLV:4251   815430200\r\n", "|ZLV:4251   815430200\n");
    fremdSende(50099, "4253   815430200    ", "|4253   815430200    \n");
    sendeUndWarte({"send", "127.0.0.1", "-"}, "|UHR:1:5:30\n", "ZLV:4206  4711420100x\r\n\nUHR:1:5:30");

    const QRegularExpression zeit(R"(^\d\d:\d\d:\d\d\.\d\d\d $)");
    for (std::size_t i = 0; i < lauscher.size(); ++i) {
        SCOPED_TRACE(lauscher[i].args.join(' ').toStdString());
        const Lauf l = laeufe[i]->ende();
        EXPECT_EQ(l.code, 0) << l.err.toStdString();
        QStringList ohneZeit;
        for (const QString& z : Zeilen(l.out)) {
            EXPECT_TRUE(zeit.match(z.left(13)).hasMatch()) << z.toStdString();
            ohneZeit << z.mid(13);
        }
        EXPECT_EQ(ohneZeit, lauscher[i].zeilen) << l.out.toStdString();
    }
}

TEST_F(ZlvGegenHub, PingBekommtAntworten)
{
    for (const QString& ziel : {QString("127.0.0.1"), QString()}) {
        SCOPED_TRACE(ziel.isEmpty() ? "found by discovery" : ziel.toStdString());
        QStringList args{"ping", "-c", "3", "-i", "0.05"};
        if (!ziel.isEmpty())
            args << ziel;
        const Lauf l = Zlv(args);
        EXPECT_EQ(l.code, 0) << l.err.toStdString();
        const QStringList z = Zeilen(l.out);
        ASSERT_EQ(z.size(), 6) << l.out.toStdString();
        for (int i = 0; i < 3; ++i) {
            const auto m = QRegularExpression(R"(^PONG from ([\d.]+):50100: seq=(\d+) time=\d+\.\d{3} ms$)").match(z[i]);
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
TEST_F(ZlvGegenHub, FehlerHabenIhrenExitCode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile kaputt(dir.filePath("kaputt.rec"));
    ASSERT_TRUE(kaputt.open(QIODevice::WriteOnly));
    kaputt.write("0\tnew\tZLV:a\n5\tnew\n");
    kaputt.close();

    struct Fall {
        QStringList args;
        Netz netz;
        int code;
        QString meldung;
        QString ausgabe = {};  // the last line on stdout; none when empty
    };
    const std::vector<Fall> faelle = {
        {{"discover", "--wait", "0.3"}, Netz::Leer, 1, "no hub answered within 0.3 s"},
        {{"send", "--wait", "0.3", "10", "4711", "420100"}, Netz::Leer, 1, "no hub answered"},
        {{"listen", "--once", "--wait", "0.3"}, Netz::Leer, 1, "no hub answered"},
        // Not one query went out: nobody could have answered.
        {{"discover", "--wait", "0.3"}, Netz::Keins, 3, "cannot search for hubs: the query could not be sent: "},
        {{"send", "--wait", "0.3", "10", "4711", "420100"}, Netz::Keins, 3,
         "cannot search for a hub: the query could not be sent: "},
        {{"ping", "--wait", "0.3"}, Netz::Keins, 3, "cannot search for a hub: the query could not be sent: "},
        // The old port takes "PING:1" for a telegram and never answers.
        {{"ping", "127.0.0.1:50099", "-c", "1", "-W", "0.3"}, Netz::MitHub, 1, "no answer from 127.0.0.1:50099",
         "1 sent, 0 received, 100% lost"},
        {{"send", "10"}, Netz::MitHub, 2, "needs TYP ZUGNR ADRESSE"},
        {{"frobnicate"}, Netz::MitHub, 2, "unknown command"},
        {{"send", "127.0.0.1:1", "10", "4711", "420100"}, Netz::MitHub, 3, "cannot connect to 127.0.0.1:1"},
        {{"listen", "127.0.0.1:1", "--once"}, Netz::MitHub, 3, "cannot connect to 127.0.0.1:1"},
        {{"replay", "127.0.0.1", dir.filePath("fehlt.rec")}, Netz::MitHub, 4, "cannot read"},
        {{"replay", "127.0.0.1", kaputt.fileName()}, Netz::MitHub, 4, "line 2: expected"},
        {{"record", "127.0.0.1", dir.filePath("kein/ordner.rec")}, Netz::MitHub, 4, "cannot write"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.args.join(' ').toStdString());
        const Lauf l = Zlv(f.args, {}, f.netz);
        EXPECT_EQ(l.code, f.code) << l.err.toStdString();
        EXPECT_EQ(Zeilen(l.out).value(Zeilen(l.out).size() - 1), f.ausgabe) << l.out.toStdString();
        EXPECT_TRUE(l.err.contains(f.meldung)) << l.err.toStdString();
        EXPECT_FALSE(l.err.contains(": \n")) << "a reason is missing: " << l.err.toStdString();
    }
}

// Replies naming a port that cannot be connected to: discover shows them as
// read; the other commands say so, skip them and go on with the next reply.
TEST(ZlvGegenAntworten, PortsAusDenAntworten)
{
    struct Fall {
        QStringList portTexte;  // one reply each, in this order, to every query
        QStringList args;
        int code;
        QStringList ausgabe;        // stdout, the address replaced by A
        QStringList meldungen = {};  // each on stderr once, the address replaced by A
        QStringList nie = {};        // never on stderr
    };
    const std::vector<Fall> faelle = {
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
        {{"0"}, {"send", "--old", "--wait", "5", "10", "4711", "420100"}, 3, {}, {"cannot connect to A:50099"},
         {"ignoring"}},
    };
    const QRegularExpression adresse(R"(\d+\.\d+\.\d+\.\d+)");
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.portTexte.join(',').toStdString() + " / " + f.args.join(' ').toStdString());
        Lauf l = ZlvMitAntworten(f.portTexte, f.args);
        l.out.replace(adresse, "A");
        l.err.replace(adresse, "A");
        EXPECT_EQ(l.code, f.code) << l.err.toStdString();
        EXPECT_EQ(Zeilen(l.out), f.ausgabe);
        for (const QString& m : f.meldungen)
            EXPECT_EQ(l.err.count(m), 1) << m.toStdString() << " in " << l.err.toStdString();
        for (const QString& m : f.nie)
            EXPECT_FALSE(l.err.contains(m)) << l.err.toStdString();
    }
}

// A record replayed into the hub gives the same telegrams in the same order,
// each within 20 ms of its recorded time. The first round is itself a replay
// of a hand-written file, so the test needs no timing of its own.
TEST_F(ZlvGegenHub, RecordUndReplay)
{
    struct Runde {
        QString format;
        QStringList args;
        std::vector<std::string> gesendet;  // the hand-written file's telegrams
        std::vector<std::string> gehoert;   // what a recorder gets for them
    };
    const std::vector<Runde> runden = {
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
    const std::vector<std::int64_t> zeiten = {0, 150, 400, 420, 700};

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Runde& r : runden) {
        SCOPED_TRACE(r.format.toStdString());
        const auto fmt = r.format == "old" ? telegram::Format::Alt : telegram::Format::Neu;
        std::string handschrift = "# written by hand\n";
        for (std::size_t i = 0; i < zeiten.size(); ++i)
            handschrift += zlv::AufnahmeZeile({zeiten[i], fmt, r.gesendet[i]});
        const QString quelle = dir.filePath(r.format + "-0.rec");
        QFile f(quelle);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(handschrift.data(), static_cast<qint64>(handschrift.size()));
        f.close();

        // Play a file while a recorder takes it down; returns the recording.
        auto runde = [&](const QString& abspielen, const QString& id) -> zlv::Aufnahme {
            const QString ziel = dir.filePath(r.format + "-" + id + ".rec");
            const qsizetype ab = hub_->marke();
            Hintergrund rec(QStringList{"record", "127.0.0.1", ziel, "-c", QString::number(zeiten.size()), "--id", id} +
                            r.args);
            EXPECT_TRUE(hub_->warteAufLog(r.format == "old" ? ("|4292  " + id.toLatin1()) : ("|ID:" + id.toLatin1()), ab));
            const Lauf replay = Zlv({"replay", "127.0.0.1", abspielen});
            EXPECT_EQ(replay.code, 0) << replay.err.toStdString();
            EXPECT_EQ(replay.out, "");
            const Lauf l = rec.ende();
            EXPECT_EQ(l.code, 0) << l.err.toStdString();
            EXPECT_EQ(l.out, "");
            QFile g(ziel);
            if (!g.open(QIODevice::ReadOnly))
                return {};
            const QByteArray inhalt = g.readAll();
            return zlv::LeseAufnahme(std::string_view(inhalt.constData(), static_cast<std::size_t>(inhalt.size())));
        };

        const zlv::Aufnahme erste = runde(quelle, "R1");
        ASSERT_EQ(erste.fehler, "");
        const zlv::Aufnahme zweite = runde(dir.filePath(r.format + "-R1.rec"), "R2");
        ASSERT_EQ(zweite.fehler, "");

        ASSERT_EQ(erste.eintraege.size(), zeiten.size());
        ASSERT_EQ(zweite.eintraege.size(), zeiten.size());
        for (std::size_t i = 0; i < zeiten.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(erste.eintraege[i].telegramm, r.gehoert[i]);
            EXPECT_EQ(zweite.eintraege[i].telegramm, erste.eintraege[i].telegramm);
            EXPECT_EQ(zweite.eintraege[i].format, fmt);
            EXPECT_NEAR(erste.eintraege[i].ms, zeiten[i], 20);
            EXPECT_NEAR(zweite.eintraege[i].ms, erste.eintraege[i].ms, 20);
        }
    }
}

// Like a station, listen finds the hub again after it went away and came back.
TEST_F(ZlvGegenHub, ListenVerbindetSichWieder)
{
    qsizetype ab = hub_->marke();
    Hintergrund lauscher({"listen", "-c", "1", "--id", "WV,Wieder"});
    ASSERT_TRUE(hub_->warteAufLog("|ID:WV,Wieder", ab));

    hub_->stoppe();
    ASSERT_TRUE(lauscher.warteAufStderr("reconnecting"));
    delete hub_;
    hub_ = new Hub;
    hubLaeuft_ = hub_->starte();
    ASSERT_TRUE(hubLaeuft_);
    ab = 0;
    ASSERT_TRUE(hub_->warteAufLog("|ID:WV,Wieder", ab));

    sendeUndWarte({"send", "127.0.0.1", "10", "4711", "420100"}, "|ZLV:4210  4711420100\n");
    const Lauf l = lauscher.ende();
    EXPECT_EQ(l.code, 0) << l.err.toStdString();
    const QStringList z = Zeilen(l.out);
    ASSERT_EQ(z.size(), 1) << l.out.toStdString();
    EXPECT_EQ(z[0].mid(13), R"(ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42")");
}

}  // namespace

namespace {

// `--antworte TEXT... -- ZLVARGS...`: a stand-in hub for ZlvMitAntworten. It
// binds the discovery port before zlv starts, answers every query with
// "QJSERVERPORT:" + each TEXT, and ends with zlv's exit code.
int Antworte(int argc, char** argv)
{
    QStringList texte, args;
    int i = 2;
    for (; i < argc && std::string_view(argv[i]) != "--"; ++i)
        texte << QString::fromLocal8Bit(argv[i]);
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
            for (const QString& t : texte)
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "--antworte")
        return Antworte(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
