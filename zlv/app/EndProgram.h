#pragma once
// The failure policy of every zlv slot (see common/Guard.h): a failure ends
// the program with a message instead of unwinding through Qt.
#include "common/Guard.h"

#include <exception>

namespace zlv {

// Prints "zlv: internal failure: WHAT" and ends the event loop with ExitIntern.
void Abbruch(const char* was) noexcept;

inline constexpr auto EndProgram = [](const std::exception* e) noexcept {
    Abbruch(e ? e->what() : "unknown exception");
};

}  // namespace zlv
