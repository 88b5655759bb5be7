#pragma once
// The station's field operations: fitting and cleaning telegram fields,
// comparing train numbers, reading the type code, and encoding/decoding the
// "ZLV" line. Texts are byte strings (Windows-1252), one byte a character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessora {

inline constexpr std::string_view ZLVPrefix = "ZLV:";
inline constexpr std::string_view StationVorsatz = "42";

// S fitted to exactly Width characters: cut on the right, padded on the left
// with Fill, then every byte that is not a blank, 0-9 or A-F made a blank.
// Never fails; any input gives a text of Width bytes.
std::string Formatiere(std::string_view S, std::size_t Width, char Fill);

// The six-character, blank-padded, cleaned form of a train number.
std::string NormZugNr(std::string_view S);

// Equal when characters 2..6 of both normalised numbers match; the first one
// is ignored so " 12345" and "012345" are the same train.
bool GleicheZugNr(std::string_view A, std::string_view B);

// Empty or only blanks.
bool IstBlank(std::string_view S);

// The type code of a Typ field: formatted to two characters, leading blanks
// skipped, then the run of decimal digits; 0 when there is none ("2F" -> 2).
int TypCode(std::string_view Typ);

// The 22-byte line that SendeZLV writes: "ZLV:" + "42" + Typ(2, '0') +
// ZugNr(6, ' ') + Adresse(6, '0') + CR LF. Any field length is accepted.
std::string ZLVZeile(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse);

// The four body fields of a received line, as they stand (not yet cleaned).
struct ZLVFelder {
    std::string Vorsatz;
    std::string Typ;
    std::string ZugNr;
    std::string Adresse;
    bool operator==(const ZLVFelder&) const = default;
};

// Decodes one received line. Returns nothing unless the line, without its
// outer blanks, begins with "ZLV:" exactly; a short body is filled with
// blanks, characters after the 16th (the old-format filler) are ignored.
std::optional<ZLVFelder> EmpfangeZLV(std::string_view Zeile);

}  // namespace tessora
