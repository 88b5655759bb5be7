/*
 * Turns one model row into positioned texts and then paints them, in two separate steps.
 * layoutClientRow and layoutLogLine work out from font metrics what each text reads after
 * shortening and where its cell lies; the paint methods fetch the row's data, choose the colours
 * and draw those cells with TextAus. Zerlege, ZeilenEndeText and LangeZeit prepare strings for
 * this. Both delegates pass the same fonts to measuring and drawing, which keeps the cells true.
 * The focus frame comes last because it inverts the pixels already there.
 */
#include "Velmaro/app/window/Delegaten.h"

#include "Velmaro/app/window/ClientModell.h"
#include "Velmaro/app/window/ProtoLog.h"
#include "common/Fonts.h"
#include "common/Windows1252.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

#include <utility>

namespace velmaro::fenster {

std::string ZeilenEndeText(std::string_view zeilenEnde)
{
    std::string t;
    for (const char c : zeilenEnde) {
        if (c == '\r')
            t += "CR ";
        else if (c == '\n')
            t += "LF ";
    }
    // The blank after the last mark stays: "\r\n" gives "CR LF ", and layoutClientRow measures
    // that blank as part of the text.
    return t;
}

// The fields are views into the caller's bytes and hold only as long as those do.
std::optional<LogFelder> Zerlege(std::string_view zeile)
{
    if (zeile.find('|') == std::string_view::npos)
        return std::nullopt;
    // A take: the text before the first "|", which goes with it; the whole rest when none is left.
    auto nimm = [&zeile] {
        const auto strich = zeile.find('|');
        const std::string_view teil = zeile.substr(0, strich);
        zeile = strich == std::string_view::npos ? std::string_view() : zeile.substr(strich + 1);
        return teil;
    };
    LogFelder f;
    f.adresse = nimm();
    f.lang = nimm();
    f.kurz = nimm();
    f.telegramm = zeile;
    return f;
}

QString LangeZeit(const QTime& zeit, const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString ohneZone;
    bool zitat = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A "t" between quotes is literal text and stays. The quotes are copied too, since
        // toString needs them to read the format.
        if (c == QLatin1Char('\'')) {
            zitat = !zitat;
        } else if (!zitat && c == QLatin1Char('t')) {
            // The blanks before the zone go with it, and a run such as "tttt" counts as one zone:
            // "HH:mm:ss t" becomes "HH:mm:ss". A zone at the front leaves a leading blank, which
            // trimmed() removes at the end.
            while (!ohneZone.isEmpty() && ohneZone.back().isSpace())
                ohneZone.chop(1);
            while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t'))
                ++i;
            continue;
        }
        ohneZone += c;
    }
    return locale.toString(zeit, ohneZone.trimmed());
}

namespace {

// `s` when it fits into `width`, else shortened on the right with "…"; empty
// when not even that fits.
QString fitText(const QFontMetrics& fm, const QString& s, int width)
{
    if (fm.horizontalAdvance(s) <= width)
        return s;
    // Callers subtract columns from each other and may arrive at zero or less; a text that needs
    // room is then dropped.
    if (width <= 0)
        return {};
    QString kurz = fm.elidedText(s, Qt::ElideRight, width);
    return fm.horizontalAdvance(kurz) <= width ? kurz : QString();
}

TextArea areaAt(const QFontMetrics& fm, int x, int y, QString s)
{
    // Measured before the text is moved into the result.
    const int w = fm.horizontalAdvance(s);
    return {std::move(s), QRect(x, y, w, fm.height())};
}

}  // namespace

ClientRowLayout layoutClientRow(const QRect& row, const QFont& font, const QString& key, const QString& time,
                                const QString& lineEnds, const QString& names)
{
    const QFontMetrics fm(font);
    const int left = row.left() + 2;
    const int right = row.left() + row.width() - 2;  // texts end here at the latest
    ClientRowLayout l;
    // The line ends are set flush right and are not shortened; their left edge decides how much
    // room the connect time gets on the same line. In a row 200 wide starting at 0, a text 30 wide
    // runs from 168 to 198.
    l.lineEnds = areaAt(fm, right - fm.horizontalAdvance(lineEnds), row.top() + 16, lineEnds);
    l.key = areaAt(fm, left, row.top(), fitText(fm, key, right - left));
    l.names = areaAt(fm, left, row.top() + 32, fitText(fm, names, right - left));

    // The time is what tells; when the line is short of room the label gives way first.
    const int connectedEnd = lineEnds.isEmpty() ? right : l.lineEnds.cell.left() - TextGap;
    const int room = connectedEnd - left;
    const QString label = QStringLiteral("Verbunden");
    QString connected = label + QLatin1Char(' ') + time;
    // With room for 100 and " 12:34:56" taking 60, the label is shortened to fit 40. If not even
    // "…" fits there, the time stands alone without its leading blank, and is itself shortened
    // when wider than the room.
    if (fm.horizontalAdvance(connected) > room) {
        const QString timePart = QLatin1Char(' ') + time;
        const QString shortLabel = fitText(fm, label, room - fm.horizontalAdvance(timePart));
        connected = shortLabel.isEmpty() ? fitText(fm, time, room) : shortLabel + timePart;
    }
    l.connected = areaAt(fm, left, row.top() + 16, connected);
    return l;
}

LogFonts logFonts()
{
    return {common::windowFont(common::Face::Arial, 16), common::windowFont(common::Face::Arial, 16, true),
            common::windowFont(common::Face::Arial, 12), common::windowFont(common::Face::CourierNew, 16, true)};
}

LogLineLayout layoutLogLine(const QRect& row, const LogFonts& fonts, std::string_view line)
{
    const int left = row.left();
    const int top = row.top();
    LogLineLayout l;
    const std::optional<LogFelder> fields = Zerlege(line);
    if (!fields) {
        // A plain line keeps its full text; the clip rectangle in paint cuts off what runs past
        // the row.
        l.left = areaAt(QFontMetrics(fonts.normal), left + 2, top, common::displayWindows1252(line));
        return l;
    }
    l.telegramLine = true;
    const auto& [address, longName, shortName, telegram] = *fields;
    const QFontMetrics bold(fonts.bold);
    const QFontMetrics small(fonts.small);

    // Counts the raw bytes of the telegram, not the characters displayed for them.
    const QString count = QString::number(telegram.size()) + QStringLiteral(" Byte");
    // Placed from its right edge: a count 40 wide starts at 250 so that it ends at 290.
    l.count = areaAt(small, left + SpalteAnzahlEnde - small.horizontalAdvance(count), top + 2, count);
    l.telegram = areaAt(QFontMetrics(fonts.telegram), left + SpalteTelegramm, top, common::displayWindows1252(telegram));

    QString leftText;
    int leftEnd = l.count.cell.left() - TextGap;
    if (!longName.empty()) {
        leftText = common::displayWindows1252(longName);
        if (!shortName.empty())
            leftText += QStringLiteral(" (") + common::displayWindows1252(shortName) + QLatin1Char(')');
        // "(address)" keeps its end at 240; one too long for the row starts no further left than the name.
        const int room = SpalteAdresseEnde - 2 - small.horizontalAdvance(QStringLiteral("()"));
        // Only the address is shortened, so the brackets survive. If they are 8 wide, 230 remain
        // for it, and the longest result starts at 240 - 238 = 2, where the name starts too.
        const QString shown = QLatin1Char('(') + fitText(small, common::displayWindows1252(address), room) + QLatin1Char(')');
        l.address = areaAt(small, left + SpalteAdresseEnde - small.horizontalAdvance(shown), top + 2, shown);
        leftEnd = l.address.cell.left() - TextGap;
    } else {
        // Without a long name the address moves into the bold left column and may reach up to the
        // byte count; l.address stays empty and the short name is not shown.
        leftText = common::displayWindows1252(address);
    }
    // The name gets what the columns to its right leave over; a wide address can push it out
    // entirely.
    l.left = areaAt(bold, left + 2, top, fitText(bold, leftText, leftEnd - (left + 2)));
    return l;
}

namespace {

// Text with the top left corner of its cell at (x, y), like a text-out call.
// With `grund` valid the cell is filled first (opaque background).
void TextAus(QPainter* p, const QFont& f, int x, int y, const QString& s, const QColor& grund = QColor())
{
    const QFontMetrics fm(f);
    p->setFont(f);
    // The default QColor is invalid, so callers that pass no background leave the existing pixels
    // around the letters.
    if (grund.isValid())
        p->fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), grund);
    // drawText takes the baseline, so the ascent is added to reach it from the top of the cell.
    p->drawText(x, y + fm.ascent(), s);
}

// The dotted focus frame a list draws over the focused row, inverting what is there.
void FokusRahmen(QPainter* p, const QStyleOptionViewItem& option)
{
    if (!(option.state & QStyle::State_HasFocus))
        return;
    p->save();
    // XOR with white flips each colour bit, which keeps the dots visible on light and dark rows
    // alike.
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p->setPen(QPen(Qt::white, 1, Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    // A one pixel pen draws one pixel beyond the rectangle's width and height; without the -1 the
    // right and bottom edges would fall outside the row.
    p->drawRect(option.rect.adjusted(0, 0, -1, -1));
    p->restore();
}

}  // namespace

ClientDelegat::ClientDelegat(QObject* parent, const QLocale& locale)
    : QStyledItemDelegate(parent), schrift_(common::windowFont(common::Face::Arial, 16)), locale_(locale)
{
}

QSize ClientDelegat::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Fixes the row height; paint takes the actual width from option.rect.
    return {1, ClientZeilenHoehe};
}

void ClientDelegat::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect r = option.rect;

    p->save();
    p->setClipRect(r);
    p->setRenderHint(QPainter::Antialiasing, false);
    const bool neu = index.data(ClientListenModell::IstNeuRolle).toBool();
    p->fillRect(r, neu ? QColor(255, 255, 255) : QColor(192, 192, 192));
    p->setPen(QPen(QColor(0, 0, 0), 1));
    p->setBrush(Qt::NoBrush);
    p->drawRect(r.adjusted(0, 0, -1, -1));

    p->setPen(QColor(0, 0, 0));
    const QDateTime seit = index.data(ClientListenModell::VerbundenSeitRolle).toDateTime();
    const QByteArray ende = index.data(ClientListenModell::ZeilenEndeRolle).toByteArray();
    const QString kurz = index.data(ClientListenModell::KuerzelRolle).toString();
    const QString lang = index.data(ClientListenModell::LangNameRolle).toString();
    // Names compared as decoded 1:1 from the bytes, drawn with placeholders.
    const ClientRowLayout l = layoutClientRow(
        r, schrift_, index.data(Qt::DisplayRole).toString(), LangeZeit(seit.time(), locale_),
        QString::fromLatin1(ZeilenEndeText(std::string_view(ende.constData(), static_cast<std::size_t>(ende.size())))),
        common::boxInvisible(kurz == lang ? lang : kurz + QStringLiteral(" / ") + lang));
    for (const TextArea* a : {&l.key, &l.connected, &l.lineEnds, &l.names})
        TextAus(p, schrift_, a->cell.left(), a->cell.top(), a->text);
    p->restore();
    FokusRahmen(p, option);
}

ProtoDelegat::ProtoDelegat(QObject* parent) : QStyledItemDelegate(parent), fonts_(logFonts()) {}

QSize ProtoDelegat::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {1, ProtoZeilenHoehe};
}

void ProtoDelegat::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row's colours as a list box sets them: highlight for the selected
    // line, focused or not; the window colours otherwise.
    const bool gewaehlt = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    const QColor grund = pal.color(QPalette::Active, gewaehlt ? QPalette::Highlight : QPalette::Base);
    const QColor farbe = pal.color(QPalette::Active, gewaehlt ? QPalette::HighlightedText : QPalette::Text);

    QByteArray kopie;
    std::string_view zeile;
    // The log's own model hands out a view of its stored bytes, which spares a copy per painted
    // row. For another model, such as a proxy, kopie owns the bytes and is declared outside the
    // branch so that zeile stays valid until the drawing is done.
    if (const auto* log = qobject_cast<const ProtoLogModell*>(index.model())) {
        zeile = log->zeile(index.row());
    } else {
        kopie = index.data(ProtoLogModell::RohRolle).toByteArray();
        zeile = std::string_view(kopie.constData(), static_cast<std::size_t>(kopie.size()));
    }

    const QRect r = option.rect;
    p->save();
    p->setClipRect(r);
    p->fillRect(r, grund);
    p->setPen(farbe);

    const LogLineLayout l = layoutLogLine(r, fonts_, zeile);
    if (!l.telegramLine) {
        TextAus(p, fonts_.normal, l.left.cell.left(), l.left.cell.top(), l.left.text, grund);
    } else {
        TextAus(p, fonts_.bold, l.left.cell.left(), l.left.cell.top(), l.left.text, grund);
        if (!l.address.text.isEmpty())
            TextAus(p, fonts_.small, l.address.cell.left(), l.address.cell.top(), l.address.text, grund);
        TextAus(p, fonts_.small, l.count.cell.left(), l.count.cell.top(), l.count.text, grund);
        TextAus(p, fonts_.telegram, l.telegram.cell.left(), l.telegram.cell.top(), l.telegram.text, grund);
    }
    // Restored first, so the frame is drawn without this method's clip and pen.
    p->restore();
    FokusRahmen(p, option);
}

}  // namespace velmaro::fenster
