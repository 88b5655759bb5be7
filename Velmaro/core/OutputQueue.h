// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bytes waiting for one peer. The hub appends, the socket layer writes
// from the front and reports how much went out.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmaro {

class OutputQueue {
public:
    // A receiver whose unsent bytes would pass this is cut off, like slow
    // subscribers in common pub/sub brokers.
    static constexpr std::size_t MaxWaiting = 32u * 1024 * 1024;
    // The most room a queue gets. Above MaxWaiting, so that near the limit
    // dropping the sent part frees megabytes at a time, not a few bytes.
    static constexpr std::size_t MaxRoom = MaxWaiting + MaxWaiting / 4;

    std::string_view waiting() const { return std::string_view(bytes_).substr(pos_); }
    std::size_t size() const { return bytes_.size() - pos_; }
    bool empty() const { return pos_ == bytes_.size(); }
    std::size_t capacity() const { return bytes_.capacity(); }

    // The caller keeps size() + bytes.size() within MaxWaiting.
    void append(std::string_view bytes)
    {
        if (bytes.size() > bytes_.capacity() - bytes_.size())
            grow(bytes.size());
        bytes_.append(bytes);
    }
    // `first` and then `second`, with one growth at most.
    void append(std::string_view first, std::string_view second)
    {
        const std::size_t n = first.size() + second.size();
        if (n > bytes_.capacity() - bytes_.size())
            grow(n);
        bytes_.append(first).append(second);
    }
    // n bytes from the front went out.
    void written(std::size_t n);
    // Drops everything and gives the memory back.
    void release();

private:
    void grow(std::size_t more);

    std::string bytes_;
    std::size_t pos_ = 0;  // bytes_[pos_..] is still unsent
};

}  // namespace velmaro
