// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Windows1252.h"

#include "telegram/Cp1252.h"

#include <array>

namespace common {

namespace {

// Converts between Windows-1252 bytes and QString. Both decoders share decode() and differ only in
// the table they pass, built at compile time; encoding asks byteOf() for each character.
struct Tables {
    std::array<char16_t, 256> plain{};
    std::array<char16_t, 256> display{};
    constexpr Tables()
    {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            const char16_t c = telegram::cp1252::character(byte);
            const bool box = b < 32 || b == 127 || !telegram::cp1252::isAssigned(byte);
            plain[b] = c;
            display[b] = box ? ReplacementBox : c;
        }
    }
};

constexpr Tables tables;

QString decode(std::string_view bytes, const std::array<char16_t, 256>& table)
{
    QString s(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = s.data();
    // char may be signed: without the cast, 0xE9 would index as -23.
    for (const char ch : bytes)
        *out++ = QChar(table[static_cast<unsigned char>(ch)]);
    return s;
}

}  // namespace

QString fromWindows1252(std::string_view bytes) { return decode(bytes, tables.plain); }

QString displayWindows1252(std::string_view bytes) { return decode(bytes, tables.display); }

QString boxInvisible(QString text)
{
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        // Indexing by code point works because every boxed byte decodes to its own value, as 0x81
        // to U+0081. Characters from 256 up, such as the euro sign, lie outside the table and
        // stay.
        if (u < 256 && tables.display[u] == ReplacementBox)
            c = QChar(ReplacementBox);
    }
    return text;
}

std::string toWindows1252(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar q : text) {
        // A negative result means no byte exists. A character outside the BMP is two QChars and
        // gives two question marks.
        const int b = telegram::cp1252::byteOf(q.unicode());
        bytes.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return bytes;
}

}  // namespace common
