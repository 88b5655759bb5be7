#include "Velmaro/core/Hub.h"

#include "telegram/Telegramm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velmaro {

using telegram::Format;

void TInternerClient::geschrieben(std::size_t n)
{
    AusgangPos += n;
    if (AusgangPos == Ausgang.size()) {
        Ausgang.clear();
        AusgangPos = 0;
    } else if (AusgangPos > 65536 && AusgangPos * 2 > Ausgang.size()) {
        // Keep the queue from creeping forward forever under steady load.
        Ausgang.erase(0, AusgangPos);
        AusgangPos = 0;
    }
}

Hub::Hub(Transport& transport, ProtokollSenke& log, const Uhr& uhr) : transport_(transport), log_(log), uhr_(uhr) {}

Hub::~Hub()
{
    for (auto* c : alt_)
        delete c;
    for (auto* c : neu_)
        delete c;
}

TInternerClient& Hub::ClientConnect(Format format, std::string peerAddr, std::uint16_t peerPort, void* handle)
{
    auto neu = std::make_unique<TInternerClient>();
    TInternerClient& c = *neu;
    c.PeerAddr = std::move(peerAddr);
    c.PeerPort = peerPort;
    c.Schluessel = c.PeerAddr + ':' + std::to_string(peerPort);
    c.handle = handle;
    // Ready before the row shows: an observer may read the client at once.
    c.VerbundenSeit = uhr_.jetztMs();
    c.IstNeu = format == Format::Neu;

    auto& liste = format == Format::Neu ? neu_ : alt_;
    liste.reserve(liste.size() + 1);
    zeilen_.reserve(zeilen_.size() + 1);  // the row insert below cannot fail half-way
    liste.push_back(neu.release());

    int zeile = -1;
    try {
        if (SucheClient(c.Schluessel) == -1) {
            zeile = static_cast<int>(zeilen_.size());
            if (beobachter_)
                beobachter_->vorEinfuegen(zeile);
            zeilen_.push_back({c.Schluessel, &c});
            if (beobachter_)
                beobachter_->nachEinfuegen();
        }
        Protokoll("Verbinde mit Client " + c.Schluessel);
    } catch (...) {
        // The adapter drops a connection whose connect failed; leave no trace.
        if (zeile != -1) {
            if (beobachter_)
                beobachter_->vorEntfernen(zeile);
            zeilen_.pop_back();
            if (beobachter_)
                beobachter_->nachEntfernen();
        }
        liste.pop_back();
        delete &c;
        throw;
    }
    return c;
}

void Hub::ClientDataAvailable(TInternerClient& c, std::string_view bytes)
{
    if (c.Beendet)
        return;
    telegram::Rahme(
        c, c.IstNeu ? Format::Neu : Format::Alt, bytes,
        [&](std::string_view t, std::string_view) { TelegrammFertig(c, t); }, [this] { neuZeichnen(); });
}

void Hub::TelegrammFertig(TInternerClient& c, std::string_view t)
{
    if (c.Beendet)  // aborted while this delivery was being framed
        return;
    // Key|LangName|Kuerzel|T, assembled in place: this runs for every telegram.
    const std::size_t n = c.Schluessel.size() + c.LangName.size() + c.Kuerzel.size() + t.size() + 3;
    zeile_.resize(n);
    char* o = zeile_.data();
    const auto teil = [&o](std::string_view s, bool strich) {
        std::memcpy(o, s.data(), s.size());
        o += s.size();
        if (strich)
            *o++ = '|';
    };
    teil(c.Schluessel, true);
    teil(c.LangName, true);
    teil(c.Kuerzel, true);
    teil(t, false);
    Protokoll(zeile_);
    Vermittle(c, c.IstNeu, t);
}

void Hub::ClientBeendet(TInternerClient& c) noexcept
{
    c.Beendet = true;
    AusgangBeendet(c);
}

void Hub::AusgangBeendet(TInternerClient& c) noexcept
{
    c.AusgangZu = true;
    std::string().swap(c.Ausgang);  // frees the queue's memory
    c.AusgangPos = 0;
}

void Hub::ClientDisconnect(TInternerClient& c)
{
    // Released even when the log line fails: the adapter frees its side regardless.
    const std::unique_ptr<TInternerClient> weg(&c);
    auto& liste = c.IstNeu ? neu_ : alt_;
    liste.erase(std::find(liste.begin(), liste.end(), &c));

    const int i = SucheClient(c.Schluessel);
    if (i != -1) {
        if (beobachter_)
            beobachter_->vorEntfernen(i);
        zeilen_.erase(zeilen_.begin() + i);
        if (beobachter_)
            beobachter_->nachEntfernen();
    }
    Protokoll("Trenne von Client " + c.Schluessel + ", Dauer: " + Dauer(uhr_.jetztMs() - c.VerbundenSeit));
}

void Hub::ClientBgException(std::string_view klasse, std::string_view meldung)
{
    Ausnahme("Client-Ausnahmefehler: ", klasse, meldung);
}

void Hub::ServerBgException(std::string_view klasse, std::string_view meldung)
{
    Ausnahme("Server-Ausnahmefehler: ", klasse, meldung);
}

void Hub::Ausnahme(std::string_view vorsatz, std::string_view klasse, std::string_view meldung)
{
    std::string z(vorsatz);
    z.append(klasse).append(": ").append(meldung);
    Protokoll(z);
}

int Hub::SucheClient(std::string_view key) const
{
    for (std::size_t i = 0; i < zeilen_.size(); ++i)
        if (zeilen_[i].text == key)
            return static_cast<int>(i);
    return -1;
}

void Hub::SendStr(TInternerClient& c, std::string_view bytes)
{
    if (c.AusgangZu || bytes.empty())
        return;
    const std::size_t wartend = c.wartend();  // never more than MaxAusgang
    if (bytes.size() > MaxAusgang - wartend) {
        // Ended and aborted first: a failing log line must not leave it open.
        ClientBeendet(c);
        transport_.abbrechen(c);
        ClientBgException("ESocketException",
                          "more than 32 MiB waiting for " + c.Schluessel + ", which does not read; connection aborted");
        return;
    }
    if (bytes.size() > c.Ausgang.capacity() - c.Ausgang.size())
        AusgangWachsen(c, bytes.size());
    c.Ausgang.append(bytes);
    if (wartend == 0)
        transport_.ausgabeWartet(c);
}

// Makes room in c's queue for `mehr` bytes; the sent part goes on the way.
// Growth jumps to MaxAusgangPlatz once it passes a quarter of that: doubling
// would reach 64 MiB for a queue of 32, and a late copy of a large queue holds
// both copies at once.
void Hub::AusgangWachsen(TInternerClient& c, std::size_t mehr)
{
    std::string& a = c.Ausgang;
    const std::size_t noetig = c.wartend() + mehr;  // at most MaxAusgang
    const std::size_t platz = a.capacity();
    // In place when that frees at least half the room, or when the room is
    // all there will be (it then frees over MaxAusgangPlatz - MaxAusgang).
    if (c.AusgangPos > 0 && (noetig <= platz / 2 || platz >= MaxAusgangPlatz)) {
        a.erase(0, c.AusgangPos);
        c.AusgangPos = 0;
        return;
    }
    std::size_t ziel = 2 * platz;
    if (ziel > MaxAusgangPlatz / 4)
        ziel = MaxAusgangPlatz;
    ziel = std::max(ziel, noetig);
    // A fresh string: reserve() on the old one would double regardless.
    std::string neu;
    neu.reserve(ziel);
    neu.append(a, c.AusgangPos);
    a.swap(neu);
    c.AusgangPos = 0;
}

void Hub::SetzeNamen(TInternerClient& c, std::string_view kurz, std::string_view lang)
{
    c.Kuerzel = telegram::OhneRandBlanks(telegram::NormLaenge(kurz, 5));
    c.LangName = telegram::OhneRandBlanks(lang);
    neuZeichnen();
}

void Hub::neuZeichnen()
{
    if (beobachter_)
        beobachter_->neuZeichnen();
}

namespace {

// Appends NormLaenge(s, n) without building a string of its own.
void AnhaengenNormLaenge(std::string& aus, std::string_view s, std::size_t n)
{
    const std::size_t k = std::min(s.size(), n);
    aus.append(s.data(), k);
    aus.append(n - k, ' ');
}

// hh ":" mm ":" ss from the value's fixed positions, each cleaned to two digits.
void Uhrzeit(std::string& aus, std::string_view s, std::size_t h, std::size_t m, std::size_t sek)
{
    aus += telegram::NormZiffern(telegram::Teil(s, h, 2), 2);
    aus += ':';
    aus += telegram::NormZiffern(telegram::Teil(s, m, 2), 2);
    aus += ':';
    aus += telegram::NormZiffern(telegram::Teil(s, sek, 2), 2);
}

}  // namespace

void Hub::Vermittle(TInternerClient& quelle, bool neu, std::string_view telegramm)
{
    using namespace telegram;
    textNeu_.clear();
    textAlt_.clear();

    if (neu) {
        const auto doppelpunkt = telegramm.find(':');
        if (doppelpunkt == std::string_view::npos)
            return;
        const std::string_view key = telegramm.substr(0, doppelpunkt);
        const std::string_view wert = telegramm.substr(doppelpunkt + 1);
        if (key == KeyZLV) {  // by far the most common, so first
            textNeu_.append(telegramm);
            if (!alt_.empty())  // only old-format receivers read this form
                AnhaengenNormLaenge(textAlt_, wert, KoerperAlt);
        } else if (key == KeyID) {
            const auto komma = wert.find(',');
            if (komma != std::string_view::npos)
                SetzeNamen(quelle, wert.substr(0, komma), wert.substr(komma + 1));
            else
                SetzeNamen(quelle, wert, wert);
            return;
        } else if (key == KeyPING) {
            SendStr(quelle, PongZeile);
            return;
        } else if (key == KeyUHR) {
            textNeu_.append("UHR:");
            Uhrzeit(textNeu_, wert, 1, 4, 7);
            textAlt_.append(UhrVorsatz);
            textAlt_.append(textNeu_, 4, 8);
            textAlt_.append(8, ' ');
        } else {
            return;
        }
    } else {
        altT_.clear();
        AnhaengenNormLaenge(altT_, telegramm, KoerperAlt);
        const std::string_view t = altT_;
        const std::string_view typ = Teil(telegramm, 3, 2);
        if (telegramm.size() >= 4 && typ == TypKennung) {
            const std::string_view name = Teil(t, 7, 14);
            SetzeNamen(quelle, name, name);
            return;
        }
        if (telegramm.size() >= 4 && typ == TypUhr) {
            textNeu_.append("UHR:");
            Uhrzeit(textNeu_, t, 5, 8, 11);
        } else {
            textNeu_.append("ZLV:").append(t);
        }
        textAlt_.append(t);
    }
    textNeu_.append(CRLF);
    textAlt_.append(CRLF);

    // New-format receivers first, then old-format ones, each in accept order.
    // Iterate by index: an abort inside SendStr never removes list entries
    // (release happens in a later event), but keep it robust anyway.
    for (std::size_t i = 0; i < neu_.size(); ++i) {
        TInternerClient* c = neu_[i];
        if (neu && c == &quelle)
            continue;
        SendStr(*c, textNeu_);
    }
    for (std::size_t i = 0; i < alt_.size(); ++i) {
        TInternerClient* c = alt_[i];
        if (!neu && c == &quelle)
            continue;
        SendStr(*c, textAlt_);
    }
}

std::string Dauer(std::int64_t ms)
{
    if (ms < 0)
        ms = 0;
    const std::int64_t s = (ms / 1000) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

void ZeileFuerAusgabe(std::string& aus, std::string_view zeile)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const char* p = zeile.data();
    const char* const ende = p + zeile.size();
    for (;;) {
        // Telegram lines hold no control bytes: usually one block, no escape.
        const char* const q = telegram::ErstesSteuerbyte(p, ende);
        aus.append(p, q);
        if (q == ende)
            break;
        const auto b = static_cast<unsigned char>(*q);
        const char esc[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
        aus.append(esc, 4);
        p = q + 1;
    }
    aus.push_back('\n');
}

}  // namespace velmaro
