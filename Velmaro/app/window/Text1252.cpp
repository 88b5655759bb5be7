/*
 * Decodes bytes through two 256-entry tables filled at compile time, one plain and one with boxes
 * for what cannot be drawn; the box table also decides which characters of an already decoded text
 * are replaced.
 */
#include "Text1252.h"

#include "telegram/Cp1252.h"

#include <array>

namespace velmaro::fenster {

namespace {

struct Tabelle {
    std::array<char16_t, 256> roh{};
    std::array<char16_t, 256> anzeige{};
    constexpr Tabelle()
    {
        for (int b = 0; b < 256; ++b) {
            const auto u = static_cast<unsigned char>(b);
            const char16_t c = telegram::cp1252::Zeichen(u);
            const bool kasten = b < 32 || b == 127 || !telegram::cp1252::Zugewiesen(u);
            roh[b] = c;
            anzeige[b] = kasten ? Ersatzkasten : c;
        }
    }
};

constexpr Tabelle tabelle;

QString Dekodiere(std::string_view bytes, const std::array<char16_t, 256>& t)
{
    QString s(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* ziel = s.data();
    for (const char ch : bytes)
        *ziel++ = QChar(t[static_cast<unsigned char>(ch)]);
    return s;
}

}  // namespace

QString Aus1252(std::string_view bytes)
{
    return Dekodiere(bytes, tabelle.roh);
}

QString Anzeige1252(std::string_view bytes)
{
    return Dekodiere(bytes, tabelle.anzeige);
}

QString Sichtbar(QString text)
{
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        // The bound is tested first because decoded text also holds characters above 255, such as
        // the euro sign at U+20AC, which would index past the table.
        if (u < 256 && tabelle.anzeige[u] == Ersatzkasten)
            c = QChar(Ersatzkasten);
    }
    return text;
}

}  // namespace velmaro::fenster
