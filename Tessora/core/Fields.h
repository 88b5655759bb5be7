// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's field operations live with the position rules, which the hub
// uses as well.
#include "positions/Fields.h"

namespace tessora {

using positions::GleicheZugNr;
using positions::isBlank;
using positions::NormZugNr;
using positions::typeCode;

}  // namespace tessora
