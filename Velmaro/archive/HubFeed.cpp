// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/HubFeed.h"

#include "telegram/Telegram.h"

#include <utility>

namespace velmaro {

HubFeed::HubFeed(BoardService& service, const Clock& clock, Changes changes)
    : service_(service),
      clock_(clock),
      changes_(std::move(changes))
{
    service_.beginBatch();
}

void HubFeed::telegram(const TInternerClient& source, std::string_view text, const Routing& r) noexcept
{
    try {
        if (!haveReadMs_) {
            readMs_ = clock_.nowMs();
            haveReadMs_ = true;
        }
        // Refilled in place: a fresh one would be zeroed for every telegram.
        LoggedTelegram& t = logged_;
        t.zlvBody.reset();
        t.timeMs = readMs_;
        t.key = source.key;
        t.peerAddr = source.peerAddr;
        t.peerPort = source.peerPort;
        t.shortName = source.Kuerzel;
        t.longName = source.LangName;
        t.newFormat = source.IstNeu;
        t.raw = text;
        // What new-format receivers get: "ZLV:" + body + CR LF, for both formats.
        const std::string_view neu = r.TextNeu;
        if (r.Weiterleiten && neu.starts_with("ZLV:") && neu.size() >= 6)
            t.zlvBody = neu.substr(4, neu.size() - 6);
        if (source.id != originId_ || source.namesSet != originNames_ || !haveOrigin_) {
            origin_ = positions::Origin{source.peerAddr, source.peerPort, source.Kuerzel, source.LangName};
            originId_ = source.id;
            originNames_ = source.namesSet;
            haveOrigin_ = true;
        }
        const auto& changed = service_.telegram(t, origin_);
        if (changes_ && !changed.empty())
            changes_(service_, changed);
    } catch (...) {
        ++failures_;
    }
}

void HubFeed::connected(const TInternerClient& client) noexcept
{
    try {
        service_.connection(clock_.nowMs(), client.key, client.IstNeu, true);
    } catch (...) {
        ++failures_;
    }
}

void HubFeed::disconnected(const TInternerClient& client) noexcept
{
    try {
        service_.connection(clock_.nowMs(), client.key, client.IstNeu, false);
    } catch (...) {
        ++failures_;
    }
}

void HubFeed::endOfRead() noexcept
{
    haveReadMs_ = false;
    try {
        service_.endOfBatch();
    } catch (...) {
        ++failures_;
    }
}

}  // namespace velmaro
