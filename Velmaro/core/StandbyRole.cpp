#include "Velmaro/core/StandbyRole.h"

#include <algorithm>

namespace velmaro {

std::optional<std::uint32_t> parseIpv4(std::string_view text)
{
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::uint32_t part = 0;
        std::size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits)
            part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
        if (digits == 0 || digits > 3 || part > 255)
            return std::nullopt;
        value = value << 8 | part;
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != text.size())
        return std::nullopt;
    return value;
}

bool StandbyRole::cycle(const std::vector<std::string>& answered, const std::vector<std::string>& own)
{
    if (!standby_)
        return false;
    const auto isOwn = [&own](const std::string& a) { return std::find(own.begin(), own.end(), a) != own.end(); };
    std::vector<std::string> others;
    // The address others see this hub by: the one its own reply came from, else its highest.
    std::optional<std::uint32_t> self;
    for (const std::string& a : answered) {
        if (!isOwn(a)) {
            others.push_back(a);
        } else if (const auto v = parseIpv4(a)) {
            self = std::max(self.value_or(0), *v);
        }
    }
    // Loopback addresses are never what another hub sees.
    if (!self)
        for (const std::string& a : own)
            if (const auto v = parseIpv4(a); v && *v >> 24 != 127)
                self = std::max(self.value_or(0), *v);

    const Role before = role_;
    if (role_ == Role::Standby) {
        quietCycles_ = others.empty() ? quietCycles_ + 1 : 0;
        if (quietCycles_ >= QuietCyclesToTakeOver)
            role_ = Role::Active;
    } else if (!others.empty()) {
        // Two hubs answer: the higher address gives way. A reply whose address
        // cannot be read cannot be ranked; this hub gives way to it.
        const bool higher = std::any_of(others.begin(), others.end(), [&self](const std::string& a) {
            const auto v = parseIpv4(a);
            return !v || !self || *self > *v;
        });
        if (higher)
            role_ = Role::Standby;
    }
    if (role_ != before)
        quietCycles_ = 0;
    return role_ != before;
}

}  // namespace velmaro
