// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The field operations of a track position: cleaning train numbers,
// comparing them and reading the type code. Fitting a field (Formatiere) and
// the "ZLV" line itself are in telegram/ZlvLine.h. Texts are byte strings
// (Windows-1252), one byte a character.
#include "telegram/ZlvLine.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace positions {

// A text of at most six characters held in place: a telegram field (a train
// number, an address) without a heap string. Longer texts are cut after six
// characters, as every field operation reads no further. Reads as a
// std::string_view.
class Text6 {
public:
    static constexpr std::size_t Capacity = 6;
    constexpr Text6() = default;
    explicit Text6(std::string_view s) { *this = s; }
    Text6& operator=(std::string_view s)
    {
        const std::size_t n = s.size() < Capacity ? s.size() : Capacity;
        char t[Capacity] = {};  // `s` may be this text itself
        if (n > 0)
            std::memcpy(t, s.data(), n);
        std::memcpy(c_, t, Capacity);
        size_ = static_cast<std::uint8_t>(n);
        return *this;
    }
    // Six characters at once, as the field operations make them.
    void set6(const char* six)
    {
        std::memcpy(c_, six, Capacity);
        size_ = Capacity;
    }
    operator std::string_view() const { return {c_, size_}; }
    operator std::string() const { return std::string(c_, size_); }
    std::string_view view() const { return {c_, size_}; }
    const char* data() const { return c_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    friend bool operator==(const Text6& a, const Text6& b)
    {
        return a.size_ == b.size_ && std::memcmp(a.c_, b.c_, Capacity) == 0;
    }
    friend bool operator==(const Text6& a, std::string_view b) { return a.view() == b; }

private:
    // The characters past size_ stay zero, so that two equal texts compare
    // equal in all six bytes.
    char c_[Capacity] = {};
    std::uint8_t size_ = 0;
};
std::ostream& operator<<(std::ostream& out, const Text6& t);

// The six-character, blank-padded, cleaned form of a train number.
std::string NormZugNr(std::string_view S);

// Equal when characters 2..6 of both normalised numbers match; the first one
// is ignored so " 12345" and "012345" are the same train.
bool GleicheZugNr(std::string_view A, std::string_view B);

// Empty or only blanks.
inline bool isBlank(std::string_view S)
{
    for (char c : S)
        if (c != ' ')
            return false;
    return true;
}

// The type code of a Typ field: formatted to two characters, leading blanks
// skipped, then the run of decimal digits; 0 when there is none ("2F" -> 2).
int typeCode(std::string_view Typ);

// A field character as Formatiere cleans it: blanks, digits and A-F stay,
// anything else becomes a blank. One table look-up, no branch.
inline constexpr std::array<char, 256> CleanFieldTable = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] =
            c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ? static_cast<char>(c) : ' ';
    return t;
}();
inline char cleanField(char c) { return CleanFieldTable[static_cast<unsigned char>(c)]; }

// Character i of telegram::Formatiere(S, Width, Fill), without building it:
// these run for every telegram on the hub's board.
inline char fittedAt(std::string_view S, std::size_t Width, char Fill, std::size_t i)
{
    const std::size_t n = S.size() < Width ? S.size() : Width;
    const std::size_t pad = Width - n;
    const char c = i < pad ? Fill : S[i - pad];
    return cleanField(c);
}

// Character i (0-5) of NormZugNr(S).
inline char normZugNrAt(std::string_view S, std::size_t i) { return fittedAt(S, 6, ' ', i); }

// telegram::Formatiere(S, 6, Fill) into six characters.
inline void fit6(std::string_view S, char Fill, char* out)
{
    if (S.size() >= 6) {  // a telegram's own field: only cleaned
        for (std::size_t i = 0; i < 6; ++i)
            out[i] = cleanField(S[i]);
        return;
    }
    for (std::size_t i = 0; i < 6; ++i)
        out[i] = fittedAt(S, 6, Fill, i);
}

// NormZugNr(S) without a heap string.
inline Text6 norm6(std::string_view S)
{
    char f[6];
    fit6(S, ' ', f);
    Text6 t;
    t.set6(f);
    return t;
}

// NormZugNr(A) == NormZugNr(B): all six characters, unlike GleicheZugNr.
inline bool sameNormalised(std::string_view A, std::string_view B)
{
    for (std::size_t i = 0; i < 6; ++i)
        if (normZugNrAt(A, i) != normZugNrAt(B, i))
            return false;
    return true;
}

}  // namespace positions
