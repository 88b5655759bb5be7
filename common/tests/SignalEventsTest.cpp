// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/SignalEvents.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace common {
namespace {

// Signals raised in a burst arrive on the event loop, each once, in order,
// and none runs its handler inside the signal handler.
TEST(SignalEventsTest, SignalsArriveOnTheEventLoopInOrder)
{
    SignalEvents events;
    std::vector<int> seen;
    ASSERT_TRUE(events.install({SIGUSR1, SIGUSR2}, [&seen](int sig) { seen.push_back(sig); }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(std::raise(SIGUSR1), 0);
        ASSERT_EQ(std::raise(SIGUSR2), 0);
    }
    EXPECT_TRUE(seen.empty());
    const QDeadlineTimer deadline(2000);
    while (seen.size() < 6 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(seen, (std::vector<int>{SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2}));
    std::signal(SIGUSR1, SIG_DFL);
    std::signal(SIGUSR2, SIG_DFL);
}

}  // namespace
}  // namespace common
