// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/ClientRows.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

namespace velmaro {

namespace {

std::size_t lowBit(std::size_t i) { return i & (~i + 1); }

}  // namespace

const ClientRow& ClientRows::operator[](std::size_t index) const { return slots_[slotOf(index)].row; }

const ClientRow& ClientRows::at(std::size_t index) const
{
    if (index >= live_)
        throw std::out_of_range("ClientRows::at");
    return (*this)[index];
}

int ClientRows::find(std::string_view text) const
{
    const auto it = byText_.find(text);
    return it == byText_.end() ? -1 : static_cast<int>(liveBefore(it->second));
}

void ClientRows::reserve(std::size_t more)
{
    // Grown by doubling: room for one more row at every accept must not copy them all each time.
    const std::size_t want = slots_.size() + more;
    if (want > slots_.capacity()) {
        const std::size_t room = std::max(want, slots_.capacity() * 2);
        slots_.reserve(room);
        tree_.reserve(room);
    }
}

void ClientRows::push_back(ClientRow row)
{
    const std::size_t slot = slots_.size();
    auto [it, fresh] = byText_.emplace(row.text, slot);
    if (!fresh)
        return;
    try {
        slots_.push_back({std::move(row), true});
        // The new node covers (j - lowbit(j), j] (1-based): the rows before it in that range and itself.
        const std::size_t j = slot + 1;
        tree_.push_back(static_cast<int>(1 + liveBefore(slot) - liveBefore(j - lowBit(j))));
    } catch (...) {
        if (slots_.size() > slot)
            slots_.pop_back();
        byText_.erase(it);
        throw;
    }
    ++live_;
}

void ClientRows::erase(std::size_t index)
{
    if (index >= live_)
        return;
    const std::size_t slot = slotOf(index);
    Slot& s = slots_[slot];
    byText_.erase(s.row.text);
    s.live = false;
    s.row.text = std::string();
    addToTree(slot, -1);
    --live_;
    const std::size_t gaps = slots_.size() - live_;
    if (live_ == 0) {
        slots_.clear();
        tree_.clear();
    } else if (gaps > 32 && gaps > live_) {
        compact();
    }
}

std::size_t ClientRows::slotOf(std::size_t index) const
{
    if (live_ == slots_.size())
        return index;  // no gaps
    // Descend the tree: the largest position whose prefix holds <= index live rows.
    std::size_t pos = 0;
    std::size_t left = index;
    for (std::size_t step = std::bit_floor(tree_.size()); step != 0; step >>= 1) {
        const std::size_t next = pos + step;
        if (next <= tree_.size() && static_cast<std::size_t>(tree_[next - 1]) <= left) {
            pos = next;
            left -= static_cast<std::size_t>(tree_[next - 1]);
        }
    }
    return pos;  // 0-based slot of the (index + 1)-th live row
}

std::size_t ClientRows::liveBefore(std::size_t slot) const
{
    if (live_ == slots_.size() && slot <= slots_.size())
        return slot;
    std::size_t sum = 0;
    for (std::size_t j = slot; j != 0; j -= lowBit(j))
        sum += static_cast<std::size_t>(tree_[j - 1]);
    return sum;
}

void ClientRows::addToTree(std::size_t slot, int delta)
{
    for (std::size_t j = slot + 1; j <= tree_.size(); j += lowBit(j))
        tree_[j - 1] += delta;
}

void ClientRows::compact()
{
    std::size_t to = 0;
    for (std::size_t from = 0; from < slots_.size(); ++from) {
        if (!slots_[from].live)
            continue;
        if (to != from)
            slots_[to] = std::move(slots_[from]);
        byText_[slots_[to].row.text] = to;
        ++to;
    }
    slots_.resize(to);
    // Every slot live again: node j covers lowbit(j) rows.
    tree_.resize(to);
    for (std::size_t j = 1; j <= to; ++j)
        tree_[j - 1] = static_cast<int>(lowBit(j));
}

}  // namespace velmaro
