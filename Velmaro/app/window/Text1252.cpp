#include "Text1252.h"

#include <array>

namespace velmaro::fenster {

namespace {

// 0x80-0x9F of Windows-1252; 0 marks the five bytes it leaves unassigned.
constexpr std::array<char16_t, 32> Hoch = {
    u'\u20AC', 0,        u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0,        u'\u017D', 0,
    0,        u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0,        u'\u017E', u'\u0178',
};

struct Tabelle {
    std::array<char16_t, 256> roh{};
    std::array<char16_t, 256> anzeige{};
    constexpr Tabelle()
    {
        for (int b = 0; b < 256; ++b) {
            char16_t c = static_cast<char16_t>(b);
            bool kasten = b < 32 || b == 127;
            if (b >= 0x80 && b < 0xA0 && Hoch[b - 0x80] != 0)
                c = Hoch[b - 0x80];
            else if (b >= 0x80 && b < 0xA0)
                kasten = true;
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

}  // namespace velmaro::fenster
