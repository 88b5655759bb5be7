// SPDX-License-Identifier: GPL-3.0-or-later
#include "positions/Interlocking.h"

#include "positions/Fields.h"

#include <array>
#include <string>
#include <utility>

namespace positions {

namespace {

constexpr std::string_view Blanks6 = "      ";

// Index = Fuellwert.
constexpr std::array<std::string_view, 3> FillPatterns = {" 00000", " 0F0F0", " FFFFF"};

bool isPattern(std::int32_t f) { return f >= 0 && f < static_cast<std::int32_t>(FillPatterns.size()); }

// The addresses offer and preview telegrams carry: the station keeps three
// (equal) ones, the board one.
std::string_view offerAddress(const TQJDaten& Rec) { return Rec.AngebotAdresse; }
std::string_view previewAddress(const TQJDaten& Rec) { return Rec.VorschauAdresse; }
std::string_view offerAddress(const PositionData& Rec) { return Rec.GleisAdresse; }
std::string_view previewAddress(const PositionData& Rec) { return Rec.GleisAdresse; }

TQJDaten startValues(std::string_view Adresse, std::string_view ZugNr)
{
    TQJDaten d;
    d.GleisAdresse = d.AngebotAdresse = d.VorschauAdresse = std::string(Adresse);
    d.GleisZugNr = d.AngebotZugNr = d.VorschauZugNr = std::string(ZugNr);
    return d;
}

}  // namespace

int patternOf(std::string_view Z)
{
    // Every pattern ends in 0 or F: most train numbers are told by one byte.
    if (Z.size() != 6 || (Z[5] != '0' && Z[5] != 'F'))
        return -1;
    if (Z == " 00000" || Z == "000000")
        return 0;
    if (Z == " 0F0F0" || Z == "0F0F0F")
        return 1;
    if (Z == " FFFFF" || Z == "FFFFFF")
        return 2;
    return -1;
}

Prepared prepare(bool Lokal, std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    char z[6];
    char a[6];
    fit6(ZugNr, ' ', z);
    fit6(Adresse, '0', a);
    Prepared t{Lokal, typeCode(Typ), {}, {}};
    t.ZugNr.set6(z);
    t.Adresse.set6(a);
    return t;
}

Interlocking::Interlocking(Sender SendeZLV, Display display)
    : DatenLU(startValues("420100", Blanks6)),
      DatenLO(startValues("420200", "")),
      DatenRU(startValues("430100", Blanks6)),
      DatenRO(startValues("430200", "")),
      rules_(std::move(SendeZLV)),
      display_(std::move(display))
{
}

void Interlocking::Verteile(bool Lokal, std::string Vorsatz, std::string Typ, std::string ZugNr, std::string Adresse)
{
    for (TQJDaten* rec : {&DatenLU, &DatenLO, &DatenRU, &DatenRO})
        Bearbeite(*rec, Lokal, Vorsatz, Typ, ZugNr, Adresse);
}

void Interlocking::Bearbeite(TQJDaten& Rec, bool Lokal, std::string_view /*Vorsatz*/, std::string_view Typ,
                             std::string_view ZugNr, std::string_view Adresse)
{
    rules_.apply(Rec, prepare(Lokal, Typ, ZugNr, Adresse));
    refreshCaptions(Rec);
}

void PositionRules::apply(TQJDaten& Rec, const Prepared& t) { run(Rec, t); }
void PositionRules::apply(PositionData& Rec, const Prepared& t) { run(Rec, t); }

template <class Record>
void PositionRules::run(Record& Rec, const Prepared& t)
{
    // A stale flag would keep refusing a later offer from the bus.
    if (isBlank(Rec.AngebotZugNr))
        Rec.AngebotLokal = false;

    switch (t.code) {
    case 2:
    case 3:
    case 4:
    case 10:
        occupyOrClear(Rec, t);
        break;
    case 5:
        announce(Rec, t);
        break;
    case 6:
        withdrawPreview(Rec, t);
        break;
    case 20:
        forgetPattern(Rec, t);
        break;
    case 21:
        deleteTrain(Rec, t);
        break;
    case 30:
        renumber(Rec, t);
        break;
    case 51:
    case 52:
    case 53:
        offer(Rec, t);
        break;
    default:
        break;
    }
}

template <class Record>
void PositionRules::occupyOrClear(Record& Rec, const Prepared& t)
{
    if (t.Adresse == Rec.GleisAdresse) {
        BelegeGleis(Rec, t.Lokal, t.ZugNr);
        SendeLokal(t.Lokal, t.code, t.ZugNr, Rec.GleisAdresse);
    } else if (GleicheZugNr(t.ZugNr, Rec.GleisZugNr)) {
        // The train has moved to another position.
        RaeumeGleis(Rec, t.Lokal);
    }
}

template <class Record>
void PositionRules::announce(Record& Rec, const Prepared& t)
{
    if (t.Adresse != previewAddress(Rec))
        return;
    SetzeVorschau(Rec, t.ZugNr);
    SendeLokal(t.Lokal, 5, t.ZugNr, previewAddress(Rec));
}

template <class Record>
void PositionRules::withdrawPreview(Record& Rec, const Prepared& t)
{
    if (t.Adresse != previewAddress(Rec) || !GleicheZugNr(t.ZugNr, Rec.VorschauZugNr))
        return;
    // The stored number goes out, not the telegram's.
    SendeLokal(t.Lokal, 6, Rec.VorschauZugNr, previewAddress(Rec));
    Rec.VorschauZugNr = Blanks6;
}

template <class Record>
void PositionRules::forgetPattern(Record& Rec, const Prepared& t)
{
    if (t.Adresse != Rec.GleisAdresse || !(GleicheZugNr(t.ZugNr, Rec.GleisZugNr) || t.Lokal))
        return;
    if (isPattern(Rec.Fuellwert))
        SendeLokal(t.Lokal, 20, FillPatterns[static_cast<std::size_t>(Rec.Fuellwert)], Rec.GleisAdresse);
    Rec.Fuellwert = -1;
}

template <class Record>
void PositionRules::deleteTrain(Record& Rec, const Prepared& t)
{
    // The address is not looked at: the train is deleted wherever it stands.
    if (!GleicheZugNr(t.ZugNr, Rec.GleisZugNr))
        return;
    SendeLokal(t.Lokal, 21, t.ZugNr, Blanks6);
    RaeumeGleis(Rec, t.Lokal);
}

template <class Record>
void PositionRules::renumber(Record& Rec, const Prepared& t)
{
    // The address field carries the old train number.
    if (GleicheZugNr(t.Adresse, Rec.GleisZugNr)) {
        Rec.GleisZugNr = t.ZugNr;
        SendeLokal(t.Lokal, 30, t.ZugNr, t.Adresse);
    } else if (GleicheZugNr(t.ZugNr, Rec.GleisZugNr)) {
        RaeumeGleis(Rec, t.Lokal);
    }
}

template <class Record>
void PositionRules::offer(Record& Rec, const Prepared& t)
{
    if (t.Adresse != offerAddress(Rec))
        return;
    const bool sameTrain = GleicheZugNr(t.ZugNr, Rec.AngebotZugNr);
    switch (t.code) {
    case 51:
        SetzeAngebot(Rec, t.ZugNr);
        Rec.AngebotLokal = t.Lokal;
        break;
    case 52:
        // The operator may accept any number for an offer that came from the
        // bus, but only the offered number for one of his own.
        if (!(sameTrain || (t.Lokal && !Rec.AngebotLokal)))
            return;
        SetzeAngebot(Rec, t.ZugNr);
        break;
    default:  // 53
        if (!(sameTrain || t.Lokal))
            return;
        LoescheAngebot(Rec);
        break;
    }
    SendeLokal(t.Lokal, t.code, t.ZugNr, offerAddress(Rec));
}

void Interlocking::refreshCaptions(TQJDaten& Rec)
{
    // Captions follow every telegram, also one that changed nothing.
    if (!Rec.GleisAdresse.empty())
        Rec.trackCaption = Rec.GleisZugNr;
    if (!Rec.AngebotAdresse.empty())
        Rec.offerCaption = Rec.AngebotZugNr;
    if (!Rec.VorschauAdresse.empty())
        Rec.previewCaption = Rec.VorschauZugNr;
    if (display_)
        display_(Rec);
}

void PositionRules::SendeLokal(bool Lokal, int Code, std::string_view Z, std::string_view A)
{
    if (Lokal && send_)
        send_(std::to_string(Code), Z, A);
}

template <class Record>
void PositionRules::LoescheAngebot(Record& Rec)
{
    Rec.AngebotZugNr = Blanks6;
    Rec.AngebotLokal = false;
}

template <class Record>
void PositionRules::SetzeAngebot(Record& Rec, std::string_view Z)
{
    Rec.AngebotZugNr = norm6(Z);
}

template <class Record>
void PositionRules::SetzeVorschau(Record& Rec, std::string_view Z)
{
    Rec.VorschauZugNr = norm6(Z);
    if (GleicheZugNr(Rec.VorschauZugNr, Rec.AngebotZugNr))
        LoescheAngebot(Rec);
}

// Z is a normalised train number, a fill pattern or six blanks.
template <class Record>
void PositionRules::BelegeGleis(Record& Rec, bool Lokal, std::string_view Z)
{
    // A fill pattern is remembered but does not replace the shown number.
    if (const int m = patternOf(Z); m >= 0)
        Rec.Fuellwert = m;
    else
        Rec.GleisZugNr = norm6(Z);

    // All six characters here, not GleicheZugNr.
    if (sameNormalised(Z, Rec.AngebotZugNr))
        LoescheAngebot(Rec);

    if (!isBlank(Rec.VorschauZugNr)) {
        SendeLokal(Lokal, 6, Rec.VorschauZugNr, previewAddress(Rec));
        Rec.VorschauZugNr = Blanks6;
        if (GleicheZugNr(Rec.VorschauZugNr, Rec.AngebotZugNr))
            LoescheAngebot(Rec);
    }
}

template <class Record>
void PositionRules::RaeumeGleis(Record& Rec, bool Lokal)
{
    BelegeGleis(Rec, Lokal, Blanks6);
    // Other participants get the fill pattern back on the emptied position.
    if (isPattern(Rec.Fuellwert))
        SendeLokal(Lokal, 10, FillPatterns[static_cast<std::size_t>(Rec.Fuellwert)], Rec.GleisAdresse);
}

}  // namespace positions
