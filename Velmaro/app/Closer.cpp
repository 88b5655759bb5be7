// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/Closer.h"

#include <unistd.h>

namespace velmaro {

Closer::Closer(int threads, std::size_t capacity)
    : capacity_(capacity)
{
    try {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { run(); });
    } catch (...) {
        // Fewer threads, or none: close() then does the work itself.
    }
}

Closer::~Closer()
{
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    work_.notify_all();
    // The threads empty the queue before they end.
    for (std::thread& t : threads_)
        t.join();
    // Without threads nothing was queued; this is only for safety.
    for (int fd : waiting_)
        ::close(fd);
}

void Closer::close(int fd)
{
    if (fd < 0)
        return;
    {
        std::unique_lock lock(m_);
        if (!threads_.empty() && !stopping_ && waiting_.size() < capacity_) {
            waiting_.push_back(fd);
            const bool wake = sleeping_ > 0;
            lock.unlock();
            if (wake)
                work_.notify_one();
            return;
        }
    }
    // Linux releases the descriptor even when close reports EINTR.
    ::close(fd);
}

void Closer::drain()
{
    std::unique_lock lock(m_);
    idle_.wait(lock, [this] { return waiting_.empty() && busy_ == 0; });
}

void Closer::run()
{
    std::unique_lock lock(m_);
    for (;;) {
        if (waiting_.empty()) {
            if (stopping_)
                return;
            ++sleeping_;
            work_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
            --sleeping_;
            continue;
        }
        const int fd = waiting_.front();
        waiting_.pop_front();
        ++busy_;
        lock.unlock();
        ::close(fd);
        lock.lock();
        --busy_;
        if (waiting_.empty() && busy_ == 0)
            idle_.notify_all();
    }
}

}  // namespace velmaro
