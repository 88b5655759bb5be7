// SPDX-License-Identifier: GPL-3.0-or-later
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

std::optional<PeerKind> pongKind(std::string_view line)
{
    constexpr std::string_view Pong = "PONG:";
    if (!line.starts_with(Pong))
        return std::nullopt;
    const auto withoutEnd = [](std::string_view s) { return s.substr(0, s.size() - 2); };
    if (line == withoutEnd(spare::PongSilent))
        return PeerKind::SpareSilent;
    if (line == withoutEnd(spare::PongAnswering))
        return PeerKind::SpareAnswering;
    return PeerKind::Plain;
}

bool StandbyRole::cycle(const std::vector<HubReply>& answered, const std::vector<std::string>& own)
{
    if (!standby_)
        return false;
    const auto isOwn = [&own](const std::string& a) { return std::find(own.begin(), own.end(), a) != own.end(); };
    // Other addresses in order of their first reply, each with the port it named first.
    std::vector<const HubReply*> heard;
    // The address others see this hub by: the one its own reply came from, else its highest.
    std::optional<std::uint32_t> self;
    for (const HubReply& r : answered) {
        if (isOwn(r.address)) {
            if (const auto v = parseIpv4(r.address))
                self = std::max(self.value_or(0), *v);
        } else if (std::none_of(heard.begin(), heard.end(),
                                [&r](const HubReply* h) { return h->address == r.address; })) {
            heard.push_back(&r);
        }
    }
    // Loopback addresses are never what another hub sees.
    if (!self)
        for (const std::string& a : own)
            if (const auto v = parseIpv4(a); v && *v >> 24 != 127)
                self = std::max(self.value_or(0), *v);
    self_ = self;

    for (auto it = peers_.begin(); it != peers_.end();) {
        Peer& p = it->second;
        const auto h =
            std::find_if(heard.begin(), heard.end(), [&it](const HubReply* r) { return r->address == it->first; });
        if (h != heard.end()) {
            p.unheard = 0;
            if ((*h)->port != p.port) {
                // Another port now: what answered on the old one says nothing.
                toClose_.push_back(it->first);
                p = Peer{};
                p.port = (*h)->port;
                open(it->first, p);
            }
        } else if (++p.unheard >= UnheardCyclesToDrop && !counts(p)) {
            toClose_.push_back(it->first);
            it = peers_.erase(it);
            continue;
        }
        ++it;
    }
    for (const HubReply* r : heard) {
        if (peers_.size() >= MaxLinks)
            break;
        if (peers_.count(r->address))
            continue;
        Peer p;
        p.port = r->port;
        open(r->address, peers_.emplace(r->address, p).first->second);
    }

    const Role before = role_;
    if (role_ == Role::Standby) {
        quietCycles_ = anyCounting() ? 0 : quietCycles_ + 1;
        if (quietCycles_ >= QuietCyclesToTakeOver)
            become(Role::Active);
    } else {
        stepBackIfOutranked();
    }
    return role_ != before;
}

bool StandbyRole::linkAnswered(const std::string& address, PeerKind kind)
{
    const auto it = peers_.find(address);
    if (!standby_ || it == peers_.end())
        return false;
    Peer& p = it->second;
    p.linked = true;
    p.kind = kind;
    p.retried = false;
    const Role before = role_;
    if (role_ == Role::Standby) {
        if (counts(p))
            quietCycles_ = 0;
    } else {
        stepBackIfOutranked();
    }
    return role_ != before;
}

bool StandbyRole::linkLost(const std::string& address, bool unanswered)
{
    const auto it = peers_.find(address);
    if (!standby_ || it == peers_.end())
        return false;
    Peer& p = it->second;
    if (unanswered && counts(p))
        p.retried = true;
    if (counts(p) && !p.retried) {
        // One try more: the hub may only have ended this connection (a spare
        // stepping back ends every one) and still run.
        p.linked = false;
        p.retried = true;
        open(address, p);
        return false;
    }
    const bool hubGone = p.retried;
    peers_.erase(it);
    const Role before = role_;
    // The hub that counted is gone: no need to wait for the watch.
    if (hubGone && role_ == Role::Standby && !anyCounting())
        become(Role::Active);
    return role_ != before;
}

std::vector<HubReply> StandbyRole::takeOpen()
{
    std::vector<HubReply> out;
    out.swap(toOpen_);
    return out;
}

std::vector<std::string> StandbyRole::takeClose()
{
    std::vector<std::string> out;
    out.swap(toClose_);
    return out;
}

std::size_t StandbyRole::countingHubs() const
{
    return static_cast<std::size_t>(
        std::count_if(peers_.begin(), peers_.end(), [](const auto& e) { return counts(e.second); }));
}

bool StandbyRole::anyCounting() const { return countingHubs() > 0; }

void StandbyRole::stepBackIfOutranked()
{
    for (const auto& [address, p] : peers_) {
        if (!counts(p))
            continue;
        // A spare always gives way to a plain hub. Of two answering spares the
        // higher address gives way; an address that cannot be ranked wins.
        const auto v = parseIpv4(address);
        if (p.kind == PeerKind::Plain || !v || !self_ || *self_ > *v) {
            become(Role::Standby);
            return;
        }
    }
}

void StandbyRole::open(const std::string& address, Peer& p) { toOpen_.push_back({address, p.port}); }

void StandbyRole::become(Role r)
{
    if (r == role_)
        return;
    role_ = r;
    quietCycles_ = 0;
}

}  // namespace velmaro
