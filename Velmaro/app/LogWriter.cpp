// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/LogWriter.h"

#include "Velmaro/core/LineQueue.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaro {

struct LogWriter::Shared {
    explicit Shared(std::size_t bound)
        : queue(bound)
    {
    }

    std::mutex m;
    std::condition_variable work;  // the writer waits for lines
    std::condition_variable idle;  // finish() waits for the writer
    LineQueue queue;
    bool writerWaiting = false;
    bool writing = false;
    bool reopenAsked = false;
    bool stopping = false;

    // Writer thread only.
    int fd = -1;
    std::string path;  // empty: fd is given
    Deliver deliver;   // set: neither fd nor path
    bool failureTold = false;
    bool pipe = false;  // fd is a pipe: writes of up to PIPE_BUF bytes are all or nothing
    int lastError = 0;  // of the last write that failed
    // The rest of a line that a failed write began: it goes out before
    // anything else, so the output never holds a cut line.
    std::string rest;
    std::chrono::steady_clock::time_point retryAt{};  // after a failure: no write before

    void run();
    void openFile();
    bool writeRest();
    std::size_t writeAll(const char* p, std::size_t size);
    std::size_t writeSome(const char* p, std::size_t size);
    void tellFailure(const char* what, int err);
};

namespace {

constexpr std::size_t GatherBytes = 64 * 1024;
constexpr std::chrono::microseconds GatherTime{1000};
// After a failed write (a full disk) the writer waits this long: what comes
// meanwhile is tried (and, failing, counted) in one go, not in a spin.
constexpr std::chrono::milliseconds RetryPause{100};

void writeToStderr(const std::string& text)
{
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

void LogWriter::Shared::tellFailure(const char* what, int err)
{
    if (failureTold)
        return;
    failureTold = true;
    writeToStderr("velmaro: log file " + path + ": " + what + ": " + std::strerror(err) + '\n');
}

void LogWriter::Shared::openFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        tellFailure("cannot open", errno);
}

// The bytes of `data` that went out: all of them, or fewer after a failure.
// On a pipe the data goes out in pieces of whole lines no larger than
// PIPE_BUF, which the kernel writes all or nothing: a writer given up on at
// shutdown then never leaves a cut line behind.
std::size_t LogWriter::Shared::writeAll(const char* const data, const std::size_t size)
{
    const char* p = data;
    std::size_t left = size;
    while (left > 0) {
        std::size_t piece = left;
        if (pipe && piece > PIPE_BUF) {
            const void* lastEnd = ::memrchr(p, '\n', PIPE_BUF);
            if (lastEnd)
                piece = static_cast<std::size_t>(static_cast<const char*>(lastEnd) - p) + 1;
            else if (const void* end = std::memchr(p, '\n', left))  // one line longer than PIPE_BUF
                piece = static_cast<std::size_t>(static_cast<const char*>(end) - p) + 1;
        }
        const std::size_t n = writeSome(p, piece);
        p += n;
        left -= n;
        if (n < piece)
            return size - left;
    }
    if (!path.empty())
        failureTold = false;  // works again: a later failure is told again
    return size;
}

// Writes up to `size` bytes that end a line; how many went out. Waits out
// EAGAIN with poll(): the descriptor may be non-blocking, and only this
// thread waits. Gives up when finish() has, but only between lines. A short
// write (a full disk) is followed by one more write, which tells why.
std::size_t LogWriter::Shared::writeSome(const char* p, const std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, 200) < 0 && errno != EINTR) {
                lastError = errno;
                return done;
            }
            std::lock_guard lock(m);
            // A line already begun is finished, so the reader never sees it cut.
            if (stopping && (done == 0 || p[done - 1] == '\n'))
                return done;
            continue;
        }
        lastError = n < 0 ? errno : ENOSPC;
        if (!path.empty())
            tellFailure("cannot write", lastError);
        return done;
    }
    return done;
}

// The rest of a begun line, before anything else; true when it is out.
bool LogWriter::Shared::writeRest()
{
    if (!rest.empty() && fd >= 0)
        rest.erase(0, writeAll(rest.data(), rest.size()));
    return rest.empty();
}

void LogWriter::Shared::run()
{
    if (!path.empty())
        openFile();
    std::string chunk;
    bool justWrote = false;
    std::unique_lock lock(m);
    for (;;) {
        if (stopping)  // drained, or finish() gave up waiting
            return;
        if (reopenAsked) {
            reopenAsked = false;
            lock.unlock();
            // A line begun in the old file is finished there, or lost.
            const bool restLost = !writeRest();
            rest.clear();
            openFile();
            lock.lock();
            if (restLost)
                queue.lost(1);
            continue;
        }
        if (!queue.hasWork()) {
            idle.notify_all();
            writerWaiting = true;
            work.wait(lock);
            writerWaiting = false;
            continue;
        }
        if (retryAt != std::chrono::steady_clock::time_point{}) {
            const auto until = std::exchange(retryAt, {});
            work.wait_until(lock, until, [this] { return stopping || reopenAsked; });
            continue;
        }
        if (justWrote && queue.held() < GatherBytes) {
            // Busy log: let a few turns gather before the next write, so the
            // event loop finds the writer busy (no wake-up to pay) and the
            // writes are large. An idle writer starts at once.
            justWrote = false;
            lock.unlock();
            std::this_thread::sleep_for(GatherTime);
            lock.lock();
            continue;
        }
        justWrote = true;
        queue.take(chunk);
        writing = true;
        lock.unlock();
        bool ok = false;
        std::size_t written = 0;
        if (deliver) {
            ok = deliver(chunk);
        } else {
            ok = fd >= 0 && writeRest();
            written = ok ? writeAll(chunk.data(), chunk.size()) : 0;
            ok = ok && written == chunk.size();
        }
        lock.lock();
        writing = false;
        if (ok || deliver || (path.empty() && lastError == EPIPE)) {
            // Everything went out, or the reader has gone (stdout closed, or
            // the journal took none of it): it gets nothing more, nor a count.
            queue.done();
        } else {
            // A file that failed (a full disk) counts what it could not
            // take, finishes a line it began before anything else, and says
            // how many lines are missing once it works again.
            const std::size_t begunEnd = queue.failed(chunk, written);
            rest.assign(chunk, written, begunEnd - written);
            retryAt = std::chrono::steady_clock::now() + RetryPause;
        }
        chunk.clear();
    }
}

LogWriter::LogWriter(int fd, std::size_t bound)
    : shared_(std::make_shared<Shared>(bound))
{
    shared_->fd = fd;
    struct stat st {};
    shared_->pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    std::thread([s = shared_] { s->run(); }).detach();
}

LogWriter::LogWriter(std::string path, std::size_t bound)
    : shared_(std::make_shared<Shared>(bound))
{
    shared_->path = std::move(path);
    std::thread([s = shared_] {
        s->run();
        if (s->fd >= 0)
            ::close(s->fd);
    }).detach();
}

LogWriter::LogWriter(Deliver deliver, std::size_t bound)
    : shared_(std::make_shared<Shared>(bound))
{
    shared_->deliver = std::move(deliver);
    std::thread([s = shared_] { s->run(); }).detach();
}

LogWriter::~LogWriter() { finish(std::chrono::steady_clock::now()); }

void LogWriter::hand(std::string& batch, std::size_t lines)
{
    bool wake = false;
    {
        std::lock_guard lock(shared_->m);
        shared_->queue.push(batch, lines);
        wake = shared_->writerWaiting && shared_->queue.hasWork();
    }
    batch.clear();
    if (wake)
        shared_->work.notify_one();
}

void LogWriter::reopen()
{
    {
        std::lock_guard lock(shared_->m);
        if (shared_->path.empty())
            return;
        shared_->reopenAsked = true;
    }
    shared_->work.notify_one();
}

bool LogWriter::finish(std::chrono::steady_clock::time_point deadline)
{
    Shared& s = *shared_;
    std::unique_lock lock(s.m);
    if (s.stopping)
        return !s.queue.hasWork() && !s.writing;
    s.work.notify_one();
    const bool drained =
        s.idle.wait_until(lock, deadline, [&s] { return !s.queue.hasWork() && !s.writing && !s.reopenAsked; });
    s.stopping = true;
    lock.unlock();
    s.work.notify_one();
    // The thread is detached and holds its own share of the state: a writer
    // stuck in write() ends with the process.
    return drained;
}

std::uint64_t LogWriter::dropped() const
{
    std::lock_guard lock(shared_->m);
    return shared_->queue.droppedTotal();
}

}  // namespace velmaro
