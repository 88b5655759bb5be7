#pragma once
// How the rows of the two owner-drawn lists are painted: client rows
// (ClientListeDrawItem) and protocol log lines (ProtoBoxDrawItem).
// Every text is drawn as plain text with QPainter::drawText.
#include <QFont>
#include <QStyledItemDelegate>

#include <optional>
#include <string>
#include <string_view>

class QLocale;
class QTime;

namespace velmaro::fenster {

// The fields of a telegram log line: three takes up to a "|", the rest is
// the telegram (which may hold more "|"). nullopt for a line without "|".
struct LogFelder {
    std::string_view adresse;
    std::string_view lang;
    std::string_view kurz;
    std::string_view telegramm;
};
std::optional<LogFelder> Zerlege(std::string_view zeile);

// The locale's long time format without its time-zone part: hours, minutes
// and seconds as the user writes them, like the system's long time on the
// original platform. The zone name would run into the line-end column.
QString LangeZeit(const QTime& zeit, const QLocale& locale);

// "CR " for each CR and "LF " for each LF, in order; other bytes add nothing.
std::string ZeilenEndeText(std::string_view zeilenEnde);

inline constexpr int ClientZeilenHoehe = 48;
inline constexpr int ProtoZeilenHoehe = 16;

// Columns of a telegram log line, counted from the row's left edge.
inline constexpr int SpalteAdresseEnde = 240;
inline constexpr int SpalteAnzahlEnde = 290;
inline constexpr int SpalteTelegramm = 300;

// One client row: white (new format) or silver (old format), a black frame,
// the key, "Verbunden " + connect time with the line ends on the right, and
// the names. Selection and focus change nothing.
class ClientDelegat : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ClientDelegat(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QFont schrift_;
};

// One log line: plain lines whole in Arial; telegram lines (holding a "|") in
// columns: name bold, "(address)" ending at 240, byte count ending at 290,
// telegram in a fixed-pitch bold font from 300. Texts are opaque, so a later
// one covers an earlier one where they overlap.
class ProtoDelegat : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ProtoDelegat(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QFont normal_;
    QFont fett_;
    QFont klein_;
    QFont telegramm_;
};

}  // namespace velmaro::fenster
