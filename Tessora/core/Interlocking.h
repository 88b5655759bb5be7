// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's positions and their state machine live with the position
// rules, which the hub's board uses as well.
#include "positions/Interlocking.h"

namespace tessora {

using positions::Interlocking;
using positions::TQJDaten;

}  // namespace tessora
