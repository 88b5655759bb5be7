#pragma once
// Readable gtest output for decoded fields.
#include "Tessora/core/Felder.h"

#include <ostream>

namespace tessora {
inline void PrintTo(const ZLVFelder& f, std::ostream* os)
{
    *os << '[' << f.Vorsatz << '|' << f.Typ << '|' << f.ZugNr << '|' << f.Adresse << ']';
}
}  // namespace tessora
