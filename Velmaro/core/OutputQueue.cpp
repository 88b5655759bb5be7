// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/OutputQueue.h"

#include <algorithm>

namespace velmaro {

void OutputQueue::written(std::size_t n)
{
    pos_ += n;
    if (pos_ == bytes_.size()) {
        bytes_.clear();
        pos_ = 0;
    } else if (pos_ > 65536 && pos_ * 2 > bytes_.size()) {
        // Keep the queue from creeping forward forever under steady load.
        bytes_.erase(0, pos_);
        pos_ = 0;
    }
}

void OutputQueue::release()
{
    std::string().swap(bytes_);
    pos_ = 0;
}

// Makes room for `more` bytes; the sent part goes on the way. Growth jumps to
// MaxRoom once it passes a quarter of that: doubling would reach 64 MiB for a
// queue of 32, and a late copy of a large queue holds both copies at once.
void OutputQueue::grow(std::size_t more)
{
    const std::size_t needed = size() + more;  // at most MaxWaiting
    const std::size_t room = bytes_.capacity();
    // In place when that frees at least half the room, or when the room is
    // all there will be (it then frees over MaxRoom - MaxWaiting).
    if (pos_ > 0 && (needed <= room / 2 || room >= MaxRoom)) {
        bytes_.erase(0, pos_);
        pos_ = 0;
        return;
    }
    std::size_t target = 2 * room;
    if (target > MaxRoom / 4)
        target = MaxRoom;
    target = std::max(target, needed);
    // A fresh string: reserve() on the old one would double regardless.
    std::string fresh;
    fresh.reserve(target);
    fresh.append(bytes_, pos_);
    bytes_.swap(fresh);
    pos_ = 0;
}

}  // namespace velmaro
