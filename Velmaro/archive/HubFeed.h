// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Feeds the board service from the hub core: every logged telegram with its
// sender, every connect and end. ZLV telegrams of both formats reach the
// board alike, as the new-format text the hub passes on.
#include "Velmaro/archive/BoardService.h"
#include "Velmaro/core/Hub.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace velmaro {

class HubFeed : public TelegramObserver {
public:
    // Called with the positions a telegram changed (the live view); may be empty.
    using Changes = std::function<void(const BoardService&, const std::vector<std::uint32_t>&)>;

    HubFeed(BoardService& service, const Clock& clock, Changes changes = {});

    void telegram(const TInternerClient& source, std::string_view text, const Routing& r) noexcept override;
    void connected(const TInternerClient& client) noexcept override;
    void disconnected(const TInternerClient& client) noexcept override;
    // The archive's records of the read go over, and the next read reads the clock anew.
    void endOfRead() noexcept override;

    // Telegrams the feed could not take (out of memory); the bus went on.
    std::uint64_t failures() const { return failures_; }

private:
    BoardService& service_;
    const Clock& clock_;
    Changes changes_;
    std::uint64_t failures_ = 0;
    // The clock is read once per read: the telegrams of one read share its time.
    std::int64_t readMs_ = 0;
    bool haveReadMs_ = false;
    // The sender of the last telegram, made anew only when the sender or its names change.
    positions::OriginRef origin_;
    ClientId originId_ = 0;
    std::uint32_t originNames_ = 0;
    bool haveOrigin_ = false;
    LoggedTelegram logged_;  // the telegram being fed
};

}  // namespace velmaro
