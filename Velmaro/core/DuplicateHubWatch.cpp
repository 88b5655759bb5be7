#include "Velmaro/core/DuplicateHubWatch.h"

#include "telegram/Discovery.h"

namespace velmaro {

namespace discovery = telegram::discovery;

void DuplicateHubWatch::datagram(std::string_view payload, std::size_t size, std::string_view sender)
{
    if (size > discovery::MaxPayload)
        return;
    if (!discovery::isReply(discovery::payloadText(payload)))
        return;
    ++repliesNow_;
    if (answeringNow_.size() < MaxListed)
        answeringNow_.emplace_back(sender);
}

void DuplicateHubWatch::cycle()
{
    answeredLastCycle_ = answeringNow_;
    repliesLastCycle_ = repliesNow_;
    otherHubs_ = repliesLastCycle_ < 2 ? OtherHubs::NoneSeen : OtherHubs::Seen;
    answeringNow_.clear();
    repliesNow_ = 0;
}

}  // namespace velmaro
