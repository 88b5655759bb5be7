// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The protocol log as a list model: every line the hub writes, in order.
//
// Storage is compact so that millions of lines stay cheap: the bytes of all
// lines sit in large blocks, and each line costs one 64-bit start position
// beyond its bytes. Appends are collected and shown once per event-loop turn
// (one row insertion, then `appended`), however many lines came in.
//
// The log is never trimmed in normal use. Only when its text (each line
// counted with one separator byte, as in a text file) passes `limit` do the
// oldest lines give way; the newest line always stays.
#include "Velmaro/core/Hub.h"

#include "common/TurnFlush.h"

#include <QAbstractListModel>

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

namespace velmaro::window {

class ProtoLogModel : public QAbstractListModel, public LogSink {
    Q_OBJECT
public:
    static constexpr std::uint64_t DefaultLimit = std::uint64_t{1} << 30;  // 1 GiB
    enum Role { RawRole = Qt::UserRole + 1 };                              // the line's bytes as QByteArray

    explicit ProtoLogModel(std::uint64_t limit = DefaultLimit, QObject* parent = nullptr);
    ~ProtoLogModel() override;

    // Appends `line` unchanged; it shows as a row at the end of this turn.
    void Protokoll(std::string_view line) override;

    // Shows the collected lines now (what the end of the turn does).
    void takeOver();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The bytes of row `line`; valid until the next change of the model.
    std::string_view line(int line) const;

    // Bytes held by the log's text, one separator per line included.
    std::uint64_t textSize() const { return textSize_; }
    std::uint64_t limit() const { return limit_; }

signals:
    // Rows were added (and maybe old ones dropped); `last` is the newest row.
    void appended(int last);

private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::uint32_t size = 0;
        std::uint32_t used = 0;
    };
    static constexpr std::uint32_t BlockSize = 1u << 20;

    // A line's start: block number (counted since the log began) and offset.
    static std::uint64_t pack(std::uint64_t block, std::uint32_t pos) { return (block << 32) | pos; }
    std::string_view raw(std::size_t i) const;  // i counts lines held, shown or not
    void dropFront(std::size_t n);

    std::deque<Block> blocks_;
    std::uint64_t firstBlock_ = 0;  // number of blocks_.front()
    std::deque<std::uint64_t> starts_;
    int rows_ = 0;  // lines shown as rows; the rest of starts_ waits for takeOver
    std::uint64_t textSize_ = 0;
    std::uint64_t limit_;
    common::TurnFlush turn_;
};

}  // namespace velmaro::window
