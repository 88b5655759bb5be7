// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Closes descriptors on a few threads of its own. Closing a TCP socket costs
// the kernel some 15-20 us of the caller's CPU (the FIN, the peer's answer on
// loopback, the socket's teardown); when thousands of connections end at
// once that work would stall the bus thread. The caller hands the number over
// and never uses it again: the kernel gives the number out anew only once
// close() has returned, so nothing can mix up the old socket and a new one.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velmaro {

class Closer {
public:
    // `threads` closing threads; at most `capacity` descriptors waiting: past
    // that the caller closes them itself, so memory stays bounded. Two threads
    // close 19,900 connections fastest here; more contend inside the kernel
    // and take longer, with more CPU.
    explicit Closer(int threads = 2, std::size_t capacity = 1 << 16);
    // Closes everything still waiting, then ends the threads.
    ~Closer();
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

    // Closes fd soon, on one of the threads (or now, when the queue is full
    // or there are no threads). The caller must not touch fd afterwards.
    void close(int fd);
    // Waits until every descriptor handed over so far is closed.
    void drain();

private:
    void run();

    const std::size_t capacity_;
    std::mutex m_;
    std::condition_variable work_;  // fds waiting, or stopping
    std::condition_variable idle_;  // a close has returned
    std::deque<int> waiting_;
    std::size_t busy_ = 0;      // closes running now
    std::size_t sleeping_ = 0;  // threads waiting for work
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmaro
