#include "Tessora/app/Zeichensatz.h"

#include <array>

namespace tessora {

namespace {

// 0x80..0x9F; the rest of 1252 is Latin-1.
constexpr std::array<char16_t, 32> Bereich80 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t Zeichen(unsigned char b) { return b >= 0x80 && b < 0xA0 ? Bereich80[b - 0x80] : char16_t(b); }

}  // namespace

QString AnsiText(std::string_view bytes)
{
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes)
        s.append(QChar(Zeichen(static_cast<unsigned char>(c))));
    return s;
}

std::string AnsiBytes(const QString& text)
{
    std::string r;
    r.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar q : text) {
        const char16_t u = q.unicode();
        char b = '?';
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            b = static_cast<char>(u);
        } else {
            for (std::size_t i = 0; i < Bereich80.size(); ++i)
                if (Bereich80[i] == u) {
                    b = static_cast<char>(0x80 + i);
                    break;
                }
        }
        r.push_back(b);
    }
    return r;
}

}  // namespace tessora
