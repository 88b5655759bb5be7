// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client list's rows in the order they were added. A row is found by its
// text (the connection key) in constant time and by its place in O(log n),
// and removing one costs O(log n) however many there are: a removed row
// leaves a gap that a later removal closes, together with all the others,
// once the gaps outnumber the rows (each row moves O(1) times on average).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmaro {

using ClientId = std::uint64_t;

// One row of the client list: the connection key and its client.
struct ClientRow {
    std::string text;
    ClientId client;
};

class ClientRows {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ClientRow;
        using difference_type = std::ptrdiff_t;
        using pointer = const ClientRow*;
        using reference = const ClientRow&;

        const_iterator() = default;
        reference operator*() const { return rows_->slots_[at_].row; }
        pointer operator->() const { return &rows_->slots_[at_].row; }
        const_iterator& operator++()
        {
            ++at_;
            skipGaps();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }

    private:
        friend class ClientRows;
        const_iterator(const ClientRows* rows, std::size_t at)
            : rows_(rows),
              at_(at)
        {
            skipGaps();
        }
        void skipGaps()
        {
            while (at_ < rows_->slots_.size() && !rows_->slots_[at_].live)
                ++at_;
        }
        const ClientRows* rows_ = nullptr;
        std::size_t at_ = 0;
    };

    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    // The row at a place, 0-based; at() throws std::out_of_range past the end.
    const ClientRow& operator[](std::size_t index) const;
    const ClientRow& at(std::size_t index) const;
    const ClientRow& front() const { return (*this)[0]; }
    const ClientRow& back() const { return (*this)[live_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, slots_.size()}; }

    // The place of the row with this text, or -1.
    int find(std::string_view text) const;
    bool contains(std::string_view text) const { return find(text) != -1; }
    // Room for n more rows, so that the next n appends cannot fail half-way.
    void reserve(std::size_t more);
    // Appends a row; its text must not be listed yet.
    void push_back(ClientRow row);
    // Removes the row at a place.
    void erase(std::size_t index);
    void pop_back() { erase(live_ - 1); }

private:
    struct Slot {
        ClientRow row;
        bool live = true;
    };
    std::size_t slotOf(std::size_t index) const;     // the slot of the index-th live row
    std::size_t liveBefore(std::size_t slot) const;  // live rows in slots [0, slot)
    void addToTree(std::size_t slot, int delta);
    void compact();

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    std::vector<Slot> slots_;
    std::vector<int> tree_;  // Fenwick tree over slots_ (1-based): live rows per range
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> byText_;  // text -> slot
    std::size_t live_ = 0;
};

}  // namespace velmaro
