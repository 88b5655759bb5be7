#include "Velmaro/app/LogWriter.h"

#include "Velmaro/core/LineQueue.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaro {

struct LogWriter::Shared {
    explicit Shared(std::size_t bound) : queue(bound) {}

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

    void run();
    void openFile();
    bool writeAll(const std::string& data);
    bool writeSome(const char* p, std::size_t size);
    void tellFailure(const char* what, int err);
};

namespace {

constexpr std::size_t GatherBytes = 64 * 1024;
constexpr std::chrono::microseconds GatherTime{1000};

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

// True when all of `data` went out. On a pipe the data goes out in pieces of
// whole lines no larger than PIPE_BUF, which the kernel writes all or nothing:
// a writer given up on at shutdown then never leaves a cut line behind.
bool LogWriter::Shared::writeAll(const std::string& data)
{
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        std::size_t piece = left;
        if (pipe && piece > PIPE_BUF) {
            const void* lastEnd = ::memrchr(p, '\n', PIPE_BUF);
            if (lastEnd)
                piece = static_cast<std::size_t>(static_cast<const char*>(lastEnd) - p) + 1;
            else if (const void* end = std::memchr(p, '\n', left))  // one line longer than PIPE_BUF
                piece = static_cast<std::size_t>(static_cast<const char*>(end) - p) + 1;
        }
        if (!writeSome(p, piece))
            return false;
        p += piece;
        left -= piece;
    }
    if (!path.empty())
        failureTold = false;  // works again: a later failure is told again
    return true;
}

// Writes `size` bytes that end a line. Waits out EAGAIN with poll(): the
// descriptor may be non-blocking, and only this thread waits. Gives up when
// finish() has, but only between lines.
bool LogWriter::Shared::writeSome(const char* p, std::size_t size)
{
    bool started = false;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            started = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, 200) < 0 && errno != EINTR)
                return false;
            std::lock_guard lock(m);
            // A line already begun is finished, so the reader never sees it cut.
            if (stopping && !(started && p[-1] != '\n'))
                return false;
            continue;
        }
        if (!path.empty())
            tellFailure("cannot write", n < 0 ? errno : ENOSPC);
        return false;
    }
    return true;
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
            openFile();
            lock.lock();
            continue;
        }
        if (!queue.hasWork()) {
            idle.notify_all();
            writerWaiting = true;
            work.wait(lock);
            writerWaiting = false;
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
        const bool ok = deliver ? deliver(chunk) : fd >= 0 && writeAll(chunk);
        std::uint64_t lost = 0;
        if (!ok)
            lost = static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
        chunk.clear();
        lock.lock();
        writing = false;
        queue.done();
        // A reader that has gone (stdout closed) gets nothing more; a file
        // that failed counts its lines and says so once it works again.
        if (!ok && !path.empty())
            queue.lost(lost);
    }
}

LogWriter::LogWriter(int fd, std::size_t bound) : shared_(std::make_shared<Shared>(bound))
{
    shared_->fd = fd;
    struct stat st{};
    shared_->pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    std::thread([s = shared_] { s->run(); }).detach();
}

LogWriter::LogWriter(std::string path, std::size_t bound) : shared_(std::make_shared<Shared>(bound))
{
    shared_->path = std::move(path);
    std::thread([s = shared_] {
        s->run();
        if (s->fd >= 0)
            ::close(s->fd);
    }).detach();
}

LogWriter::LogWriter(Deliver deliver, std::size_t bound) : shared_(std::make_shared<Shared>(bound))
{
    shared_->deliver = std::move(deliver);
    std::thread([s = shared_] { s->run(); }).detach();
}

LogWriter::~LogWriter()
{
    finish(std::chrono::steady_clock::now());
}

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
