// SPDX-License-Identifier: GPL-3.0-or-later
// The discovery datagrams: the hub's responder, the duplicate-hub watch and
// the port a station reads from a reply, each against the rules as written.
// The input is a script of datagrams; each step's first byte says where the
// datagram goes (bits 0-1) and whether its real size is over the limit (bit 2);
// the next byte is its length, then its bytes.
#include "Velmaro/core/DuplicateHubWatch.h"
#include "telegram/Discovery.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace discovery = telegram::discovery;

std::string_view textOf(std::string_view payload)
{
    payload = payload.substr(0, 2047);
    return payload.substr(0, payload.find('\0'));
}

// Digits after "QJSERVERPORT:" and any blanks; saturating, never wrapping.
long portOf(std::string_view text)
{
    std::size_t i = 13;
    while (i < text.size() && text[i] == ' ')
        ++i;
    unsigned long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(text[i] - '0'),
                                             static_cast<unsigned long long>(discovery::ReplyPortLimit));
    return static_cast<long>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + size;
    velmaro::DuplicateHubWatch watch;
    std::vector<std::string> collected;  // the watch's replies of the running cycle
    bool cycled = false;
    while (p != end) {
        const std::uint8_t step = *p++;
        const std::size_t wanted = p == end ? 0 : *p++;
        const std::size_t length = std::min(wanted, static_cast<std::size_t>(end - p));
        const std::string_view payload(reinterpret_cast<const char*>(p), length);
        p += length;
        const std::size_t realSize = (step & 4) ? 2048 + length : length;
        const std::string sender = "10.0." + std::to_string(step) + "." + std::to_string(length);
        const std::string_view text = textOf(payload);

        switch (step & 3) {
        case 0: {
            const auto a = discovery::respond(payload, realSize, sender, 57111, payload);
            using Action = discovery::ResponderAnswer::Action;
            if (realSize > 2047) {
                if (a.action != Action::Nothing)
                    std::abort();
            } else if (text == "QJSERVER?") {
                const std::string reply = ("QJSERVERPORT:" + std::string(payload)).substr(0, 80);
                if (a.action != Action::Answer || a.data != reply)
                    std::abort();
            } else if (a.action != Action::Log || a.data != "UDP: " + sender + ":57111: " + std::string(text)) {
                std::abort();
            }
            break;
        }
        case 1:
            watch.datagram(payload, realSize, sender);
            if (realSize <= 2047 && text.starts_with("QJSERVERPORT:"))
                collected.push_back(sender);
            break;
        case 2: {
            watch.cycle();
            cycled = true;
            const std::size_t listed = std::min(collected.size(), velmaro::DuplicateHubWatch::MaxListed);
            if (watch.repliesLastCycle() != collected.size() || watch.answeringNow().size() != 0
                || watch.answeredLastCycle() != std::vector<std::string>(collected.begin(), collected.begin() + listed))
                std::abort();
            const auto otherHubs = collected.size() < 2 ? velmaro::OtherHubs::NoneSeen : velmaro::OtherHubs::Seen;
            if (watch.otherHubs() != otherHubs)
                std::abort();
            collected.clear();
            break;
        }
        default: {
            const long port = discovery::replyPort(text);
            if (port != portOf(text) || port < 0)
                std::abort();
            if (discovery::isPort(port) != (port >= 1 && port <= 65535))
                std::abort();
            break;
        }
        }
    }
    if (!cycled && watch.otherHubs() != velmaro::OtherHubs::NotWatchedYet)
        std::abort();
    return 0;
}
