#include "Velmaro/archive/HubFeed.h"

#include "telegram/Telegram.h"

#include <utility>

namespace velmaro {

HubFeed::HubFeed(BoardService& service, const Clock& clock, Changes changes)
    : service_(service), clock_(clock), changes_(std::move(changes))
{
}

void HubFeed::telegram(const TInternerClient& source, std::string_view text, const Routing& r) noexcept
{
    try {
        LoggedTelegram t;
        t.timeMs = clock_.nowMs();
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
        const auto& changed = service_.telegram(t);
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

}  // namespace velmaro
