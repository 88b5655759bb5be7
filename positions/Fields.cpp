// SPDX-License-Identifier: GPL-3.0-or-later
#include "positions/Fields.h"

#include <ostream>

namespace positions {

std::ostream& operator<<(std::ostream& out, const Text6& t) { return out << t.view(); }

std::string NormZugNr(std::string_view S)
{
    char f[6];
    fit6(S, ' ', f);
    return std::string(f, 6);
}

// The first character is skipped, so "012345" and " 12345" match while "  1234" and " 01234"
// differ at index 1. Short texts are right-aligned first, so an empty number equals six blanks.
bool GleicheZugNr(std::string_view A, std::string_view B)
{
    for (std::size_t i = 1; i < 6; ++i)
        if (fittedAt(A, 6, ' ', i) != fittedAt(B, 6, ' ', i))
            return false;
    return true;
}

int typeCode(std::string_view Typ)
{
    if (Typ.size() >= 2) {  // a telegram's own field: the usual case
        const char a = cleanField(Typ[0]);
        const char b = cleanField(Typ[1]);
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (digit(a))
            return digit(b) ? (a - '0') * 10 + (b - '0') : a - '0';
        return a == ' ' && digit(b) ? b - '0' : 0;
    }
    // Typ has at most one character here, and the fill puts a 0 before it: "5" is read as "05" and
    // gives 5, an empty text gives 0.
    std::size_t i = 0;
    while (i < 2 && fittedAt(Typ, 2, '0', i) == ' ')
        ++i;
    int value = 0;
    for (; i < 2; ++i) {
        const char c = fittedAt(Typ, 2, '0', i);
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace positions
