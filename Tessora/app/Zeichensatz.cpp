/*
 * Turns Windows-1252 bytes into QStrings and back, one unit at a time, so a text keeps its length.
 */
#include "Tessora/app/Zeichensatz.h"

#include "telegram/Cp1252.h"

namespace tessora {

QString AnsiText(std::string_view bytes)
{
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes)
        s.append(QChar(telegram::cp1252::Zeichen(static_cast<unsigned char>(c))));
    return s;
}

std::string AnsiBytes(const QString& text)
{
    std::string r;
    r.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar q : text) {
        const int b = telegram::cp1252::Byte(q.unicode());
        r.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return r;
}

}  // namespace tessora
