// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/DuplicateHubWatch.h"

#include "telegram/Discovery.h"
#include "telegram/Telegram.h"

namespace velmaro {

namespace discovery = telegram::discovery;

// Tallies discovery replies as they come in; cycle() then publishes the tally as the last cycle's
// result and starts the next one from zero.
void DuplicateHubWatch::datagram(std::string_view payload, std::size_t size, std::string_view sender)
{
    if (size > discovery::MaxPayload)
        return;
    const std::string_view text = discovery::payloadText(payload);
    if (!discovery::isReply(text))
        return;
    ++repliesNow_;
    // Address and port are added together, so both lists keep the same order; a 65th reply only
    // raises the count.
    if (answeringNow_.size() < MaxListed) {
        answeringNow_.emplace_back(sender);
        const long port = discovery::replyPort(text);
        portsNow_.push_back(discovery::isPort(port) ? static_cast<std::uint16_t>(port) : telegram::PortNeuNr);
    }
}

void DuplicateHubWatch::cycle()
{
    answeredLastCycle_ = answeringNow_;
    portsLastCycle_ = portsNow_;
    repliesLastCycle_ = repliesNow_;
    otherHubs_ = repliesLastCycle_ < 2 ? OtherHubs::NoneSeen : OtherHubs::Seen;
    // Emptied only after the copies above are taken.
    answeringNow_.clear();
    portsNow_.clear();
    repliesNow_ = 0;
}

}  // namespace velmaro
