// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Readable gtest output for decoded fields.
#include "telegram/ZlvLine.h"

#include <ostream>

namespace telegram {
inline void PrintTo(const ZlvFields& f, std::ostream* os)
{
    *os << '[' << f.Vorsatz << '|' << f.Typ << '|' << f.ZugNr << '|' << f.Adresse << ']';
}
}  // namespace telegram
