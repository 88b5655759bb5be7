// SPDX-License-Identifier: GPL-3.0-or-later
// The closing threads: every descriptor handed over is closed, also when the
// queue is full, when there are no threads, and when the closer ends with
// closes still waiting.
#include "Velmaro/app/Closer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using velmaro::Closer;

namespace {

// Open descriptors of this process (the directory's own one not counted).
long openDescriptors()
{
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n - 1;
}

// `pairs` pipes: twice as many descriptors.
std::vector<int> pipes(int pairs)
{
    std::vector<int> fds;
    for (int i = 0; i < pairs; ++i) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        fds.push_back(p[0]);
        fds.push_back(p[1]);
    }
    return fds;
}

struct Case {
    const char* name;
    int threads;
    std::size_t capacity;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CloserBurst : public testing::TestWithParam<Case> {};

}  // namespace

// A burst of closes leaves no descriptor open once drained.
TEST_P(CloserBurst, LeavesNoDescriptorOpen)
{
    const long base = openDescriptors();
    Closer closer(GetParam().threads, GetParam().capacity);
    const std::vector<int> fds = pipes(400);
    ASSERT_EQ(openDescriptors(), base + 800);
    for (int fd : fds)
        closer.close(fd);
    closer.drain();
    EXPECT_EQ(openDescriptors(), base);
    // Numbers closed come back from the kernel, and closing them again is the
    // new owner's business only: the closer holds none of them.
    const std::vector<int> again = pipes(400);
    for (int fd : again)
        closer.close(fd);
    closer.drain();
    EXPECT_EQ(openDescriptors(), base);
}

INSTANTIATE_TEST_SUITE_P(Closer, CloserBurst,
                         testing::Values(Case{"FourThreads", 4, 1 << 16}, Case{"OneThread", 1, 1 << 16},
                                         Case{"NoThreads", 0, 1 << 16}, Case{"QueueOfOne", 2, 1}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Without threads the caller closes at once.
TEST(Closer, WithoutThreadsClosesAtOnce)
{
    const long base = openDescriptors();
    Closer closer(0);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    closer.close(p[0]);
    closer.close(p[1]);
    EXPECT_EQ(openDescriptors(), base);
}

// Ending the closer with closes still waiting closes them all before it returns.
TEST(Closer, EndingClosesWhatIsWaiting)
{
    const long base = openDescriptors();
    {
        auto closer = std::make_unique<Closer>(1);
        for (int fd : pipes(450))
            closer->close(fd);
        closer.reset();
    }
    EXPECT_EQ(openDescriptors(), base);
}

// A negative number is no descriptor: nothing happens.
TEST(Closer, IgnoresNoDescriptor)
{
    const long base = openDescriptors();
    Closer closer(2);
    closer.close(-1);
    closer.drain();
    EXPECT_EQ(openDescriptors(), base);
}
