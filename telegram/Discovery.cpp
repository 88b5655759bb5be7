// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/Discovery.h"

namespace telegram::discovery {

std::string_view payloadText(std::string_view payload)
{
    payload = payload.substr(0, MaxPayload);
    const auto nul = payload.find('\0');
    return nul == std::string_view::npos ? payload : payload.substr(0, nul);
}

bool isQuery(std::string_view text) { return text == Query; }

bool isReply(std::string_view text) { return text.starts_with(ReplyPrefix); }

// The prefix takes 13 bytes, which leaves 67 for the port text. The cut falls at the end of the
// joined string, so a long port loses its last characters and the prefix stays whole.
std::string makeReply(std::string_view newPort)
{
    std::string r(ReplyPrefix);
    r.append(newPort);
    if (r.size() > MaxReply)
        r.resize(MaxReply);
    return r;
}

long replyPort(std::string_view text)
{
    // The prefix is skipped by length and not checked, so callers test isReply first. A text
    // shorter than 13 bytes fails both loops and gives 0.
    std::size_t i = ReplyPrefix.size();
    while (i < text.size() && text[i] == ' ')
        ++i;
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // With 99999999 read, a 9 still fits and gives 999999999. One more digit sets the limit,
        // and later digits keep it there.
        const long digit = text[i] - '0';
        // Checked before multiplying, so even a 32-bit long cannot overflow.
        value = value > (ReplyPortLimit - digit) / 10 ? ReplyPortLimit : value * 10 + digit;
    }
    return value;
}

ResponderAnswer respond(std::string_view payload, std::size_t size, std::string_view sender, std::uint16_t senderPort,
                        std::string_view newPort)
{
    if (size > MaxPayload)
        return {};
    const std::string_view text = payloadText(payload);
    if (isQuery(text))
        return {ResponderAnswer::Action::Answer, makeReply(newPort)};
    std::string line = "UDP: ";
    line.append(sender);
    line += ':';
    line += std::to_string(senderPort);
    line += ": ";
    line.append(text);
    return {ResponderAnswer::Action::Log, std::move(line)};
}

}  // namespace telegram::discovery
