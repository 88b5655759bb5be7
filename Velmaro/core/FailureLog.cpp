// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/FailureLog.h"

#include <cstdlib>
#include <typeinfo>

#include <cxxabi.h>

namespace velmaro {

// Demangles the exception's dynamic type, or keeps the raw typeid name if that fails.
std::string classNameOf(const std::exception& e)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string r = status == 0 && name ? name : typeid(e).name();
    // The demangler allocated it with malloc; r already holds a copy.
    std::free(name);
    return r;
}

}  // namespace velmaro
