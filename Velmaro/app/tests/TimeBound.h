// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Time bounds of the tests that check the hub stays responsive. A sanitizer
// build runs several times slower (and checks for leaks at exit), so its test
// runs stretch the bounds by ZLV_TIME_SCALE; a normal build checks them as given.
#include <chrono>
#include <cstdlib>

namespace velmaro {

inline std::chrono::milliseconds timeBound(std::chrono::milliseconds bound)
{
    const char* scale = std::getenv("ZLV_TIME_SCALE");
    const long factor = scale ? std::strtol(scale, nullptr, 10) : 1;
    return factor > 1 ? bound * factor : bound;
}

}  // namespace velmaro
