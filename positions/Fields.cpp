#include "positions/Fields.h"

namespace positions {

namespace {

bool allowed(char c) { return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Character i of Formatiere(S, Width, Fill), without building it: these run
// for every telegram on the hub's board.
char fittedAt(std::string_view S, std::size_t Width, char Fill, std::size_t i)
{
    const std::size_t n = S.size() < Width ? S.size() : Width;
    const std::size_t pad = Width - n;
    const char c = i < pad ? Fill : S[i - pad];
    return allowed(c) ? c : ' ';
}

}  // namespace

std::string NormZugNr(std::string_view S)
{
    if (S.size() == 6) {
        bool plain = true;
        for (char c : S)
            plain = plain && allowed(c);
        if (plain)
            return std::string(S);
    }
    return telegram::Formatiere(S, 6, ' ');
}

bool GleicheZugNr(std::string_view A, std::string_view B)
{
    for (std::size_t i = 1; i < 6; ++i)
        if (fittedAt(A, 6, ' ', i) != fittedAt(B, 6, ' ', i))
            return false;
    return true;
}

bool isBlank(std::string_view S) { return S.find_first_not_of(' ') == std::string_view::npos; }

int typeCode(std::string_view Typ)
{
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

char normZugNrAt(std::string_view S, std::size_t i) { return fittedAt(S, 6, ' ', i); }

}  // namespace positions
