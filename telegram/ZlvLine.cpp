// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/ZlvLine.h"

#include "telegram/Telegram.h"

namespace telegram {

namespace {

bool allowed(char c) { return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string Formatiere(std::string_view S, std::size_t Width, char Fill)
{
    std::string R(S.substr(0, Width));
    // R was cut to Width first, so the count cannot wrap. "4711" in width 6 with blank fill gives
    // "  4711". The loop below also runs over the padding, so a Fill outside the allowed set ends
    // up as blanks.
    R.insert(0, Width - R.size(), Fill);
    for (char& c : R)
        if (!allowed(c))
            c = ' ';
    return R;
}

std::string zlvLine(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    std::string line(ZlvLinePrefix);
    line += Formatiere(StationPrefix, 2, '0');
    line += Formatiere(Typ, 2, '0');
    line += Formatiere(ZugNr, 6, ' ');
    line += Formatiere(Adresse, 6, '0');
    line += CRLF;
    return line;
}

std::optional<ZlvFields> EmpfangeZLV(std::string_view line)
{
    const std::string_view trimmed = trimBlanks(line);
    if (!trimmed.starts_with(ZlvLinePrefix))
        return std::nullopt;
    // Trimming may have removed blanks that belong to the last fields. NormLaenge puts them back,
    // and the fixed 16 bytes keep every substr in field() within range.
    const std::string body = NormLaenge(trimmed.substr(ZlvLinePrefix.size()), NewBodyLength);
    auto field = [&](Field f) { return body.substr(f.pos, f.len); };
    return ZlvFields{field(Vorsatz), field(Typ), field(ZugNr), field(Adresse)};
}

}  // namespace telegram
