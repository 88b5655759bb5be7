// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/window/ProtoLog.h"

#include "common/Guard.h"
#include "common/Windows1252.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace velmaro::window {

// Packs log lines as raw bytes into large blocks and shows them as list rows. Protokoll() stores a
// line and requests a turn; takeOver() then drops the oldest lines beyond limit_ and announces the
// new ones in one batch. Until then starts_ holds more lines than rows_, the count views know. An
// entry of starts_ has the block number in its upper 32 bits and the offset in the lower ones.
ProtoLogModel::ProtoLogModel(std::uint64_t limit, QObject* parent)
    : QAbstractListModel(parent),
      limit_(limit),
      // Out of memory while showing rows: the lines stay stored and are
      // shown with the next turn's.
      turn_([this] { common::guard(common::DropFailure, [this] { takeOver(); }); })
{
}

ProtoLogModel::~ProtoLogModel() = default;

void ProtoLogModel::Protokoll(std::string_view line)
{
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(line.size(), UINT32_MAX - 1));
    // A line never spans two blocks, as raw() returns one contiguous view. One longer than
    // BlockSize gets a block of its own length.
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
        Block b;
        b.size = std::max(BlockSize, n);
        b.data.reset(new char[b.size]);
        blocks_.push_back(std::move(b));
    }
    Block& b = blocks_.back();
    const std::uint64_t number = firstBlock_ + blocks_.size() - 1;
    if (n)
        std::memcpy(b.data.get() + b.used, line.data(), n);
    starts_.push_back(pack(number, b.used));
    b.used += n;
    // The extra 1 makes empty lines count towards the limit too; dropFront() subtracts the same.
    textSize_ += std::uint64_t{n} + 1;
    turn_.request();
}

std::string_view ProtoLogModel::raw(std::size_t i) const
{
    const std::uint64_t a = starts_[i];
    const std::uint64_t block = a >> 32;
    const auto pos = static_cast<std::uint32_t>(a);
    const Block& b = blocks_[block - firstBlock_];
    // A line ends where the next one in its block starts, else at the block's fill level: with
    // starts 0 and 5 and used 12, the lines have 5 and 7 bytes.
    std::uint32_t end = b.used;
    if (i + 1 < starts_.size() && (starts_[i + 1] >> 32) == block)
        end = static_cast<std::uint32_t>(starts_[i + 1]);
    return {b.data.get() + pos, end - pos};
}

void ProtoLogModel::dropFront(std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        textSize_ -= raw(0).size() + 1;
        starts_.pop_front();
    }
    if (starts_.empty())
        return;
    // Free the blocks no line starts in any more.
    const std::uint64_t first = starts_.front() >> 32;
    // Both move together, so that number - firstBlock_ stays the right index into blocks_.
    while (firstBlock_ < first) {
        blocks_.pop_front();
        ++firstBlock_;
    }
}

void ProtoLogModel::takeOver()
{
    turn_.cancel();
    const std::size_t total = starts_.size();
    if (total == static_cast<std::size_t>(rows_))
        return;

    // How many of the oldest lines must go so that the text fits again.
    std::size_t gone = 0;
    if (textSize_ > limit_) {
        std::uint64_t size = textSize_;
        // The newest line stays even if it alone exceeds the limit.
        while (size > limit_ && gone + 1 < total)
            size -= raw(gone++).size() + 1;
    }
    // Only rows the views know are removed through the model: with 3 shown, 8 stored and 5 to go,
    // 3 are announced and 2 vanish silently.
    const auto shownGone = static_cast<int>(std::min<std::size_t>(gone, static_cast<std::size_t>(rows_)));
    if (shownGone > 0) {
        beginRemoveRows(QModelIndex(), 0, shownGone - 1);
        dropFront(static_cast<std::size_t>(shownGone));
        rows_ -= shownGone;
        endRemoveRows();
    }
    // Lines that came and went within this turn are never shown.
    dropFront(gone - static_cast<std::size_t>(shownGone));

    // At least 1, since the newest line is kept and was not shown yet.
    const int added = static_cast<int>(starts_.size()) - rows_;
    beginInsertRows(QModelIndex(), rows_, rows_ + added - 1);
    rows_ += added;
    endInsertRows();
    emit appended(rows_ - 1);
}

int ProtoLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

std::string_view ProtoLogModel::line(int z) const
{
    if (z < 0 || z >= rows_)
        return {};
    return raw(static_cast<std::size_t>(z));
}

QVariant ProtoLogModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const std::string_view z = line(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return common::fromWindows1252(z);
    case RawRole:
        return QByteArray(z.data(), static_cast<qsizetype>(z.size()));
    default:
        return {};
    }
}

}  // namespace velmaro::window
