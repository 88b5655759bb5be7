#include "Tessora/core/Stellwerk.h"

#include "Tessora/core/Felder.h"

#include <array>
#include <string>
#include <utility>

namespace tessora {

namespace {

constexpr std::string_view Blanks6 = "      ";

// Index = Fuellwert.
constexpr std::array<std::string_view, 3> Muster = {" 00000", " 0F0F0", " FFFFF"};

// Exact match on all six characters; only the short and the long form count.
int MusterVon(std::string_view Z)
{
    if (Z == " 00000" || Z == "000000")
        return 0;
    if (Z == " 0F0F0" || Z == "0F0F0F")
        return 1;
    if (Z == " FFFFF" || Z == "FFFFFF")
        return 2;
    return -1;
}

bool IstMuster(std::int32_t f) { return f >= 0 && f < static_cast<std::int32_t>(Muster.size()); }

TQJDaten Startwerte(std::string_view Adresse, std::string_view ZugNr)
{
    TQJDaten d;
    d.GleisAdresse = d.AngebotAdresse = d.VorschauAdresse = std::string(Adresse);
    d.GleisZugNr = d.AngebotZugNr = d.VorschauZugNr = std::string(ZugNr);
    return d;
}

}  // namespace

Stellwerk::Stellwerk(Sender SendeZLV, Anzeige anzeige)
    : DatenLU(Startwerte("420100", Blanks6)),
      DatenLO(Startwerte("420200", "")),
      DatenRU(Startwerte("430100", Blanks6)),
      DatenRO(Startwerte("430200", "")),
      sende_(std::move(SendeZLV)),
      anzeige_(std::move(anzeige))
{
}

void Stellwerk::Verteile(bool Lokal, std::string Vorsatz, std::string Typ, std::string ZugNr, std::string Adresse)
{
    for (TQJDaten* rec : {&DatenLU, &DatenLO, &DatenRU, &DatenRO})
        Bearbeite(*rec, Lokal, Vorsatz, Typ, ZugNr, Adresse);
}

void Stellwerk::Bearbeite(TQJDaten& Rec, bool Lokal, std::string_view /*Vorsatz*/, std::string_view TypText,
                          std::string_view ZugNrText, std::string_view AdresseText)
{
    const int code = TypCode(TypText);
    const std::string ZugNr = NormZugNr(ZugNrText);
    const std::string Adresse = Formatiere(AdresseText, 6, '0');

    // A stale flag would keep refusing a later offer from the bus.
    if (IstBlank(Rec.AngebotZugNr))
        Rec.AngebotLokal = false;

    switch (code) {
    case 2:
    case 3:
    case 4:
    case 10:
        if (Adresse == Rec.GleisAdresse) {
            BelegeGleis(Rec, Lokal, ZugNr);
            SendeLokal(Lokal, code, ZugNr, Rec.GleisAdresse);
        } else if (GleicheZugNr(ZugNr, Rec.GleisZugNr)) {
            // The train has moved to another position.
            RaeumeGleis(Rec, Lokal);
        }
        break;
    case 5:
        if (Adresse == Rec.VorschauAdresse) {
            SetzeVorschau(Rec, ZugNr);
            SendeLokal(Lokal, 5, ZugNr, Rec.VorschauAdresse);
        }
        break;
    case 6:
        if (Adresse == Rec.VorschauAdresse && GleicheZugNr(ZugNr, Rec.VorschauZugNr)) {
            SendeLokal(Lokal, 6, Rec.VorschauZugNr, Rec.VorschauAdresse);
            Rec.VorschauZugNr = Blanks6;
        }
        break;
    case 20:
        if (Adresse == Rec.GleisAdresse && (GleicheZugNr(ZugNr, Rec.GleisZugNr) || Lokal)) {
            if (IstMuster(Rec.Fuellwert))
                SendeLokal(Lokal, 20, Muster[static_cast<std::size_t>(Rec.Fuellwert)], Rec.GleisAdresse);
            Rec.Fuellwert = -1;
        }
        break;
    case 21:
        if (GleicheZugNr(ZugNr, Rec.GleisZugNr)) {
            SendeLokal(Lokal, 21, ZugNr, Blanks6);
            RaeumeGleis(Rec, Lokal);
        }
        break;
    case 30:
        // The address field carries the old train number.
        if (GleicheZugNr(Adresse, Rec.GleisZugNr)) {
            Rec.GleisZugNr = ZugNr;
            SendeLokal(Lokal, 30, ZugNr, Adresse);
        } else if (GleicheZugNr(ZugNr, Rec.GleisZugNr)) {
            RaeumeGleis(Rec, Lokal);
        }
        break;
    case 51:
        if (Adresse == Rec.AngebotAdresse) {
            SetzeAngebot(Rec, ZugNr);
            Rec.AngebotLokal = Lokal;
            SendeLokal(Lokal, 51, ZugNr, Rec.AngebotAdresse);
        }
        break;
    case 52:
        // The operator may accept any number for an offer that came from the
        // bus, but only the offered number for one of his own.
        if (Adresse == Rec.AngebotAdresse
            && (GleicheZugNr(ZugNr, Rec.AngebotZugNr) || (Lokal && !Rec.AngebotLokal))) {
            SetzeAngebot(Rec, ZugNr);
            SendeLokal(Lokal, 52, ZugNr, Rec.AngebotAdresse);
        }
        break;
    case 53:
        if (Adresse == Rec.AngebotAdresse && (GleicheZugNr(ZugNr, Rec.AngebotZugNr) || Lokal)) {
            LoescheAngebot(Rec);
            SendeLokal(Lokal, 53, ZugNr, Rec.AngebotAdresse);
        }
        break;
    default:
        break;
    }

    // Captions follow every telegram, also one that changed nothing.
    if (!Rec.GleisAdresse.empty())
        Rec.GleisText = Rec.GleisZugNr;
    if (!Rec.AngebotAdresse.empty())
        Rec.AngebotText = Rec.AngebotZugNr;
    if (!Rec.VorschauAdresse.empty())
        Rec.VorschauText = Rec.VorschauZugNr;
    if (anzeige_)
        anzeige_(Rec);
}

void Stellwerk::SendeLokal(bool Lokal, int Code, std::string_view Z, std::string_view A)
{
    if (Lokal && sende_)
        sende_(std::to_string(Code), Z, A);
}

void Stellwerk::LoescheAngebot(TQJDaten& Rec)
{
    Rec.AngebotZugNr = Blanks6;
    Rec.AngebotLokal = false;
}

void Stellwerk::SetzeAngebot(TQJDaten& Rec, std::string_view Z) { Rec.AngebotZugNr = NormZugNr(Z); }

void Stellwerk::SetzeVorschau(TQJDaten& Rec, std::string_view Z)
{
    Rec.VorschauZugNr = NormZugNr(Z);
    if (GleicheZugNr(Rec.VorschauZugNr, Rec.AngebotZugNr))
        LoescheAngebot(Rec);
}

// Z is a normalised train number, a fill pattern or six blanks.
void Stellwerk::BelegeGleis(TQJDaten& Rec, bool Lokal, std::string_view Z)
{
    // A fill pattern is remembered but does not replace the shown number.
    if (const int m = MusterVon(Z); m >= 0)
        Rec.Fuellwert = m;
    else
        Rec.GleisZugNr = NormZugNr(Z);

    // All six characters here, not GleicheZugNr.
    if (NormZugNr(Z) == NormZugNr(Rec.AngebotZugNr))
        LoescheAngebot(Rec);

    if (!IstBlank(Rec.VorschauZugNr)) {
        SendeLokal(Lokal, 6, Rec.VorschauZugNr, Rec.VorschauAdresse);
        Rec.VorschauZugNr = Blanks6;
        if (GleicheZugNr(Rec.VorschauZugNr, Rec.AngebotZugNr))
            LoescheAngebot(Rec);
    }
}

void Stellwerk::RaeumeGleis(TQJDaten& Rec, bool Lokal)
{
    BelegeGleis(Rec, Lokal, Blanks6);
    // Other participants get the fill pattern back on the emptied position.
    if (IstMuster(Rec.Fuellwert))
        SendeLokal(Lokal, 10, Muster[static_cast<std::size_t>(Rec.Fuellwert)], Rec.GleisAdresse);
}

}  // namespace tessora
