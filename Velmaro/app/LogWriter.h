// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One text output of the hub (standard output, standard error, the log file)
// written on a thread of its own, so that a reader that stops reading, a
// slow disk or a non-blocking descriptor never holds up the event loop.
//
// The event loop hands over one batch of whole lines per turn (one lock, no
// per-line work); the writer thread does the write() calls. Up to `bound`
// bytes wait; past that whole lines are dropped and counted (LineQueue). A
// line is written whole or dropped: on a non-blocking descriptor the writer
// waits with poll() and resumes exactly where a partial write stopped. A
// write that fails (a full disk) drops and counts every line it could not
// take, finishes a line it had begun before anything else, and is tried again
// after a short pause; the drop note follows once the output takes lines
// again. The descriptor's flags are left alone: an inherited one is shared
// with others.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmaro {

class LogWriter {
public:
    // Bytes that may wait for one output: at full bus speed the log runs at a
    // few hundred MB/s, so this rides out tens of ms of a busy writer thread.
    static constexpr std::size_t DefaultBound = std::size_t{16} << 20;

    // Writes to `fd`, which stays open and is not owned.
    LogWriter(int fd, std::size_t bound = DefaultBound);
    // Appends to the file at `path`, created when missing. A failure to open or
    // write it is reported once on standard error (until it works again); the
    // lines meanwhile are dropped and counted.
    explicit LogWriter(std::string path, std::size_t bound = DefaultBound);
    // Hands each chunk of whole lines to `deliver` on the writer thread (the
    // journal); false from it means the lines are gone, as with a closed reader.
    using Deliver = std::function<bool(const std::string& lines)>;
    explicit LogWriter(Deliver deliver, std::size_t bound = DefaultBound);
    // finish() with no wait.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Hands over `batch` (`lines` whole lines); leaves it empty.
    void hand(std::string& batch, std::size_t lines);
    // Closes and opens the file again before the next write (after a rename
    // by logrotate); nothing for a descriptor.
    void reopen();
    // Waits until everything handed over is written, or until `deadline`;
    // then stops the writer. A writer stuck in write() is left behind (it
    // ends with the process). True when everything went out.
    bool finish(std::chrono::steady_clock::time_point deadline);

    std::uint64_t dropped() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmaro
