#include "Velmaro/app/window/Delegaten.h"

#include "Velmaro/app/window/ClientModell.h"
#include "Velmaro/app/window/ProtoLog.h"
#include "common/Fonts.h"
#include "common/Windows1252.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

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
    return t;
}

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
        if (c == QLatin1Char('\'')) {
            zitat = !zitat;
        } else if (!zitat && c == QLatin1Char('t')) {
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

// Text with the top left corner of its cell at (x, y), like a text-out call.
// With `grund` valid the cell is filled first (opaque background).
void TextAus(QPainter* p, const QFont& f, int x, int y, const QString& s, const QColor& grund = QColor())
{
    const QFontMetrics fm(f);
    p->setFont(f);
    if (grund.isValid())
        p->fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), grund);
    p->drawText(x, y + fm.ascent(), s);
}

int TextBreite(const QFont& f, const QString& s)
{
    return QFontMetrics(f).horizontalAdvance(s);
}

// The dotted focus frame a list draws over the focused row, inverting what is there.
void FokusRahmen(QPainter* p, const QStyleOptionViewItem& option)
{
    if (!(option.state & QStyle::State_HasFocus))
        return;
    p->save();
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p->setPen(QPen(Qt::white, 1, Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    p->drawRect(option.rect.adjusted(0, 0, -1, -1));
    p->restore();
}

}  // namespace

ClientDelegat::ClientDelegat(QObject* parent)
    : QStyledItemDelegate(parent), schrift_(common::windowFont(common::Face::Arial, 16))
{
}

QSize ClientDelegat::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {1, ClientZeilenHoehe};
}

void ClientDelegat::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect r = option.rect;
    const int links = r.left();
    const int oben = r.top();
    const int rechts = r.left() + r.width();  // one past the last pixel

    p->save();
    p->setClipRect(r);
    p->setRenderHint(QPainter::Antialiasing, false);
    const bool neu = index.data(ClientListenModell::IstNeuRolle).toBool();
    p->fillRect(r, neu ? QColor(255, 255, 255) : QColor(192, 192, 192));
    p->setPen(QPen(QColor(0, 0, 0), 1));
    p->setBrush(Qt::NoBrush);
    p->drawRect(r.adjusted(0, 0, -1, -1));

    p->setPen(QColor(0, 0, 0));
    TextAus(p, schrift_, links + 2, oben, index.data(Qt::DisplayRole).toString());

    const QDateTime seit = index.data(ClientListenModell::VerbundenSeitRolle).toDateTime();
    TextAus(p, schrift_, links + 2, oben + 16,
            QStringLiteral("Verbunden ") + LangeZeit(seit.time(), QLocale::system()));

    const QByteArray ende = index.data(ClientListenModell::ZeilenEndeRolle).toByteArray();
    const QString t = QString::fromLatin1(ZeilenEndeText(std::string_view(ende.constData(), ende.size())));
    TextAus(p, schrift_, rechts - 2 - TextBreite(schrift_, t), oben + 16, t);

    const QString kurz = index.data(ClientListenModell::KuerzelRolle).toString();
    const QString lang = index.data(ClientListenModell::LangNameRolle).toString();
    // Compared as decoded 1:1 from the bytes, drawn with placeholders.
    TextAus(p, schrift_, links + 2, oben + 32, common::boxInvisible(kurz == lang ? lang : kurz + QStringLiteral(" / ") + lang));
    p->restore();
    FokusRahmen(p, option);
}

ProtoDelegat::ProtoDelegat(QObject* parent)
    : QStyledItemDelegate(parent),
      normal_(common::windowFont(common::Face::Arial, 16)),
      fett_(common::windowFont(common::Face::Arial, 16, true)),
      klein_(common::windowFont(common::Face::Arial, 12)),
      telegramm_(common::windowFont(common::Face::CourierNew, 16, true))
{
}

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
    if (const auto* log = qobject_cast<const ProtoLogModell*>(index.model())) {
        zeile = log->zeile(index.row());
    } else {
        kopie = index.data(ProtoLogModell::RohRolle).toByteArray();
        zeile = std::string_view(kopie.constData(), static_cast<std::size_t>(kopie.size()));
    }

    const QRect r = option.rect;
    const int links = r.left();
    const int oben = r.top();
    p->save();
    p->setClipRect(r);
    p->fillRect(r, grund);
    p->setPen(farbe);

    const std::optional<LogFelder> felder = Zerlege(zeile);
    if (!felder) {
        TextAus(p, normal_, links + 2, oben, common::displayWindows1252(zeile), grund);
    } else {
        const auto& [adresse, lang, kurz, telegramm] = *felder;

        if (!lang.empty()) {
            QString name = common::displayWindows1252(lang);
            if (!kurz.empty())
                name += QStringLiteral(" (") + common::displayWindows1252(kurz) + QLatin1Char(')');
            TextAus(p, fett_, links + 2, oben, name, grund);
            const QString klammer = QLatin1Char('(') + common::displayWindows1252(adresse) + QLatin1Char(')');
            TextAus(p, klein_, links + SpalteAdresseEnde - TextBreite(klein_, klammer), oben + 2, klammer, grund);
        } else {
            TextAus(p, fett_, links + 2, oben, common::displayWindows1252(adresse), grund);
        }
        const QString anzahl = QString::number(telegramm.size()) + QStringLiteral(" Byte");
        TextAus(p, klein_, links + SpalteAnzahlEnde - TextBreite(klein_, anzahl), oben + 2, anzahl, grund);
        TextAus(p, telegramm_, links + SpalteTelegramm, oben, common::displayWindows1252(telegramm), grund);
    }
    p->restore();
    FokusRahmen(p, option);
}

}  // namespace velmaro::fenster
