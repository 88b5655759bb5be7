// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The failure policy of every zlv slot (see common/Guard.h): a failure ends
// the program with a message instead of unwinding through Qt.
#include "common/Guard.h"

#include <exception>

namespace zlv {

// Prints "zlv: internal failure: WHAT" and ends the event loop with ExitInternal.
void internalFailure(const char* what) noexcept;

inline constexpr auto EndProgram = [](const std::exception* e) noexcept {
    internalFailure(e ? e->what() : "unknown exception");
};

}  // namespace zlv
