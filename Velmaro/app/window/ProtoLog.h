#pragma once
// The protocol log as a list model: every line the hub writes, in order.
//
// Storage is compact so that millions of lines stay cheap: the bytes of all
// lines sit in large blocks, and each line costs one 64-bit start position
// beyond its bytes. Appends are collected and shown once per event-loop turn
// (one row insertion, then `angehaengt`), however many lines came in.
//
// The log is never trimmed in normal use. Only when its text (each line
// counted with one separator byte, as in a text file) passes `grenze` do the
// oldest lines give way; the newest line always stays.
#include "Velmaro/core/Hub.h"

#include "common/TurnFlush.h"

#include <QAbstractListModel>

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

namespace velmaro::fenster {

class ProtoLogModell : public QAbstractListModel, public LogSink {
    Q_OBJECT
public:
    static constexpr std::uint64_t StandardGrenze = std::uint64_t{1} << 30;  // 1 GiB
    enum Rolle { RohRolle = Qt::UserRole + 1 };  // the line's bytes as QByteArray

    explicit ProtoLogModell(std::uint64_t grenze = StandardGrenze, QObject* parent = nullptr);
    ~ProtoLogModell() override;

    // Appends `zeile` unchanged; it shows as a row at the end of this turn.
    void Protokoll(std::string_view zeile) override;

    // Shows the collected lines now (what the end of the turn does).
    void uebernehmen();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The bytes of row `zeile`; valid until the next change of the model.
    std::string_view zeile(int zeile) const;

    // Bytes held by the log's text, one separator per line included.
    std::uint64_t textGroesse() const { return textGroesse_; }
    std::uint64_t grenze() const { return grenze_; }

signals:
    // Rows were added (and maybe old ones dropped); `letzte` is the newest row.
    void angehaengt(int letzte);

private:
    struct Block {
        std::unique_ptr<char[]> daten;
        std::uint32_t groesse = 0;
        std::uint32_t belegt = 0;
    };
    static constexpr std::uint32_t BlockGroesse = 1u << 20;

    // A line's start: block number (counted since the log began) and offset.
    static std::uint64_t pack(std::uint64_t block, std::uint32_t pos) { return (block << 32) | pos; }
    std::string_view roh(std::size_t i) const;  // i counts lines held, shown or not
    void vorneKuerzen(std::size_t n);

    std::deque<Block> bloecke_;
    std::uint64_t ersterBlock_ = 0;  // number of bloecke_.front()
    std::deque<std::uint64_t> anfang_;
    int zeilen_ = 0;  // lines shown as rows; the rest of anfang_ waits for uebernehmen
    std::uint64_t textGroesse_ = 0;
    std::uint64_t grenze_;
    common::TurnFlush runde_;
};

}  // namespace velmaro::fenster
