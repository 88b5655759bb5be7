#include "Velmaro/app/window/ProtoLog.h"

#include "common/Guard.h"
#include "common/Windows1252.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace velmaro::fenster {

ProtoLogModell::ProtoLogModell(std::uint64_t grenze, QObject* parent)
    : QAbstractListModel(parent),
      grenze_(grenze),
      // Out of memory while showing rows: the lines stay stored and are
      // shown with the next turn's.
      runde_([this] { common::guard(common::DropFailure, [this] { uebernehmen(); }); })
{
}

ProtoLogModell::~ProtoLogModell() = default;

void ProtoLogModell::Protokoll(std::string_view zeile)
{
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(zeile.size(), UINT32_MAX - 1));
    if (bloecke_.empty() || bloecke_.back().groesse - bloecke_.back().belegt < n) {
        Block b;
        b.groesse = std::max(BlockGroesse, n);
        b.daten.reset(new char[b.groesse]);
        bloecke_.push_back(std::move(b));
    }
    Block& b = bloecke_.back();
    const std::uint64_t nummer = ersterBlock_ + bloecke_.size() - 1;
    if (n)
        std::memcpy(b.daten.get() + b.belegt, zeile.data(), n);
    anfang_.push_back(pack(nummer, b.belegt));
    b.belegt += n;
    textGroesse_ += std::uint64_t{n} + 1;
    runde_.request();
}

std::string_view ProtoLogModell::roh(std::size_t i) const
{
    const std::uint64_t a = anfang_[i];
    const std::uint64_t block = a >> 32;
    const auto pos = static_cast<std::uint32_t>(a);
    const Block& b = bloecke_[block - ersterBlock_];
    std::uint32_t ende = b.belegt;
    if (i + 1 < anfang_.size() && (anfang_[i + 1] >> 32) == block)
        ende = static_cast<std::uint32_t>(anfang_[i + 1]);
    return {b.daten.get() + pos, ende - pos};
}

void ProtoLogModell::vorneKuerzen(std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        textGroesse_ -= roh(0).size() + 1;
        anfang_.pop_front();
    }
    if (anfang_.empty())
        return;
    // Free the blocks no line starts in any more.
    const std::uint64_t erster = anfang_.front() >> 32;
    while (ersterBlock_ < erster) {
        bloecke_.pop_front();
        ++ersterBlock_;
    }
}

void ProtoLogModell::uebernehmen()
{
    runde_.cancel();
    const std::size_t gesamt = anfang_.size();
    if (gesamt == static_cast<std::size_t>(zeilen_))
        return;

    // How many of the oldest lines must go so that the text fits again.
    std::size_t weg = 0;
    if (textGroesse_ > grenze_) {
        std::uint64_t groesse = textGroesse_;
        while (groesse > grenze_ && weg + 1 < gesamt)
            groesse -= roh(weg++).size() + 1;
    }
    const auto sichtbarWeg = static_cast<int>(std::min<std::size_t>(weg, static_cast<std::size_t>(zeilen_)));
    if (sichtbarWeg > 0) {
        beginRemoveRows(QModelIndex(), 0, sichtbarWeg - 1);
        vorneKuerzen(static_cast<std::size_t>(sichtbarWeg));
        zeilen_ -= sichtbarWeg;
        endRemoveRows();
    }
    // Lines that came and went within this turn are never shown.
    vorneKuerzen(weg - static_cast<std::size_t>(sichtbarWeg));

    const int neu = static_cast<int>(anfang_.size()) - zeilen_;
    beginInsertRows(QModelIndex(), zeilen_, zeilen_ + neu - 1);
    zeilen_ += neu;
    endInsertRows();
    emit angehaengt(zeilen_ - 1);
}

int ProtoLogModell::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : zeilen_;
}

std::string_view ProtoLogModell::zeile(int z) const
{
    if (z < 0 || z >= zeilen_)
        return {};
    return roh(static_cast<std::size_t>(z));
}

QVariant ProtoLogModell::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const std::string_view z = zeile(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return common::fromWindows1252(z);
    case RohRolle:
        return QByteArray(z.data(), static_cast<qsizetype>(z.size()));
    default:
        return {};
    }
}

}  // namespace velmaro::fenster
