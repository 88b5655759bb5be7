// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The duplicate-hub watch: every cycle the hub broadcasts a discovery query
// and collects the replies; what one cycle collected is shown at the next.
// Every hub that answers replies, this one included, so one reply means no
// other hub. Every reply counts; the addresses of the first MaxListed replies
// of a cycle are kept, so that a flood of forged replies cannot grow memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

// What the last finished cycle saw.
enum class OtherHubs {
    NotWatchedYet,  // no cycle has finished
    NoneSeen,       // at most one reply: this hub alone answers
    Seen,           // two or more replies: another hub answers as well
};

class DuplicateHubWatch {
public:
    static constexpr std::size_t MaxListed = 64;

    // A datagram arrived at the watch socket; replies add the sender.
    void datagram(std::string_view payload, std::size_t size, std::string_view sender);
    // Ends a cycle: what it collected becomes the last cycle's result, and
    // collecting starts over.
    void cycle();

    // The running cycle: the addresses listed so far (at most MaxListed) and every reply counted.
    const std::vector<std::string>& answeringNow() const { return answeringNow_; }
    std::size_t repliesNow() const { return repliesNow_; }
    // The last finished cycle, likewise, and its replies beyond those listed.
    const std::vector<std::string>& answeredLastCycle() const { return answeredLastCycle_; }
    // The new-format port each listed reply of the last cycle names (50100
    // when it names none that can be connected to), in the same order.
    const std::vector<std::uint16_t>& portsLastCycle() const { return portsLastCycle_; }
    std::size_t repliesLastCycle() const { return repliesLastCycle_; }
    std::size_t unlistedLastCycle() const { return repliesLastCycle_ - answeredLastCycle_.size(); }
    OtherHubs otherHubs() const { return otherHubs_; }

private:
    std::vector<std::string> answeringNow_;
    std::vector<std::string> answeredLastCycle_;
    std::vector<std::uint16_t> portsNow_;
    std::vector<std::uint16_t> portsLastCycle_;
    std::size_t repliesNow_ = 0;
    std::size_t repliesLastCycle_ = 0;
    OtherHubs otherHubs_ = OtherHubs::NotWatchedYet;
};

}  // namespace velmaro
