// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pipe for the tests of the hub's text outputs: the write end stands in
// for standard output or a log reader's pipe.
#include <chrono>
#include <stdexcept>
#include <string>

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmaro {

struct Pipe {
    int r = -1, w = -1;
    // `writeFlags` go on the write end (O_NONBLOCK); `size` > 0 sets the pipe's capacity.
    explicit Pipe(int writeFlags = 0, int size = 0)
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        r = p[0];
        w = p[1];
        if (writeFlags)
            ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | writeFlags);
        if (size > 0)
            ::fcntl(w, F_SETPIPE_SZ, size);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        ::close(r);
        closeWriteEnd();
    }
    void closeWriteEnd()
    {
        if (w >= 0)
            ::close(w);
        w = -1;
    }
    // Waits until at least `bytes` wait unread in the pipe; false after `timeout`.
    bool waitHolding(int bytes, std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int held = 0;
            if (::ioctl(r, FIONREAD, &held) != 0)
                return false;
            if (held >= bytes)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Waits until a writer of whole-line pieces of up to PIPE_BUF bytes has met
    // the full pipe: at least `bytes` wait unread, or some do and no more come
    // for `quiet`. A small pipe is one page, and a piece that does not fit in
    // what is left of it waits whole: after a short first write the pipe stays
    // part empty, however long the reader pauses. False after `timeout`.
    bool waitFull(int bytes, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        for (;;) {
            int held = 0;
            if (::ioctl(r, FIONREAD, &held) != 0)
                return false;
            const auto now = std::chrono::steady_clock::now();
            if (held >= bytes || (held > 0 && held == last && now - since >= quiet))
                return true;
            if (held != last) {
                last = held;
                since = now;
            }
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Reads until EOF or `idle` without data.
    std::string readAll(std::chrono::milliseconds idle = std::chrono::milliseconds(1000)) const
    {
        std::string s;
        char buf[65536];
        for (;;) {
            pollfd p{r, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(idle.count())) <= 0)
                return s;
            const ssize_t n = ::read(r, buf, sizeof buf);
            if (n <= 0)
                return s;
            s.append(buf, static_cast<std::size_t>(n));
        }
    }
};

}  // namespace velmaro
