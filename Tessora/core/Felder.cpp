/*
 * Builds and takes apart the station's telegram line and interprets single fields of it, without
 * shared state. Formatiere is the base: train numbers, type codes and the fields of an outgoing
 * line pass through it, so input of any length lands in fixed columns. Decoding only cuts the body
 * at fixed positions and leaves the cleaning to the caller.
 */
#include "Tessora/core/Felder.h"

#include "telegram/Telegramm.h"

namespace tessora {

namespace {

bool Erlaubt(char c)
{
    return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string Formatiere(std::string_view S, std::size_t Width, char Fill)
{
    // The cut keeps R.size() at or below Width, so the subtraction below cannot wrap. Fill goes in
    // before the cleaning, so it is cleaned as well.
    std::string R(S.substr(0, Width));
    R.insert(0, Width - R.size(), Fill);
    for (char& c : R)
        if (!Erlaubt(c))
            c = ' ';
    return R;
}

std::string NormZugNr(std::string_view S) { return Formatiere(S, 6, ' '); }

bool GleicheZugNr(std::string_view A, std::string_view B)
{
    return NormZugNr(A).compare(1, 5, NormZugNr(B), 1, 5) == 0;
}

bool IstBlank(std::string_view S) { return S.find_first_not_of(' ') == std::string_view::npos; }

int TypCode(std::string_view Typ)
{
    // "5" becomes "05" and still gives 5, while "A2" stops at the A and gives 0.
    const std::string t = Formatiere(Typ, 2, '0');
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ')
        ++i;
    int wert = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        wert = wert * 10 + (t[i] - '0');
    return wert;
}

std::string ZLVZeile(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    std::string z(ZLVPrefix);
    z += Formatiere(StationVorsatz, 2, '0');
    z += Formatiere(Typ, 2, '0');
    z += Formatiere(ZugNr, 6, ' ');
    z += Formatiere(Adresse, 6, '0');
    z += telegram::CRLF;
    return z;
}

std::optional<ZLVFelder> EmpfangeZLV(std::string_view Zeile)
{
    const std::string_view T = telegram::OhneRandBlanks(Zeile);
    if (!T.starts_with(ZLVPrefix))
        return std::nullopt;
    // The body gets its full length first, so that substr does not start past the end of a short
    // one.
    const std::string B = telegram::NormLaenge(T.substr(ZLVPrefix.size()), telegram::KoerperNeu);
    auto feld = [&](telegram::Feld f) { return B.substr(f.pos, f.len); };
    return ZLVFelder{feld(telegram::Vorsatz), feld(telegram::Typ), feld(telegram::ZugNr), feld(telegram::Adresse)};
}

}  // namespace tessora
