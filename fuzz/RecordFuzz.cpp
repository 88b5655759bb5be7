// SPDX-License-Identifier: GPL-3.0-or-later
// zlv's record reader: any file either reads or names its first bad line;
// every entry it reads writes back to a line that reads the same again; the
// escaping reads back exactly; the replay schedule never runs backwards.
#include "zlv/core/Record.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string escaped = zlv::escapeBytes(input);
    for (const char c : escaped)
        if (c < 0x20 || c > 0x7E)
            std::abort();
    const auto back = zlv::unescapeBytes(escaped);
    if (!back || *back != input)
        std::abort();
    if (const auto plain = zlv::unescapeBytes(input); plain && zlv::unescapeBytes(zlv::escapeBytes(*plain)) != plain)
        std::abort();

    const zlv::Recording r = zlv::parseRecording(input);
    if (!r.error.empty() && !r.error.starts_with("line "))
        std::abort();
    for (const zlv::RecordEntry& e : r.entries) {
        if (e.format != r.entries.front().format)
            std::abort();
        std::string line = zlv::recordLine(e);
        if (line.empty() || line.back() != '\n')
            std::abort();
        line.pop_back();
        const zlv::ParsedLine again = zlv::parseRecordLine(line);
        if (!std::holds_alternative<zlv::RecordEntry>(again) || std::get<zlv::RecordEntry>(again) != e)
            std::abort();
    }
    for (const double speed : {0.001, 1.0, 3.0, 1000.0}) {
        const auto plan = zlv::schedule(r.entries, speed);
        if (plan.size() != r.entries.size() || (!plan.empty() && plan.front() != 0))
            std::abort();
        for (std::size_t i = 1; i < plan.size(); ++i)
            if (plan[i] < plan[i - 1])
                std::abort();
    }
    return 0;
}
