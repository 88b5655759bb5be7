#include "positions/Fields.h"

namespace positions {

std::string NormZugNr(std::string_view S) { return telegram::Formatiere(S, 6, ' '); }

bool GleicheZugNr(std::string_view A, std::string_view B)
{
    return NormZugNr(A).compare(1, 5, NormZugNr(B), 1, 5) == 0;
}

bool isBlank(std::string_view S) { return S.find_first_not_of(' ') == std::string_view::npos; }

int typeCode(std::string_view Typ)
{
    const std::string t = telegram::Formatiere(Typ, 2, '0');
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ')
        ++i;
    int value = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        value = value * 10 + (t[i] - '0');
    return value;
}

}  // namespace positions
