// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/LineQueue.h"

#include "Velmaro/core/LogText.h"

#include <algorithm>
#include <cstring>

namespace velmaro {

// Holds log lines between their producer and the output's writer within a byte bound, and turns
// what overflows into counted drop notes. Lines enter waiting_ through push(), and take() swaps
// that buffer out to the writer. Then done() or failed() has to come before the next take(), since
// inFlight_ and takenNotes_ describe a single taken buffer. dropped_ is the count still to be
// told, while droppedTotal_ keeps the running sum.
void LineQueue::drop(std::uint64_t lines)
{
    dropped_ += lines;
    droppedTotal_ += lines;
}

void LineQueue::appendPendingNote(std::string& to, std::vector<Note>& notes)
{
    if (dropped_ == 0)
        return;
    notes.push_back({to.size(), dropped_});
    to += dropNote(dropped_);  // a few bytes past the bound at most
    dropped_ = 0;
}

void LineQueue::push(std::string& batch, std::size_t lines)
{
    if (batch.empty())
        return;
    const std::size_t used = held();
    // Notes are appended without a check for room, so held() can pass bound_; the comparison keeps
    // the unsigned difference from wrapping.
    const std::size_t room = used < bound_ ? bound_ - used : 0;
    std::size_t fit = batch.size();
    if (fit > room) {
        // Whole lines only: up to the last line end within the room.
        const void* const nl = room ? ::memrchr(batch.data(), '\n', room) : nullptr;
        // With room 12, "abcd\nefgh\nij\n" has its last fitting line end at index 9, so fit is 10
        // and one line is dropped.
        fit = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - batch.data()) + 1 : 0;
        if (fit == 0) {
            drop(lines);
            batch.clear();
            return;
        }
        const auto rest =
            static_cast<std::uint64_t>(std::count(batch.begin() + static_cast<std::ptrdiff_t>(fit), batch.end(), '\n'));
        appendPendingNote(waiting_, waitingNotes_);
        waiting_.append(batch.data(), fit);
        drop(rest);  // told after the lines that made it
        batch.clear();
        return;
    }
    if (dropped_ > 0) {
        appendPendingNote(waiting_, waitingNotes_);
        waiting_.append(batch);
    } else if (waiting_.empty()) {
        waiting_.swap(batch);
    } else {
        waiting_.append(batch);
    }
    batch.clear();
}

void LineQueue::take(std::string& out)
{
    out.swap(waiting_);
    takenNotes_.swap(waitingNotes_);
    waitingNotes_.clear();
    if (out.empty())
        appendPendingNote(out, takenNotes_);
    inFlight_ = out.size();
}

void LineQueue::done()
{
    inFlight_ = 0;
    takenNotes_.clear();
}

std::size_t LineQueue::failed(const std::string& taken, std::size_t written)
{
    written = std::min(written, taken.size());
    std::size_t rest = written;
    // The write stopped inside a line: for "ab\ncd\nef\n" and written 4, rest moves to 6 and one
    // line counts as dropped.
    if (written > 0 && taken[written - 1] != '\n') {
        const std::size_t end = taken.find('\n', written);
        rest = end == std::string::npos ? taken.size() : end + 1;
    }
    auto lines =
        static_cast<std::uint64_t>(std::count(taken.begin() + static_cast<std::ptrdiff_t>(rest), taken.end(), '\n'));
    std::uint64_t toldBefore = 0;
    for (const Note& n : takenNotes_) {
        if (n.at >= rest) {
            --lines;  // a note, not a line of the log
            toldBefore += n.lines;
        }
    }
    drop(lines);
    // Added directly, not through drop(), or droppedTotal_ would count these lines twice.
    dropped_ += toldBefore;  // counted when they were dropped; told again
    done();
    return rest;
}

}  // namespace velmaro
