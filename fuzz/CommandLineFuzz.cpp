// SPDX-License-Identifier: GPL-3.0-or-later
// zlv's argument parser: the input is the argument list, NUL between two
// arguments. Every list gives either an invocation or a message, never both,
// never neither; what it gives is the same each time; the numbers in an
// invocation are usable as they stand.
#include "zlv/core/CommandLine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1024)
        return 0;
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    if (size == 0)
        args.clear();

    const zlv::ParseResult r = zlv::parseCommandLine(args);
    if (r.invocation.has_value() == !r.error.empty())
        std::abort();
    const zlv::ParseResult again = zlv::parseCommandLine(args);
    if (again.invocation != r.invocation || again.error != r.error || again.commandName != r.commandName)
        std::abort();
    if (r.invocation) {
        const zlv::Invocation& v = *r.invocation;
        if (v.searchMs < 0 || v.intervalMs < 0 || v.answerWaitMs < 0)
            std::abort();
        if (!std::isfinite(v.speed) || v.speed <= 0)
            std::abort();
        if (v.count && *v.count < 0)
            std::abort();
        if (v.target && v.target->port && *v.target->port == 0)
            std::abort();
        if (v.command == zlv::Command::Help && v.helpText.empty())
            std::abort();
        (void)zlv::targetPort(v);
    }
    if (!args.empty()) {
        (void)zlv::optionSpellings(args.front());
        (void)zlv::takesFile(args.front());
    }
    return 0;
}
