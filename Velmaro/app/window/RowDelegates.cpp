// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/window/RowDelegates.h"

#include "Velmaro/app/window/ClientListModel.h"
#include "Velmaro/app/window/ProtoLog.h"
#include "common/Fonts.h"
#include "common/Windows1252.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

#include <utility>

namespace velmaro::window {

// Lays out and paints the rows of the two lists. Layout is kept apart from painting:
// layoutClientRow and layoutLogLine turn a rectangle, fonts and strings into TextArea cells
// without a painter, and the delegates' paint methods fetch the model data, call them and draw the
// cells. A log line is first cut by splitLogLine, whose result decides between the plain form and
// the column form. Each delegate makes its fonts once and uses them for measuring as well as
// drawing, so both go by the same widths. The cut fields are views into the caller's bytes, which
// must outlive them.
std::optional<LogFields> splitLogLine(std::string_view line)
{
    // One bar is enough for a telegram line: "a|b" gives address "a" and longName "b", with
    // shortName and telegram empty.
    if (line.find('|') == std::string_view::npos)
        return std::nullopt;
    // A take: the text before the first "|", which goes with it; the whole rest when none is left.
    auto take = [&line] {
        const auto bar = line.find('|');
        const std::string_view part = line.substr(0, bar);
        // The npos case needs its own branch: npos + 1 wraps to 0, and substr(0) would hand the
        // same text out again for the next field.
        line = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 1);
        return part;
    };
    LogFields f;
    f.address = take();
    f.longName = take();
    f.shortName = take();
    // Not cut any further, so "A|B|C|x|y" leaves "x|y" as the telegram.
    f.telegram = line;
    return f;
}

// Copies the pattern character by character and leaves out the unquoted t's with the blanks before
// them: "HH:mm:ss t" becomes "HH:mm:ss".
QString longTime(const QTime& time, const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString withoutZone;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            // The quote itself is still copied below, so literal text reaches toString quoted and
            // a t inside it survives. A doubled quote toggles twice and changes nothing.
            quoted = !quoted;
        } else if (!quoted && c == QLatin1Char('t')) {
            // Blanks before the zone go with it, else a zone in mid-pattern would leave two gaps
            // side by side.
            while (!withoutZone.isEmpty() && withoutZone.back().isSpace())
                withoutZone.chop(1);
            while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t'))
                ++i;
            continue;
        }
        withoutZone += c;
    }
    // trimmed() removes the blank that stays behind when the zone came first, as in "t HH:mm".
    return locale.toString(time, withoutZone.trimmed());
}

namespace {

// `s` when it fits into `width`, else shortened on the right with "…"; empty
// when not even that fits.
QString fitText(const QFontMetrics& fm, const QString& s, int width)
{
    // Tested before the width check, so an empty string passes at width 0. A negative width, which
    // callers can produce, ends in the empty result below.
    if (fm.horizontalAdvance(s) <= width)
        return s;
    if (width <= 0)
        return {};
    QString shortName = fm.elidedText(s, Qt::ElideRight, width);
    return fm.horizontalAdvance(shortName) <= width ? shortName : QString();
}

TextArea areaAt(const QFontMetrics& fm, int x, int y, QString s)
{
    // Measured first, because the next line moves `s` away.
    const int w = fm.horizontalAdvance(s);
    return {std::move(s), QRect(x, y, w, fm.height())};
}

}  // namespace

ClientRowLayout layoutClientRow(const QRect& row, const QFont& font, const QString& key, const QString& time,
                                const QString& lineEnds, const QString& names)
{
    const QFontMetrics fm(font);
    const int left = row.left() + 2;
    // Not row.right(), which QRect defines as one less than left + width. A row at 0 that is 185
    // wide holds text from 2 to 183.
    const int right = row.left() + row.width() - 2;  // texts end here at the latest
    ClientRowLayout l;
    l.lineEnds = areaAt(fm, right - fm.horizontalAdvance(lineEnds), row.top() + 16, lineEnds);
    l.key = areaAt(fm, left, row.top(), fitText(fm, key, right - left));
    l.names = areaAt(fm, left, row.top() + 32, fitText(fm, names, right - left));

    // The time is what tells; when the line is short of room the label gives way first.
    const int connectedEnd = lineEnds.isEmpty() ? right : l.lineEnds.cell.left() - TextGap;
    // Without line ends their gap is given back too. With left at 2 and line ends starting at 150,
    // the connect text must end at 146, so room is 144.
    const int room = connectedEnd - left;
    const QString label = QStringLiteral("Verbunden");
    QString connected = label + QLatin1Char(' ') + time;
    if (fm.horizontalAdvance(connected) > room) {
        const QString timePart = QLatin1Char(' ') + time;
        // The label gets what the time and its blank leave over. That may be negative; fitText
        // then returns nothing and the time stands alone, itself shortened if it must be.
        const QString shortLabel = fitText(fm, label, room - fm.horizontalAdvance(timePart));
        connected = shortLabel.isEmpty() ? fitText(fm, time, room) : shortLabel + timePart;
    }
    l.connected = areaAt(fm, left, row.top() + 16, connected);
    return l;
}

LogFonts logFonts()
{
    // Filled by position, so the order must follow the members of LogFonts: normal, bold, small,
    // telegram.
    return {common::windowFont(common::Face::Arial, 16), common::windowFont(common::Face::Arial, 16, true),
            common::windowFont(common::Face::Arial, 12), common::windowFont(common::Face::CourierNew, 16, true)};
}

LogLineLayout layoutLogLine(const QRect& row, const LogFonts& fonts, std::string_view line)
{
    const int left = row.left();
    const int top = row.top();
    LogLineLayout l;
    const std::optional<LogFields> fields = splitLogLine(line);
    if (!fields) {
        l.left = areaAt(QFontMetrics(fonts.normal), left + 2, top, common::displayWindows1252(line));
        return l;
    }
    l.telegramLine = true;
    const auto& [address, longName, shortName, telegram] = *fields;
    const QFontMetrics bold(fonts.bold);
    const QFontMetrics small(fonts.small);

    const QString count = QString::number(telegram.size()) + QStringLiteral(" Byte");
    // The number counts the raw bytes, not the characters drawn. Right-aligned: a text 40 wide
    // starts at 250 to end at 290.
    l.count = areaAt(small, left + CountColumnEnd - small.horizontalAdvance(count), top + 2, count);
    l.telegram = areaAt(QFontMetrics(fonts.telegram), left + TelegramColumn, top, common::displayWindows1252(telegram));

    QString leftText;
    // The left field is laid out last because its limit comes from its right neighbour: a count
    // starting at 250 sets it to 246, and an address below moves it further left.
    int leftEnd = l.count.cell.left() - TextGap;
    if (!longName.empty()) {
        leftText = common::displayWindows1252(longName);
        if (!shortName.empty())
            leftText += QStringLiteral(" (") + common::displayWindows1252(shortName) + QLatin1Char(')');
        // "(address)" keeps its end at 240; one too long for the row starts no further left than the name.
        const int room = AddressColumnEnd - 2 - small.horizontalAdvance(QStringLiteral("()"));
        // Only the address inside the brackets is shortened, so the closing bracket is kept. If
        // both brackets take 8 pixels, room is 240 - 2 - 8 = 230.
        const QString shown =
            QLatin1Char('(') + fitText(small, common::displayWindows1252(address), room) + QLatin1Char(')');
        l.address = areaAt(small, left + AddressColumnEnd - small.horizontalAdvance(shown), top + 2, shown);
        leftEnd = l.address.cell.left() - TextGap;
    } else {
        // Without a long name the address moves into the bold field, and a short name is not shown
        // at all.
        leftText = common::displayWindows1252(address);
    }
    // An address that uses its whole room starts at left + 2, which puts leftEnd at left - 2. The
    // width is then -4 and the name disappears.
    l.left = areaAt(bold, left + 2, top, fitText(bold, leftText, leftEnd - (left + 2)));
    return l;
}

namespace {

// Text with the top left corner of its cell at (x, y), like a text-out call.
// With `background` valid the cell is filled first (opaque background).
void textOut(QPainter* p, const QFont& f, int x, int y, const QString& s, const QColor& background = QColor())
{
    const QFontMetrics fm(f);
    p->setFont(f);
    if (background.isValid())
        p->fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), background);
    // drawText places the baseline at y, so the ascent is added to make (x, y) the top of the
    // cell.
    p->drawText(x, y + fm.ascent(), s);
}

// The dotted focus frame a list draws over the focused row, inverting what is there.
void focusFrame(QPainter* p, const QStyleOptionViewItem& option)
{
    if (!(option.state & QStyle::State_HasFocus))
        return;
    p->save();
    // XOR with white turns each channel into 255 minus itself: silver 192 becomes 63, so the dots
    // show on light and dark rows. The mode would spoil later drawing, hence the save and restore
    // around it.
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p->setPen(QPen(Qt::white, 1, Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the rectangle's width and height; without the
    // -1 its right and bottom edges would fall outside the row.
    p->drawRect(option.rect.adjusted(0, 0, -1, -1));
    p->restore();
}

}  // namespace

ClientDelegate::ClientDelegate(QObject* parent, const QLocale& locale)
    : QStyledItemDelegate(parent),
      font_(common::windowFont(common::Face::Arial, 16)),
      locale_(locale)
{
}

QSize ClientDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {1, ClientRowHeight}; }

void ClientDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect r = option.rect;

    p->save();
    // The layout never shortens the line ends, so in a narrow row only the clip keeps them from
    // running out of it.
    p->setClipRect(r);
    p->setRenderHint(QPainter::Antialiasing, false);
    const bool isNew = index.data(ClientListModel::IstNeuRole).toBool();
    p->fillRect(r, isNew ? QColor(255, 255, 255) : QColor(192, 192, 192));
    p->setPen(QPen(QColor(0, 0, 0), 1));
    p->setBrush(Qt::NoBrush);
    p->drawRect(r.adjusted(0, 0, -1, -1));

    // textOut sets no pen of its own; the texts take this one.
    p->setPen(QColor(0, 0, 0));
    const QDateTime since = index.data(ClientListModel::VerbundenSeitRole).toDateTime();
    const QByteArray end = index.data(ClientListModel::ZeilenEndeRole).toByteArray();
    const QString shortName = index.data(ClientListModel::KuerzelRole).toString();
    const QString longName = index.data(ClientListModel::LangNameRole).toString();
    // Names compared as decoded 1:1 from the bytes, drawn with placeholders.
    const ClientRowLayout l = layoutClientRow(
        r, font_, index.data(Qt::DisplayRole).toString(), longTime(since.time(), locale_),
        QString::fromLatin1(ZeilenEndeText(std::string_view(end.constData(), static_cast<std::size_t>(end.size())))),
        common::boxInvisible(shortName == longName ? longName : shortName + QStringLiteral(" / ") + longName));
    for (const TextArea* a : {&l.key, &l.connected, &l.lineEnds, &l.names})
        textOut(p, font_, a->cell.left(), a->cell.top(), a->text);
    p->restore();
    focusFrame(p, option);
}

ProtoDelegate::ProtoDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      fonts_(logFonts())
{
}

QSize ProtoDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {1, ProtoRowHeight}; }

void ProtoDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row's colours as a list box sets them: highlight for the selected
    // line, focused or not; the window colours otherwise.
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    const QColor background = pal.color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base);
    const QColor colour = pal.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);

    // Owns the bytes that `line` points to in the fallback branch, so it must live until the
    // drawing is done.
    QByteArray copy;
    std::string_view line;
    // The log hands out a view without copying, valid because painting does not change the model.
    // With another model the cast gives null and the bytes come through RawRole.
    if (const auto* log = qobject_cast<const ProtoLogModel*>(index.model())) {
        line = log->line(index.row());
    } else {
        copy = index.data(ProtoLogModel::RawRole).toByteArray();
        line = std::string_view(copy.constData(), static_cast<std::size_t>(copy.size()));
    }

    const QRect r = option.rect;
    p->save();
    p->setClipRect(r);
    p->fillRect(r, background);
    p->setPen(colour);

    const LogLineLayout l = layoutLogLine(r, fonts_, line);
    if (!l.telegramLine) {
        textOut(p, fonts_.normal, l.left.cell.left(), l.left.cell.top(), l.left.text, background);
    } else {
        textOut(p, fonts_.bold, l.left.cell.left(), l.left.cell.top(), l.left.text, background);
        // Without a long name this cell is still default-constructed, at (0, 0) instead of inside
        // the row.
        if (!l.address.text.isEmpty())
            textOut(p, fonts_.small, l.address.cell.left(), l.address.cell.top(), l.address.text, background);
        textOut(p, fonts_.small, l.count.cell.left(), l.count.cell.top(), l.count.text, background);
        textOut(p, fonts_.telegram, l.telegram.cell.left(), l.telegram.cell.top(), l.telegram.text, background);
    }
    p->restore();
    // Drawn after the restore and last of all, so that it inverts the finished row and no text
    // background covers it.
    focusFrame(p, option);
}

}  // namespace velmaro::window
