// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rules by which a track position changes on a telegram, and the
// station's four positions that every telegram, local or received, runs
// through. The hub's board applies the same rules to every position it knows.
#include "positions/Fields.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace positions {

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

// One position as the hub's board keeps it: the same state as TQJDaten in
// fixed fields, without labels. Its three addresses are one.
struct PositionData {
    Text6 GleisAdresse;
    Text6 GleisZugNr;
    Text6 AngebotZugNr;
    Text6 VorschauZugNr;
    bool AngebotLokal = false;
    std::int32_t Fuellwert = -1;  // as in TQJDaten
};

// One telegram with its fields prepared as Bearbeite prepares them: type
// code, normalised train number, address fitted to six digits.
struct Prepared {
    bool Lokal = false;
    int code = 0;
    Text6 ZugNr;
    Text6 Adresse;
};

Prepared prepare(bool Lokal, std::string_view Typ, std::string_view ZugNr, std::string_view Adresse);

// The state machine of one position: the rows of the state table and the
// steps they use. Captions are the caller's. One set of rules for both kinds
// of record, the station's TQJDaten and the board's PositionData.
class PositionRules {
public:
    // Called for every telegram a position sends, with the type code as
    // decimal text ("6", "53"). Must not throw and must not call back into
    // the rules: it runs in the middle of a position's change.
    using Sender = std::function<void(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)>;

    explicit PositionRules(Sender SendeZLV = {})
        : send_(std::move(SendeZLV))
    {
    }

    // One telegram on one position. A position the telegram does not concern
    // is left as it was, apart from AngebotLokal of a blank offer.
    void apply(TQJDaten& Rec, const Prepared& t);
    void apply(PositionData& Rec, const Prepared& t);

private:
    template <class Record>
    void run(Record& Rec, const Prepared& t);
    // The rows of the state table, one group of type codes each.
    template <class Record>
    void occupyOrClear(Record& Rec, const Prepared& t);  // 2, 3, 4, 10
    template <class Record>
    void announce(Record& Rec, const Prepared& t);  // 5
    template <class Record>
    void withdrawPreview(Record& Rec, const Prepared& t);  // 6
    template <class Record>
    void forgetPattern(Record& Rec, const Prepared& t);  // 20
    template <class Record>
    void deleteTrain(Record& Rec, const Prepared& t);  // 21
    template <class Record>
    void renumber(Record& Rec, const Prepared& t);  // 30
    template <class Record>
    void offer(Record& Rec, const Prepared& t);  // 51, 52, 53

    void SendeLokal(bool Lokal, int Code, std::string_view Z, std::string_view A);
    template <class Record>
    static void LoescheAngebot(Record& Rec);
    template <class Record>
    static void SetzeAngebot(Record& Rec, std::string_view Z);
    template <class Record>
    static void SetzeVorschau(Record& Rec, std::string_view Z);
    template <class Record>
    void BelegeGleis(Record& Rec, bool Lokal, std::string_view Z);
    template <class Record>
    void RaeumeGleis(Record& Rec, bool Lokal);

    Sender send_;
};

// Fill pattern of a train number field: 0, 1 or 2, or -1 for none. Exact on
// all six characters; only the short and the long form count.
int patternOf(std::string_view Z);

class Interlocking {
public:
    // Called for every telegram the station sends. The bus link fits the
    // fields and drops the telegram while not connected.
    using Sender = PositionRules::Sender;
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
    void Bearbeite(TQJDaten& Rec, bool Lokal, std::string_view Vorsatz, std::string_view Typ, std::string_view ZugNr,
                   std::string_view Adresse);
    void refreshCaptions(TQJDaten& Rec);

    PositionRules rules_;
    Display display_;
};

}  // namespace positions
