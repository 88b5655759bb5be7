// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/TurnFlush.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

// Runs the event loop until `done` or a second has passed.
template <class Done>
bool spinUntil(Done done)
{
    const QDeadlineTimer deadline(1000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition that came true in the last pass counts even if the deadline
    // expired meanwhile.
    return done();
}

TEST(TurnFlushTest, ManyRequestsInOneTurnFlushOnce)
{
    int flushes = 0;
    TurnFlush flush([&] { ++flushes; });
    for (int i = 0; i < 1000; ++i)
        flush.request();
    // request() alone must not call back; the flush waits for the event loop.
    EXPECT_EQ(flushes, 0);
    EXPECT_TRUE(spinUntil([&] { return flushes > 0; }));
    EXPECT_FALSE(flush.requested());
    // One more pass, in which a second flush left over from the 1000 requests would show.
    QCoreApplication::processEvents();
    EXPECT_EQ(flushes, 1);
}

TEST(TurnFlushTest, FlushingByHandOrCancellingLeavesNothingForTheTurnEnd)
{
    int flushes = 0;
    TurnFlush flush([&] { ++flushes; });
    flush.flushRequested();
    EXPECT_EQ(flushes, 0);  // nothing was asked for
    flush.request();
    flush.flushRequested();
    EXPECT_EQ(flushes, 1);
    flush.request();
    flush.cancel();
    // Gives the loop a chance to run leftovers. The count staying at 1 covers both the request
    // flushed by hand and the cancelled one.
    QCoreApplication::processEvents();
    EXPECT_EQ(flushes, 1);
}

TEST(TurnFlushTest, BeforeTheLoopWaitsInTheOrderHookedIn)
{
    std::string order;
    TurnFlush sockets([&] { order += 's'; });
    TurnFlush log([&] { order += 'l'; });
    TurnFlush rows([&] { order += 'r'; });  // never hooked: only its timer flushes it
    sockets.runBeforeWait();
    log.runBeforeWait();
    // Requested in the reverse of the hook order, so "sl" can only come from the order of the
    // runBeforeWait calls.
    log.request();
    sockets.request();
    rows.request();
    // Emitted by hand and without processing events, so no timer gets to run and rows must still
    // be waiting afterwards.
    emit QAbstractEventDispatcher::instance()->aboutToBlock();
    EXPECT_EQ(order, "sl");
    EXPECT_TRUE(rows.requested());
    rows.cancel();
}

}  // namespace
}  // namespace common
