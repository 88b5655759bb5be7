#include "telegram/Discovery.h"

namespace telegram::discovery {

std::string_view Text(std::string_view payload)
{
    payload = payload.substr(0, MaxDaten);
    const auto nul = payload.find('\0');
    return nul == std::string_view::npos ? payload : payload.substr(0, nul);
}

bool IstQuery(std::string_view text) { return text == Query; }

bool IstReply(std::string_view text) { return text.starts_with(ReplyPrefix); }

std::string Reply(std::string_view portNeu)
{
    std::string r(ReplyPrefix);
    r.append(portNeu);
    if (r.size() > MaxReply)
        r.resize(MaxReply);
    return r;
}

long ReplyPort(std::string_view text)
{
    std::size_t i = ReplyPrefix.size();
    while (i < text.size() && text[i] == ' ')
        ++i;
    long wert = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const long ziffer = text[i] - '0';
        // Checked before multiplying, so even a 32-bit long cannot overflow.
        wert = wert > (ReplyPortGrenze - ziffer) / 10 ? ReplyPortGrenze : wert * 10 + ziffer;
    }
    return wert;
}

ResponderAntwort Responder(std::string_view payload, std::size_t groesse, std::string_view absender,
                           std::uint16_t absenderPort, std::string_view portNeu)
{
    if (groesse > MaxDaten)
        return {};
    const std::string_view text = Text(payload);
    if (IstQuery(text))
        return {ResponderAntwort::Art::Antworten, Reply(portNeu)};
    std::string zeile = "UDP: ";
    zeile.append(absender);
    zeile += ':';
    zeile += std::to_string(absenderPort);
    zeile += ": ";
    zeile.append(text);
    return {ResponderAntwort::Art::Protokollieren, std::move(zeile)};
}

void Watch::datagramm(std::string_view payload, std::size_t groesse, std::string_view absender)
{
    if (groesse > MaxDaten)
        return;
    if (!IstReply(Text(payload)))
        return;
    ++replies1_;
    if (serverListe1_.size() < MaxListed)
        serverListe1_.emplace_back(absender);
}

void Watch::zyklus()
{
    serverListe2_ = serverListe1_;
    replies2_ = replies1_;
    farbe_ = replies2_ < 2 ? Farbe::Lime : Farbe::Rot;
    serverListe1_.clear();
    replies1_ = 0;
}

}  // namespace telegram::discovery
