// SPDX-License-Identifier: GPL-3.0-or-later
// Protocol log under load, with the window shown (offscreen unless a
// platform is given). Not a test: prints figures.
//
//   velmaro_protolog_bench [lines] [lines per second]     default 1000000 50000
//
// Appends lines of 40 bytes through Protokoll, paced by a 5 ms timer, and
// reports the wall time, the peak resident memory (VmHWM) and the longest gap
// between two timer ticks beyond the interval, i.e. the longest stall of the
// event loop. Then appends the same number again as fast as the loop allows.
#include "Velmaro/app/window/tests/TestService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

long KiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// 40 bytes, shaped like a telegram log line.
std::string Line(long i)
{
    char b[64];
    std::snprintf(b, sizeof b, "10.231.0.17:%05ld|||ZLV:4210%6ld420100", 50000 + i % 10000, i % 1000000);
    return std::string(b).substr(0, 40);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long n = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const long rate = argc > 2 ? std::atol(argv[2]) : 50'000;
    if (Line(0).size() != 40)
        return 2;

    velmaro::window::test::TestWindow t;
    t.form.show();
    if (!QTest::qWaitForWindowExposed(&t.form))
        return 3;
    auto& log = t.form.protocolLog();
    int takeOvers = 0;
    QObject::connect(&log, &velmaro::window::ProtoLogModel::appended, [&] { ++takeOvers; });
    const long rssBefore = KiB("VmRSS");

    // Paced: the timer is both the source and the probe of the loop's stalls.
    constexpr int Interval = 5;
    QElapsedTimer timer;
    long sent = 0;
    qint64 lastTick = 0;
    qint64 largestGap = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const qint64 now = timer.nsecsElapsed();
        largestGap = std::max(largestGap, now - lastTick);
        lastTick = now;
        const long due = std::min<long>(n, static_cast<long>(now / 1000 * rate / 1'000'000));
        for (; sent < due; ++sent)
            log.Protokoll(Line(sent));
        if (sent == n)
            pace.stop();
    });
    timer.start();
    pace.start(Interval);
    while (log.rowCount() < n)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double stall = (largestGap / 1e6) - Interval;

    std::printf("paced: %ld lines of 40 bytes at %ld/s in %.2f s, %d batches\n", n, rate, seconds, takeOvers);
    std::printf("paced: longest event-loop stall %.1f ms (longest tick gap %.1f ms, interval %d ms)\n", stall,
                largestGap / 1e6, Interval);
    std::printf("memory: VmRSS before %ld KiB, VmHWM after %ld KiB (%.1f MB)\n", rssBefore, KiB("VmHWM"),
                KiB("VmHWM") / 1024.0);

    // Burst: as fast as the loop takes it, 10000 lines per turn.
    timer.restart();
    long burst = 0;
    QTimer push;
    QObject::connect(&push, &QTimer::timeout, [&] {
        for (int k = 0; k < 10000 && burst < n; ++k, ++burst)
            log.Protokoll(Line(burst));
        if (burst == n)
            push.stop();
    });
    push.start(0);
    while (log.rowCount() < 2 * n)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("burst: %ld more lines in %.2f s; %d rows; VmHWM %ld KiB (%.1f MB)\n", n, timer.nsecsElapsed() / 1e9,
                log.rowCount(), KiB("VmHWM"), KiB("VmHWM") / 1024.0);
    std::printf("selected row %d of %d\n", t.form.ProtoBox->currentIndex().row(), log.rowCount());
    return 0;
}
