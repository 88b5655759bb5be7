// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The field operations of a track position: cleaning train numbers,
// comparing them and reading the type code. Fitting a field (Formatiere) and
// the "ZLV" line itself are in telegram/ZlvLine.h. Texts are byte strings
// (Windows-1252), one byte a character.
#include "telegram/ZlvLine.h"

#include <string>
#include <string_view>

namespace positions {

// The six-character, blank-padded, cleaned form of a train number.
std::string NormZugNr(std::string_view S);

// Equal when characters 2..6 of both normalised numbers match; the first one
// is ignored so " 12345" and "012345" are the same train.
bool GleicheZugNr(std::string_view A, std::string_view B);

// Empty or only blanks.
bool isBlank(std::string_view S);

// The type code of a Typ field: formatted to two characters, leading blanks
// skipped, then the run of decimal digits; 0 when there is none ("2F" -> 2).
int typeCode(std::string_view Typ);

// Character i of telegram::Formatiere(S, Width, Fill), without building it:
// these run for every telegram on the hub's board.
inline char fittedAt(std::string_view S, std::size_t Width, char Fill, std::size_t i)
{
    const std::size_t n = S.size() < Width ? S.size() : Width;
    const std::size_t pad = Width - n;
    const char c = i < pad ? Fill : S[i - pad];
    return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ? c : ' ';
}

// Character i (0-5) of NormZugNr(S).
inline char normZugNrAt(std::string_view S, std::size_t i) { return fittedAt(S, 6, ' ', i); }

// telegram::Formatiere(S, 6, Fill) into six characters.
inline void fit6(std::string_view S, char Fill, char* out)
{
    for (std::size_t i = 0; i < 6; ++i)
        out[i] = fittedAt(S, 6, Fill, i);
}

}  // namespace positions
