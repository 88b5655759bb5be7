// SPDX-License-Identifier: GPL-3.0-or-later
// The two list models under Qt's model checker, driven as the hub drives them.
#include "Velmaro/app/window/ClientListModel.h"
#include "Velmaro/app/window/ProtoLog.h"
#include "Velmaro/app/window/tests/TestService.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velmaro::window::test {
namespace {

using namespace std::string_literals;
using telegram::Format;

// Collects what the model checker reports while it lives.
class ModelCheck {
public:
    // Clears the shared list first, so a check starts without reports from an earlier test. The
    // handler goes in before the tester is built, because the tester examines the model as soon as
    // it is constructed. While installed, the handler keeps messages of category qt.modeltest and
    // drops the rest.
    explicit ModelCheck(QAbstractItemModel* m)
    {
        messages().clear();
        alt_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& text) {
            if (ctx.category && std::string(ctx.category) == "qt.modeltest")
                messages().push_back(text.toStdString());
        });
        tester_ = new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelCheck()
    {
        // The tester goes while the collecting handler is still installed, then the previous
        // handler returns. Nested checks have to end in reverse order for this to restore the
        // right one.
        delete tester_;
        qInstallMessageHandler(alt_);
    }
    // Static because a Qt message handler is a plain function pointer: the lambda can capture no
    // object and reaches the list through this function. Two checks alive at once share it.
    static std::vector<std::string>& messages()
    {
        static std::vector<std::string> m;
        return m;
    }

private:
    QtMessageHandler alt_;
    QAbstractItemModelTester* tester_;
};

std::vector<std::string> linesOf(const ProtoLogModel& m)
{
    std::vector<std::string> z;
    for (int i = 0; i < m.rowCount(); ++i)
        z.emplace_back(m.line(i));
    return z;
}

// Runs the event loop until the count is exactly n, for at most five seconds; a count that jumps
// past n ends in false.
bool waitForLines(const ProtoLogModel& m, int n)
{
    return QTest::qWaitFor([&] { return m.rowCount() == n; }, 5000);
}

TEST(ProtoLogModel, ShowsAllLinesOfATurnAsOneInsertion)
{
    ProtoLogModel m;
    ModelCheck check(&m);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy appended(&m, &ProtoLogModel::appended);

    m.Protokoll("Verbinde mit Client 127.0.0.1:1234");
    m.Protokoll("");
    m.Protokoll("UDP: 10.0.0.1:5: a\x01\xE4|b"s);
    EXPECT_EQ(m.rowCount(), 0) << "rows appear at the end of the turn";
    ASSERT_TRUE(waitForLines(m, 3));

    // Three calls in one turn give one insertion covering rows 0 to 2, and one appended signal
    // carrying the last row's index, 2.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    ASSERT_EQ(appended.count(), 1);
    EXPECT_EQ(appended[0][0].toInt(), 2);

    EXPECT_EQ(linesOf(m),
              (std::vector<std::string>{"Verbinde mit Client 127.0.0.1:1234", "", "UDP: 10.0.0.1:5: a\x01\xE4|b"}));
    // Byte 0xE4 followed by "|" is not valid UTF-8, so the display text has to come from a
    // one-byte decoding, while RawRole hands back the bytes unchanged.
    EXPECT_EQ(m.data(m.index(2), Qt::DisplayRole).toString(), u"UDP: 10.0.0.1:5: a\u0001\u00E4|b"_qs);
    EXPECT_EQ(m.data(m.index(2), ProtoLogModel::RawRole).toByteArray(), QByteArray("UDP: 10.0.0.1:5: a\x01\xE4|b"));
    // A line counts its bytes plus one separator, the empty line too: 35 + 1 + 23 = 59.
    EXPECT_EQ(m.textSize(), 34u + 1 + 0 + 1 + 22 + 1);

    m.Protokoll("vierte");
    ASSERT_TRUE(waitForLines(m, 4));
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(appended.last()[0].toInt(), 3);
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(ModelCheck::messages().empty()) << ModelCheck::messages().front();
}

// Lines of 9 bytes count 10 with their separator; a limit of 100 holds 10 of them.
std::string Number(int i)
{
    char b[16];
    std::snprintf(b, sizeof b, "Zeile%04d", i);
    return b;
}

TEST(ProtoLogModel, OldestLinesGiveWayOncePastTheLimit)
{
    struct Case {
        const char* name;
        int perTurn;  // lines appended per event-loop turn
    };
    for (const Case f : {Case{"one turn", 25}, Case{"one per turn", 1}, Case{"seven per turn", 7}}) {
        SCOPED_TRACE(f.name);
        ProtoLogModel m(100);
        ModelCheck check(&m);
        int n = 0;
        while (n < 25) {
            for (int k = 0; k < f.perTurn && n < 25; ++k)
                m.Protokoll(Number(n++));
            // Takes the pending lines into the model now, without the event loop, so the test
            // decides where a turn ends.
            m.takeOver();
        }
        std::vector<std::string> expected;
        // 25 lines count 250 bytes; the limit of 100 leaves the last ten, 15 to 24, however the
        // lines were split into turns.
        for (int i = 15; i < 25; ++i)
            expected.push_back(Number(i));
        EXPECT_EQ(linesOf(m), expected);
        EXPECT_EQ(m.textSize(), 100u);
        EXPECT_TRUE(ModelCheck::messages().empty()) << ModelCheck::messages().front();
    }
}

TEST(ProtoLogModel, ALineLargerThanTheLimitStaysAlone)
{
    ProtoLogModel m(100);
    ModelCheck check(&m);
    m.Protokoll("kurz");
    m.takeOver();
    const std::string longName(500, 'x');
    m.Protokoll(longName);
    m.takeOver();
    // With its separator the line counts 501, past the limit, yet as the newest it stays and the
    // older one goes. The next line, counting 7, then pushes it out.
    EXPECT_EQ(linesOf(m), std::vector<std::string>{longName});
    m.Protokoll("danach");
    m.takeOver();
    EXPECT_EQ(linesOf(m), std::vector<std::string>{"danach"});
    EXPECT_TRUE(ModelCheck::messages().empty()) << ModelCheck::messages().front();
}

TEST(ProtoLogModel, KeepsLinesIntactAcrossStorageBlocksWhileTrimming)
{
    // 3 MB of limit over 12 MB of lines: storage blocks fill, get dropped, and
    // lines of every length, up to one longer than a block, stay byte-exact.
    const std::uint64_t limit = 3'000'000;
    ProtoLogModel m(limit);
    std::vector<std::string> all;
    auto line = [](int i) {
        std::string s = "L" + std::to_string(i) + ":";
        // Filler runs from 0 to 288 bytes in steps of 3, and the letter changes from line to line,
        // so a shifted or mixed-up line shows in the comparison.
        s.append(static_cast<std::size_t>(i % 97) * 3, static_cast<char>('a' + i % 26));
        if (i == 40'000)
            s.append(1'500'000, 'B');
        return s;
    };
    std::uint64_t sum = 0;
    int i = 0;
    while (sum < 12'000'000) {
        for (int k = 0; k < 5000; ++k, ++i) {
            all.push_back(line(i));
            sum += all.back().size() + 1;
            m.Protokoll(all.back());
        }
        m.takeOver();
        ASSERT_LE(m.textSize(), limit);
    }
    const int n = m.rowCount();
    ASSERT_GT(n, 1000);
    // Lines leave from the front, so row 0 is the line n places before the end. 12 MB against a
    // limit of 3 MB means some were dropped, which makes firstLine - 1 a valid index below.
    const std::size_t firstLine = all.size() - static_cast<std::size_t>(n);
    for (int r = 0; r < n; ++r)
        ASSERT_EQ(m.line(r), all[firstLine + static_cast<std::size_t>(r)]) << r;
    // Nothing more could have been kept: one more line would pass the limit.
    EXPECT_GT(m.textSize() + all[firstLine - 1].size() + 1, limit);
}

TEST(ClientListModel, FollowsTheHubsRows)
{
    // Declaration order matters: the log outlives the service whose hub is built on it, and the
    // model goes before that hub, its checker before the model.
    ProtoLogModel log;
    TestService service(log);
    ClientListModel m;
    ModelCheck check(&m);
    m.setHub(&service.hub());
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    Hub& hub = service.hub();
    const ClientId a = hub.accept(Format::New, "127.0.0.1", 5000);
    const ClientId b = hub.accept(Format::Old, "127.0.0.1", 50001);
    const ClientId c = hub.accept(Format::New, "10.0.0.7", 4242);
    hub.accept(Format::Old, "10.0.0.7", 4242);  // same key: no row of its own
    // Four accepts give three rows: address and port form the key, and a differing format does not
    // make a second client.
    ASSERT_EQ(m.rowCount(), 3);

    EXPECT_EQ(m.data(m.index(0)).toString(), u"127.0.0.1:5000"_qs);
    EXPECT_TRUE(m.data(m.index(0), ClientListModel::IstNeuRole).toBool());
    EXPECT_FALSE(m.data(m.index(1), ClientListModel::IstNeuRole).toBool());
    EXPECT_EQ(m.data(m.index(1), ClientListModel::VerbundenSeitRole).toDateTime().toMSecsSinceEpoch(),
              service.clock_.now);
    EXPECT_EQ(m.client(2), hub.client(c));

    // A line end noticed when the next telegram begins, and an ID telegram, repaint.
    hub.dataAvailable(a, "ZLV:4210  4711420100\r\n\r\nID:DTN,Devezu-Vuvu-Ravoroz\r\n");
    EXPECT_GE(changed.count(), 2);
    // Both CR LF pairs count as the line end of the first telegram. The pair after the ID telegram
    // is not shown, since nothing has followed it yet.
    EXPECT_EQ(m.data(m.index(0), ClientListModel::ZeilenEndeRole).toByteArray(), QByteArray("\r\n\r\n"));
    EXPECT_EQ(m.data(m.index(0), ClientListModel::KuerzelRole).toString(), u"DTN"_qs);
    EXPECT_EQ(m.data(m.index(0), ClientListModel::LangNameRole).toString(), u"Devezu-Vuvu-Ravoroz"_qs);
    hub.dataAvailable(b, "  92  Zentrale \xC4nderung\r\n"s);
    // The old-format name is cut: of 17 characters 14 remain, and byte 0xC4 becomes U+00C4.
    EXPECT_EQ(m.data(m.index(1), ClientListModel::LangNameRole).toString(), u"Zentrale \u00C4nder"_qs);

    hub.ended(b);
    hub.release(b);
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.data(m.index(1)).toString(), u"10.0.0.7:4242"_qs);

    m.setHub(nullptr);
    EXPECT_EQ(m.rowCount(), 0);
    hub.accept(Format::New, "127.0.0.1", 6000);  // no longer followed
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_TRUE(ModelCheck::messages().empty()) << ModelCheck::messages().front();
}

}  // namespace
}  // namespace velmaro::window::test
