// The two list models under Qt's model checker, driven as the hub drives them.
#include "Velmaro/app/window/ClientModell.h"
#include "Velmaro/app/window/ProtoLog.h"
#include "Velmaro/app/window/tests/TestDienst.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velmaro::fenster::test {
namespace {

using namespace std::string_literals;
using telegram::Format;

// Collects what the model checker reports while it lives.
class ModellPruefung {
public:
    explicit ModellPruefung(QAbstractItemModel* m)
    {
        // The message list is static and outlives any one checker, so it is emptied here;
        // otherwise a test would inherit reports from the test before it.
        meldungen().clear();
        // Qt takes a plain function pointer, so the lambda can capture nothing and has to reach
        // the list through the static meldungen(). While it is installed, messages of other
        // categories are dropped rather than passed on to alt_.
        alt_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& text) {
            if (ctx.category && std::string(ctx.category) == "qt.modeltest")
                meldungen().push_back(text.toStdString());
        });
        // The handler has to be in place first, because the tester already examines the model
        // while it is being constructed. In Warning mode a violation becomes a log message and
        // does not abort, so the tests check at their end that the list is empty.
        tester_ = new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    // The tester goes first, while messages are still being collected; then the previous handler
    // returns. Declared after the model in the tests, this object also dies before it.
    ~ModellPruefung()
    {
        delete tester_;
        qInstallMessageHandler(alt_);
    }
    static std::vector<std::string>& meldungen()
    {
        static std::vector<std::string> m;
        return m;
    }

private:
    QtMessageHandler alt_;
    QAbstractItemModelTester* tester_;
};

std::vector<std::string> Zeilen(const ProtoLogModell& m)
{
    std::vector<std::string> z;
    for (int i = 0; i < m.rowCount(); ++i)
        z.emplace_back(m.zeile(i));
    return z;
}

// Runs the event loop until the row count is exactly n, and gives false after five seconds. Needed
// wherever a test relies on the model's own end-of-turn update instead of calling uebernehmen().
bool WarteAufZeilen(const ProtoLogModell& m, int n)
{
    return QTest::qWaitFor([&] { return m.rowCount() == n; }, 5000);
}

TEST(ProtoLogModell, ShowsAllLinesOfATurnAsOneInsertion)
{
    ProtoLogModell m;
    ModellPruefung pruefung(&m);
    QSignalSpy eingefuegt(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy angehaengt(&m, &ProtoLogModell::angehaengt);

    m.Protokoll("Verbinde mit Client 127.0.0.1:1234");
    m.Protokoll("");
    // The s suffix makes a std::string of the raw bytes: 0x01 is a control character and 0xE4
    // alone is not valid UTF-8, so this line shows whether bytes survive unchanged.
    m.Protokoll("UDP: 10.0.0.1:5: a\x01\xE4|b"s);
    EXPECT_EQ(m.rowCount(), 0) << "rows appear at the end of the turn";
    ASSERT_TRUE(WarteAufZeilen(m, 3));

    // Three Protokoll() calls give a single rowsInserted for rows 0 to 2, and angehaengt carries
    // the last new row, 2.
    ASSERT_EQ(eingefuegt.count(), 1);
    EXPECT_EQ(eingefuegt[0][1].toInt(), 0);
    EXPECT_EQ(eingefuegt[0][2].toInt(), 2);
    ASSERT_EQ(angehaengt.count(), 1);
    EXPECT_EQ(angehaengt[0][0].toInt(), 2);

    EXPECT_EQ(Zeilen(m), (std::vector<std::string>{"Verbinde mit Client 127.0.0.1:1234", "", "UDP: 10.0.0.1:5: a\x01\xE4|b"}));
    // The display text has one character per byte here, 0xE4 becoming U+00E4, while RohRolle
    // returns the bytes as logged.
    EXPECT_EQ(m.data(m.index(2), Qt::DisplayRole).toString(), u"UDP: 10.0.0.1:5: a\u0001\u00E4|b"_qs);
    EXPECT_EQ(m.data(m.index(2), ProtoLogModell::RohRolle).toByteArray(), QByteArray("UDP: 10.0.0.1:5: a\x01\xE4|b"));
    // Size is counted in bytes, with one extra per line for its separator, even for the empty
    // line: 35 + 1 + 23 = 59.
    EXPECT_EQ(m.textGroesse(), 34u + 1 + 0 + 1 + 22 + 1);

    m.Protokoll("vierte");
    ASSERT_TRUE(WarteAufZeilen(m, 4));
    EXPECT_EQ(eingefuegt.count(), 2);
    EXPECT_EQ(angehaengt.last()[0].toInt(), 3);
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(ModellPruefung::meldungen().empty()) << ModellPruefung::meldungen().front();
}

// Lines of 9 bytes count 10 with their separator; a limit of 100 holds 10 of them.
std::string Nummer(int i)
{
    char b[16];
    std::snprintf(b, sizeof b, "Zeile%04d", i);
    return b;
}

TEST(ProtoLogModell, OldestLinesGiveWayOncePastTheLimit)
{
    struct Fall {
        const char* name;
        int proRunde;  // lines appended per event-loop turn
    };
    for (const Fall f : {Fall{"one turn", 25}, Fall{"one per turn", 1}, Fall{"seven per turn", 7}}) {
        SCOPED_TRACE(f.name);
        ProtoLogModell m(100);
        ModellPruefung pruefung(&m);
        int n = 0;
        while (n < 25) {
            for (int k = 0; k < f.proRunde && n < 25; ++k)
                m.Protokoll(Nummer(n++));
            // Takes over the waiting lines at once, so the test needs no event loop.
            m.uebernehmen();
        }
        std::vector<std::string> erwartet;
        for (int i = 15; i < 25; ++i)
            erwartet.push_back(Nummer(i));
        EXPECT_EQ(Zeilen(m), erwartet);
        // Exactly 100 is still allowed; trimming starts only above the limit.
        EXPECT_EQ(m.textGroesse(), 100u);
        EXPECT_TRUE(ModellPruefung::meldungen().empty()) << ModellPruefung::meldungen().front();
    }
}

TEST(ProtoLogModell, ALineLargerThanTheLimitStaysAlone)
{
    ProtoLogModell m(100);
    ModellPruefung pruefung(&m);
    m.Protokoll("kurz");
    m.uebernehmen();
    const std::string lang(500, 'x');
    // With its separator this line counts 501 against a limit of 100. It pushes out "kurz" but
    // stays itself, since the newest line is kept even when it is too large; "danach" then
    // displaces it.
    m.Protokoll(lang);
    m.uebernehmen();
    EXPECT_EQ(Zeilen(m), std::vector<std::string>{lang});
    m.Protokoll("danach");
    m.uebernehmen();
    EXPECT_EQ(Zeilen(m), std::vector<std::string>{"danach"});
    EXPECT_TRUE(ModellPruefung::meldungen().empty()) << ModellPruefung::meldungen().front();
}

TEST(ProtoLogModell, KeepsLinesIntactAcrossStorageBlocksWhileTrimming)
{
    // 3 MB of limit over 12 MB of lines: storage blocks fill, get dropped, and
    // lines of every length, up to one longer than a block, stay byte-exact.
    const std::uint64_t grenze = 3'000'000;
    ProtoLogModell m(grenze);
    std::vector<std::string> alle;
    auto zeile = [](int i) {
        std::string s = "L" + std::to_string(i) + ":";
        s.append(static_cast<std::size_t>(i % 97) * 3, static_cast<char>('a' + i % 26));
        if (i == 40'000)
            s.append(1'500'000, 'B');
        return s;
    };
    std::uint64_t summe = 0;
    int i = 0;
    while (summe < 12'000'000) {
        for (int k = 0; k < 5000; ++k, ++i) {
            alle.push_back(zeile(i));
            summe += alle.back().size() + 1;
            m.Protokoll(alle.back());
        }
        m.uebernehmen();
        ASSERT_LE(m.textGroesse(), grenze);
    }
    const int n = m.rowCount();
    ASSERT_GT(n, 1000);
    // Only the oldest lines are dropped, so the rows are the tail of alle and row 0 corresponds to
    // this index.
    const std::size_t erste = alle.size() - static_cast<std::size_t>(n);
    for (int r = 0; r < n; ++r)
        ASSERT_EQ(m.zeile(r), alle[erste + static_cast<std::size_t>(r)]) << r;
    // Nothing more could have been kept: one more line would pass the limit.
    EXPECT_GT(m.textGroesse() + alle[erste - 1].size() + 1, grenze);
}

TEST(ClientListenModell, FollowsTheHubsRows)
{
    ProtoLogModell log;
    TestDienst dienst(log);
    ClientListenModell m;
    ModellPruefung pruefung(&m);
    m.setHub(&dienst.hub());
    QSignalSpy geaendert(&m, &QAbstractItemModel::dataChanged);

    Hub& hub = dienst.hub();
    const ClientId a = hub.accept(Format::Neu, "127.0.0.1", 5000);
    const ClientId b = hub.accept(Format::Alt, "127.0.0.1", 50001);
    const ClientId c = hub.accept(Format::Neu, "10.0.0.7", 4242);
    // The format differs from the client before, but address and port are equal, and those decide.
    hub.accept(Format::Alt, "10.0.0.7", 4242);  // same key: no row of its own
    ASSERT_EQ(m.rowCount(), 3);

    EXPECT_EQ(m.data(m.index(0)).toString(), u"127.0.0.1:5000"_qs);
    EXPECT_TRUE(m.data(m.index(0), ClientListenModell::IstNeuRolle).toBool());
    EXPECT_FALSE(m.data(m.index(1), ClientListenModell::IstNeuRolle).toBool());
    EXPECT_EQ(m.data(m.index(1), ClientListenModell::VerbundenSeitRolle).toDateTime().toMSecsSinceEpoch(),
              dienst.uhr_.jetzt);
    EXPECT_EQ(m.client(2), hub.client(c));

    // A line end noticed when the next telegram begins, and an ID telegram, repaint.
    hub.dataAvailable(a, "ZLV:4210  4711420100\r\n\r\nID:DTN,Devezu-Vuvu-Ravoroz\r\n");
    EXPECT_GE(geaendert.count(), 2);
    EXPECT_EQ(m.data(m.index(0), ClientListenModell::ZeilenEndeRolle).toByteArray(), QByteArray("\r\n\r\n"));
    EXPECT_EQ(m.data(m.index(0), ClientListenModell::KuerzelRolle).toString(), u"DTN"_qs);
    EXPECT_EQ(m.data(m.index(0), ClientListenModell::LangNameRolle).toString(), u"Devezu-Vuvu-Ravoroz"_qs);
    // In the old format the name starts after six characters and shows 14 of them, so "ung" is
    // missing.
    hub.dataAvailable(b, "  92  Zentrale \xC4nderung\r\n"s);
    EXPECT_EQ(m.data(m.index(1), ClientListenModell::LangNameRolle).toString(), u"Zentrale \u00C4nder"_qs);

    // After both calls the row is gone, and the third client moves up from row 2 to row 1.
    hub.ended(b);
    hub.release(b);
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.data(m.index(1)).toString(), u"10.0.0.7:4242"_qs);

    // Detaching empties the list at once, and the later accept() must not reach the model.
    m.setHub(nullptr);
    EXPECT_EQ(m.rowCount(), 0);
    hub.accept(Format::Neu, "127.0.0.1", 6000);  // no longer followed
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_TRUE(ModellPruefung::meldungen().empty()) << ModellPruefung::meldungen().front();
}

}  // namespace
}  // namespace velmaro::fenster::test
