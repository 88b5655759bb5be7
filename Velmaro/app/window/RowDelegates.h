// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the rows of the two owner-drawn lists are painted: client rows
// (ClientListeDrawItem) and protocol log lines (ProtoBoxDrawItem).
// Every text is drawn as plain text with QPainter::drawText.
#include "Velmaro/core/LogText.h"

#include <QFont>
#include <QLocale>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>
#include <string>
#include <string_view>

class QTime;

namespace velmaro::window {

// The fields of a telegram log line: three takes up to a "|", the rest is
// the telegram (which may hold more "|"). nullopt for a line without "|".
struct LogFields {
    std::string_view address;
    std::string_view longName;
    std::string_view shortName;
    std::string_view telegram;
};
std::optional<LogFields> splitLogLine(std::string_view line);

// The locale's long time format without its time-zone part: hours, minutes
// and seconds as the user writes them, like the system's long time on the
// original platform. The zone name would run into the line-end column.
QString longTime(const QTime& time, const QLocale& locale);

using velmaro::ZeilenEndeText;

inline constexpr int ClientRowHeight = 48;
inline constexpr int ProtoRowHeight = 16;

// Columns of a telegram log line, counted from the row's left edge.
inline constexpr int AddressColumnEnd = 240;
inline constexpr int CountColumnEnd = 290;
inline constexpr int TelegramColumn = 300;

// One text of a row as it is drawn: the text, shortened with "…" where it
// had to be, and its cell (top left at the text-out point, as wide as the
// text, as high as the font). Empty text: nothing is drawn.
struct TextArea {
    QString text;
    QRect cell;
};

// Blank room kept between a text and the next one on the same line.
inline constexpr int TextGap = 4;

// The texts of a client row laid out in `row`, the part of the row the list
// really shows (a vertical scroll bar takes width from it). Line-end text and
// key stay as they are; the connect text ends before the line ends start and
// the names end inside the row, shortened when they do not fit.
struct ClientRowLayout {
    TextArea key;
    TextArea connected;  // "Verbunden " + time of day
    TextArea lineEnds;
    TextArea names;
};
ClientRowLayout layoutClientRow(const QRect& row, const QFont& font, const QString& key, const QString& time,
                                const QString& lineEnds, const QString& names);

struct LogFonts {
    QFont normal;    // plain lines
    QFont bold;      // name or address of a telegram line
    QFont small;     // "(address)" and the byte count
    QFont telegram;  // the telegram, fixed pitch
};
LogFonts logFonts();

// The texts of a log line laid out in `row`. A plain line (no "|") is `left`
// alone, in the normal font. A telegram line keeps its columns; only its
// left field (the name, or the address without names) is shortened so that
// it ends before "(address)" or, without names, before the byte count.
struct LogLineLayout {
    bool telegramLine = false;
    TextArea left;
    TextArea address;  // "(address)", ending at 240; empty without a long name
    TextArea count;
    TextArea telegram;
};
LogLineLayout layoutLogLine(const QRect& row, const LogFonts& fonts, std::string_view line);

// One client row: white (new format) or silver (old format), a black frame,
// the key, "Verbunden " + connect time with the line ends on the right, and
// the names. Selection and focus change nothing.
class ClientDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `locale` writes the connect time (the user's, unless a test picks one).
    explicit ClientDelegate(QObject* parent = nullptr, const QLocale& locale = QLocale::system());
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QFont font_;
    QLocale locale_;
};

// One log line: plain lines whole in Arial; telegram lines (holding a "|") in
// columns: name bold, "(address)" ending at 240, byte count ending at 290,
// telegram in a fixed-pitch bold font from 300. Texts are opaque, so a later
// one covers an earlier one where they overlap.
class ProtoDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ProtoDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    LogFonts fonts_;
};

}  // namespace velmaro::window
