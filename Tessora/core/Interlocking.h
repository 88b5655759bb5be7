#pragma once
// The station's four track positions and the state machine that every
// telegram, local or received, runs through.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessora {

// One track position. An empty train number and six blanks mean the same.
struct TQJDaten {
    std::string GleisAdresse;
    std::string GleisZugNr;
    std::string AngebotAdresse;
    std::string AngebotZugNr;
    std::string VorschauAdresse;
    std::string VorschauZugNr;
    bool AngebotLokal = false;
    std::int32_t Fuellwert = -1;  // -1 none, 0 " 00000", 1 " 0F0F0", 2 " FFFFF"

    // What the position's three labels show. They keep six blanks until the
    // first telegram is processed, then follow the numbers above.
    std::string trackCaption = "      ";
    std::string offerCaption = "      ";
    std::string previewCaption = "      ";
};

class Interlocking {
public:
    // Called for every telegram the station sends, with the type code as
    // decimal text ("6", "53"). The bus link fits the fields and drops the
    // telegram while not connected. Must not throw and must not call back
    // into Verteile: it runs in the middle of a position's change.
    using Sender = std::function<void(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)>;
    // Called for each position after each telegram, once its captions are up to date.
    using Display = std::function<void(const TQJDaten&)>;

    explicit Interlocking(Sender SendeZLV = {}, Display display = {});

    // Runs one telegram over DatenLU, DatenLO, DatenRU, DatenRO in this order.
    // Only a local telegram (Lokal true) sends; a received one changes the
    // positions alike but is silent. Fields may have any length; Vorsatz is
    // not evaluated. Taken by value: callers pass the positions' own fields.
    void Verteile(bool Lokal, std::string Vorsatz, std::string Typ, std::string ZugNr, std::string Adresse);

    // Start values as the window sets them up; after that only Verteile
    // changes them.
    TQJDaten DatenLU;  // 420100
    TQJDaten DatenLO;  // 420200
    TQJDaten DatenRU;  // 430100
    TQJDaten DatenRO;  // 430200

private:
    // One telegram with its fields prepared: type code, normalised train
    // number, address fitted to six digits.
    struct Telegram {
        bool Lokal;
        int code;
        std::string ZugNr;
        std::string Adresse;
    };

    void Bearbeite(TQJDaten& Rec, bool Lokal, std::string_view Vorsatz, std::string_view Typ,
                   std::string_view ZugNr, std::string_view Adresse);
    // The rows of the state table, one group of type codes each.
    void occupyOrClear(TQJDaten& Rec, const Telegram& t);  // 2, 3, 4, 10
    void announce(TQJDaten& Rec, const Telegram& t);       // 5
    void withdrawPreview(TQJDaten& Rec, const Telegram& t);  // 6
    void forgetPattern(TQJDaten& Rec, const Telegram& t);  // 20
    void deleteTrain(TQJDaten& Rec, const Telegram& t);    // 21
    void renumber(TQJDaten& Rec, const Telegram& t);       // 30
    void offer(TQJDaten& Rec, const Telegram& t);          // 51, 52, 53
    void refreshCaptions(TQJDaten& Rec);

    void SendeLokal(bool Lokal, int Code, std::string_view Z, std::string_view A);
    static void LoescheAngebot(TQJDaten& Rec);
    static void SetzeAngebot(TQJDaten& Rec, std::string_view Z);
    static void SetzeVorschau(TQJDaten& Rec, std::string_view Z);
    void BelegeGleis(TQJDaten& Rec, bool Lokal, std::string_view Z);
    void RaeumeGleis(TQJDaten& Rec, bool Lokal);

    Sender send_;
    Display display_;
};

}  // namespace tessora
