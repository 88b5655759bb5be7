/*
 * Checks what one telegram does to the four track positions of a Stellwerk and which telegrams it
 * sends in return. A table row gives the state before, the telegram, the state after and the exact
 * list of sent bodies. For each row pruefe fills a fresh Anlage with setze, passes the telegram to
 * Verteile and compares records and captured bodies. Marked rows run again as received telegrams,
 * where nothing may be sent. Separate tests cover the spellings of fill patterns, arguments taken
 * from a record, and the caption callback.
 */
#include "Tessora/core/Felder.h"
#include "Tessora/core/Stellwerk.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace tessora;

namespace {

// A position as the tests describe it; unset train numbers are blank.
struct Lage {
    std::string gleis = {};
    std::string angebot = {};
    std::string vorschau = {};
    bool lokal = false;
    // Fill pattern: -1 for none, 0 for 00000, 1 for 0F0F0 and 2 for FFFFF, as
    // FillPatternsOnlyInTheirExactForms pairs them.
    int fuell = -1;
};

// Normalised, since an empty number and six blanks mean the same.
std::string Beschreibe(const std::string& gleis, const std::string& angebot, const std::string& vorschau, bool lokal,
                       int fuell)
{
    // One string per position puts its numbers, flag and pattern side by side in a failure
    // message; a local offer of 4711 reads "Angebot[  4711 lokal]".
    return "Gleis[" + NormZugNr(gleis) + "] Angebot[" + NormZugNr(angebot) + (lokal ? " lokal" : "") + "] Vorschau["
        + NormZugNr(vorschau) + "] Fuellwert " + std::to_string(fuell);
}
std::string Beschreibe(const Lage& l) { return Beschreibe(l.gleis, l.angebot, l.vorschau, l.lokal, l.fuell); }
std::string Beschreibe(const TQJDaten& d)
{
    return Beschreibe(d.GleisZugNr, d.AngebotZugNr, d.VorschauZugNr, d.AngebotLokal, d.Fuellwert);
}

// A sent telegram's 16-character body, given field by field so the widths show.
std::string T(const std::string& typ, const std::string& zugNr, const std::string& adresse)
{
    // Type, number and address take 2 + 6 + 6 characters. For the table this check runs while
    // Faelle is initialised, before a test body starts.
    EXPECT_EQ(typ.size() + zugNr.size() + adresse.size(), 14u) << "malformed expectation";
    return "42" + typ + zugNr + adresse;
}

// Must stand before Faelle, whose rows use it: namespace-scope objects in one source file are
// initialised in the order of their definition.
const std::string Blank = "      ";

// Records of one Stellwerk by address, and the bodies it sent.
struct Anlage {
    std::vector<std::string> gesendet;
    // The callback captures this, so an Anlage has to stay where it was built; the tests create
    // one in place and do not copy it.
    Stellwerk st{[this](std::string_view typ, std::string_view zugNr, std::string_view adresse) {
        const std::string zeile = ZLVZeile(typ, zugNr, adresse);
        // Cuts "ZLV:" and keeps 42, type, number and address, 2 + 2 + 6 + 6 = 16 characters, the
        // form that T builds.
        gesendet.push_back(zeile.substr(4, 16));
    }};

    // The addresses sort as LU, LO, RU, RO, the order in which the rows list telegrams sent for
    // several positions. The pointers lead into st and are valid only while this Anlage lives.
    std::map<std::string, TQJDaten*> records()
    {
        return {{"420100", &st.DatenLU}, {"420200", &st.DatenLO}, {"430100", &st.DatenRU}, {"430200", &st.DatenRO}};
    }

    void setze(const std::map<std::string, Lage>& lagen)
    {
        for (const auto& [adresse, l] : lagen) {
            TQJDaten& d = *records().at(adresse);
            // A number not given is not assigned, so it keeps what the constructor of Stellwerk
            // put there. The flag and the pattern below are written even at their defaults.
            if (!l.gleis.empty())
                d.GleisZugNr = l.gleis;
            if (!l.angebot.empty())
                d.AngebotZugNr = l.angebot;
            if (!l.vorschau.empty())
                d.VorschauZugNr = l.vorschau;
            d.AngebotLokal = l.lokal;
            d.Fuellwert = l.fuell;
        }
    }
};

// One table row. An entry in nachher describes the whole position, not a difference: a field it
// omits is expected to be blank, false or -1.
struct Fall {
    const char* name;
    std::map<std::string, Lage> vorher;  // positions not named start blank
    bool lokal;
    // Passed to Verteile as written, so a row can use short forms: type "3" is expected to go out
    // as "03" and number "12345" as " 12345".
    std::string typ, zugNr, adresse;
    std::map<std::string, Lage> nachher;  // positions not named keep their state
    std::vector<std::string> gesendet;
    // The same telegram from the bus changes the same and sends nothing.
    bool auchEmpfangen = false;
};

void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

// In TrainMovesAndOtherPositionIsCleared, 12345 is entered at 420100 while 430100 still shows it.
// Expected are 06 for the preview 555 at 420100, the 10 itself, then 06 for the preview 777 and 10
// with FFFFF at 430100, which loses its train but keeps pattern 2. A blank number matches blank
// positions the same way: type 21 without a number sends one 21 for each of three blank positions,
// followed by the 06 or 10 that the position's preview or pattern calls for.
const std::vector<Fall> Faelle = {
    // Types 2, 3, 4 and 10: entering a train on a position.
    {"Eingeben", {}, true, "10", "12345", "420100", {{"420100", {.gleis = " 12345"}}}, {T("10", " 12345", "420100")}, true},
    {"Typ02SendsItsOwnCode", {}, true, "02", "12345", "420200", {{"420200", {.gleis = " 12345"}}}, {T("02", " 12345", "420200")}, true},
    {"Typ3OneDigit", {}, true, "3", "12345", "430100", {{"430100", {.gleis = " 12345"}}}, {T("03", " 12345", "430100")}, true},
    {"Typ04", {}, true, "04", "12345", "430200", {{"430200", {.gleis = " 12345"}}}, {T("04", " 12345", "430200")}, true},
    {"Typ2FActsAs2", {}, true, "2F", "4711", "420100", {{"420100", {.gleis = "  4711"}}}, {T("02", "  4711", "420100")}, true},
    {"EingebenRemovesStandingPreviewFirst",
     {{"420100", {.gleis = "  4711", .vorschau = "   815"}}}, true, "10", "4712", "420100",
     {{"420100", {.gleis = "  4712"}}},
     {T("06", "   815", "420100"), T("10", "  4712", "420100")}, true},
    {"FillPatternKeepsTrainAndRemovesPreview",
     {{"420100", {.gleis = "  4711", .vorschau = "   815"}}}, true, "10", " 00000", "420100",
     {{"420100", {.gleis = "  4711", .fuell = 0}}},
     {T("06", "   815", "420100"), T("10", " 00000", "420100")}, true},
    {"TrainMovesAndOtherPositionIsCleared",
     {{"420100", {.vorschau = "   555"}}, {"430100", {.gleis = " 12345", .vorschau = "   777", .fuell = 2}}},
     true, "10", "12345", "420100",
     {{"420100", {.gleis = " 12345"}}, {"430100", {.fuell = 2}}},
     {T("06", "   555", "420100"), T("10", " 12345", "420100"), T("06", "   777", "430100"), T("10", " FFFFF", "430100")}, true},
    {"TrainMovesFromPositionWithoutPreviewOrPattern",
     {{"430100", {.gleis = "012345"}}}, true, "10", "12345", "420100",
     {{"420100", {.gleis = " 12345"}}, {"430100", {}}},
     {T("10", " 12345", "420100")}, true},
    {"BlankEntryClearsEveryBlankPosition",
     {{"420200", {.vorschau = "    99"}}, {"430100", {.fuell = 0}}}, true, "10", "      ", "420100",
     {{"420200", {}}},
     {T("10", Blank, "420100"), T("06", "    99", "420200"), T("10", " 00000", "430100")}, true},
    {"EingebenClearsOfferOfSameSixCharacters",
     {{"420100", {.angebot = " 12345", .lokal = true}}}, true, "10", "12345", "420100",
     {{"420100", {.gleis = " 12345"}}},
     {T("10", " 12345", "420100")}, true},
    {"EingebenKeepsOfferEqualOnlyFromSecondCharacter",
     {{"420100", {.angebot = "012345", .lokal = true}}}, true, "10", "12345", "420100",
     {{"420100", {.gleis = " 12345", .angebot = "012345", .lokal = true}}},
     {T("10", " 12345", "420100")}, true},
    {"RemovedPreviewAlsoRemovesOfferBlankFromSecondCharacter",
     {{"420100", {.angebot = "A     ", .vorschau = "   777"}}}, false, "10", "4711", "420100",
     {{"420100", {.gleis = "  4711"}}}, {}},
    {"OfferBlankFromSecondCharacterStaysWithoutPreview",
     {{"420100", {.angebot = "A     "}}}, false, "10", "4711", "420100",
     {{"420100", {.gleis = "  4711", .angebot = "A     "}}}, {}},
    {"AddressOfNoPosition", {}, true, "10", "4711", "999999", {}, {}, true},

    // Type 5 and 6: preview.
    {"Vorschau", {}, true, "05", "815", "420100", {{"420100", {.vorschau = "   815"}}}, {T("05", "   815", "420100")}, true},
    {"VorschauTypWithBlankBehindClearsOfferOfSameTrain",
     {{"420100", {.angebot = "012345", .lokal = true}}}, true, "5 ", " 12345", "420100",
     {{"420100", {.vorschau = " 12345"}}},
     {T("05", " 12345", "420100")}, true},
    {"VLoeschenSendsStoredNumber",
     {{"420100", {.vorschau = "012345"}}}, true, "06", " 12345", "420100",
     {{"420100", {}}},
     {T("06", "012345", "420100")}, true},
    {"VLoeschenOtherNumber", {{"420100", {.vorschau = "   815"}}}, true, "06", "816", "420100", {}, {}, true},
    {"VLoeschenBlankPreviewStillSends", {}, true, "06", "", "420200", {}, {T("06", Blank, "420200")}, true},

    // Type 20: forget the fill pattern.
    {"Typ20ReceivedForShownTrain",
     {{"420100", {.gleis = "  4711", .fuell = 1}}}, false, "20", "4711", "420100",
     {{"420100", {.gleis = "  4711"}}}, {}},
    {"Typ20LocalWithAnyNumberSendsPattern",
     {{"420100", {.gleis = "  4711", .fuell = 1}}}, true, "20", "9999", "420100",
     {{"420100", {.gleis = "  4711"}}},
     {T("20", " 0F0F0", "420100")}},
    {"Typ20ReceivedForOtherTrain", {{"420100", {.gleis = "  4711", .fuell = 1}}}, false, "20", "9999", "420100", {}, {}},
    {"Typ20LocalWithoutPattern", {{"420100", {.gleis = "  4711"}}}, true, "20", "4711", "420100", {}, {}},

    // Type 21: delete a train wherever it stands.
    {"LoeschenIgnoresAddress",
     {{"420100", {.gleis = "  4711", .vorschau = "   815", .fuell = 0}}}, true, "21", "4711", "430200",
     {{"420100", {.fuell = 0}}},
     {T("21", "  4711", Blank), T("06", "   815", "420100"), T("10", " 00000", "420100")}, true},
    {"LoeschenBlankNumberHitsEveryBlankPosition",
     {{"420100", {.gleis = "  4711"}}, {"420200", {.vorschau = "    99"}}, {"430200", {.fuell = 2}}},
     true, "21", "", Blank,
     {{"420200", {}}},
     {T("21", Blank, Blank), T("06", "    99", "420200"), T("21", Blank, Blank), T("21", Blank, Blank),
      T("10", " FFFFF", "430200")}, true},

    // Type 30: renumbering; the address field holds the old number.
    {"Typ30Renumbers",
     {{"430100", {.gleis = " 12345"}}}, true, "30", "54321", "012345",
     {{"430100", {.gleis = " 54321"}}},
     {T("30", " 54321", "012345")}, true},
    {"Typ30FirstCharacterOfOldNumberCounts", {{"430200", {.gleis = "  1234"}}}, false, "30", "9999", "001234", {}, {}},
    {"Typ30ClearsPositionShowingNewNumber",
     {{"420100", {.gleis = " 54321", .fuell = 1}}, {"430100", {.gleis = " 12345"}}}, true, "30", "54321", "012345",
     {{"420100", {.fuell = 1}}, {"430100", {.gleis = " 54321"}}},
     {T("10", " 0F0F0", "420100"), T("30", " 54321", "012345")}, true},

    // Types 51, 52, 53: offers.
    {"Anbieten", {}, true, "51", "4711", "420100", {{"420100", {.angebot = "  4711", .lokal = true}}}, {T("51", "  4711", "420100")}},
    {"AnbietenReceived", {}, false, "51", "4711", "420100", {{"420100", {.angebot = "  4711"}}}, {}},
    {"AnnehmenBusOfferWithAnyNumber",
     {{"420100", {.angebot = "  4711"}}}, true, "52", "999", "420100",
     {{"420100", {.angebot = "   999"}}},
     {T("52", "   999", "420100")}},
    {"AnnehmenWithoutOfferDespiteStaleFlag",
     {{"420100", {.lokal = true}}}, true, "52", "999", "420100",
     {{"420100", {.angebot = "   999"}}},
     {T("52", "   999", "420100")}},
    {"AnnehmenOwnOfferOnlyWithOfferedNumber", {{"420100", {.angebot = "  4711", .lokal = true}}}, true, "52", "999", "420100", {}, {}},
    {"AnnehmenOwnOfferWithOfferedNumberTakesAcceptedForm",
     {{"420100", {.angebot = " 12345", .lokal = true}}}, true, "52", "012345", "420100",
     {{"420100", {.angebot = "012345", .lokal = true}}},
     {T("52", "012345", "420100")}, true},
    {"AnnehmenReceivedWithOtherNumber", {{"420100", {.angebot = "  4711"}}}, false, "52", "999", "420100", {}, {}},
    {"AblehnenBlankOfferStillSends", {}, true, "53", "", "420100", {}, {T("53", Blank, "420100")}},
    {"AblehnenLocalWithAnyNumber",
     {{"420100", {.angebot = "  4711", .lokal = true}}}, true, "53", "999", "420100",
     {{"420100", {}}},
     {T("53", "   999", "420100")}},
    {"AblehnenReceivedWithOfferedNumber",
     {{"420100", {.angebot = "  4711", .lokal = true}}}, false, "53", "4711", "420100", {{"420100", {}}}, {}},
    {"AblehnenReceivedWithOtherNumber", {{"420100", {.angebot = "  4711"}}}, false, "53", "999", "420100", {}, {}},

    // Codes outside the table act on nothing, even where everything matches.
    {"TypAB", {{"420100", {.gleis = "  4711", .fuell = 1}}}, true, "AB", "4711", "420100", {}, {}},
    {"TypBlank", {{"420100", {.gleis = "  4711", .fuell = 1}}}, true, "  ", "4711", "420100", {}, {}},
    {"Typ99", {{"420100", {.gleis = "  4711", .fuell = 1}}}, true, "99", "4711", "420100", {}, {}},
};

class StellwerkTabelle : public testing::TestWithParam<Fall> {
protected:
    // lokal is passed beside f.lokal so that a row can be replayed as a received telegram without
    // changing it.
    static void pruefe(const Fall& f, bool lokal)
    {
        Anlage a;
        a.setze(f.vorher);
        a.st.Verteile(lokal, "42", f.typ, f.zugNr, f.adresse);

        // Walks the four records rather than the row's entries, so a change at a position the row
        // does not mention fails too.
        for (const auto& [adresse, rec] : a.records()) {
            // Taken from nachher, else from vorher, else a blank position. In
            // BlankEntryClearsEveryBlankPosition, 420200 must lose its preview because of its
            // empty nachher entry, while 430100 has none and must keep pattern 0 from vorher.
            Lage erwartet;
            if (auto it = f.nachher.find(adresse); it != f.nachher.end())
                erwartet = it->second;
            else if (auto jt = f.vorher.find(adresse); jt != f.vorher.end())
                erwartet = jt->second;
            EXPECT_EQ(Beschreibe(*rec), Beschreibe(erwartet)) << "position " << adresse;
        }
        // The row's list belongs to the origin the row names; a local row replayed as received
        // must send nothing instead.
        if (lokal == f.lokal)
            EXPECT_EQ(a.gesendet, f.gesendet);
        else
            EXPECT_EQ(a.gesendet, std::vector<std::string>{}) << "a received telegram sent something";
    }
};

TEST_P(StellwerkTabelle, ChangesPositionsAndSends)
{
    pruefe(GetParam(), GetParam().lokal);
}

// The local rows whose outcome does not depend on who sent the telegram, run
// again as received telegrams.
class StellwerkEmpfangen : public StellwerkTabelle {};

// Needs a fixture of its own because gtest ties a parameter list to the fixture. On
// StellwerkTabelle it would also run for rows such as Anbieten, where a received telegram leaves
// the offer without its local flag.
TEST_P(StellwerkEmpfangen, ChangesAlikeAndSendsNothing)
{
    pruefe(GetParam(), false);
}

// Goes by the mark and not by lokal, since some types depend on the origin: for a number other
// than the shown train, a local 20 forgets the pattern and a received one does nothing.
std::vector<Fall> AuchEmpfangen()
{
    std::vector<Fall> r;
    for (const Fall& f : Faelle)
        if (f.auchEmpfangen)
            r.push_back(f);
    return r;
}

// Becomes part of the test name, so gtest needs it to be unique within the table and free of
// blanks and punctuation.
std::string Name(const testing::TestParamInfo<Fall>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Typen, StellwerkTabelle, testing::ValuesIn(Faelle), Name);
INSTANTIATE_TEST_SUITE_P(Typen, StellwerkEmpfangen, testing::ValuesIn(AuchEmpfangen()), Name);

// The position shows 4711 beforehand, which tells the two outcomes apart: a pattern leaves 4711
// standing and sets the fill value, a train number replaces 4711 and leaves the fill value.
TEST(Stellwerk, FillPatternsOnlyInTheirExactForms)
{
    struct Muster {
        std::string zugNr;
        // Differs from fuell in the pattern rows, so an ignored pattern cannot pass, and equals it
        // in the train number rows.
        int fuellVorher;
        std::string gleis;  // what the position shows afterwards
        int fuell;
    };
    // A pattern counts with a leading blank, as five characters or continued to six. 0f0f0 is
    // none: padded to six, its lower-case letters turn into blanks, which gives " 0 0 0".
    const std::vector<Muster> faelle = {
        {" 00000", -1, "  4711", 0}, {"00000", 2, "  4711", 0}, {"000000", 2, "  4711", 0},
        {" 0F0F0", -1, "  4711", 1}, {"0F0F0", 2, "  4711", 1}, {"0F0F0F", 2, "  4711", 1},
        {" FFFFF", -1, "  4711", 2}, {"FFFFF", 0, "  4711", 2}, {"FFFFFF", 0, "  4711", 2},
        // Anything else is a train number and leaves the pattern as it was.
        {"0f0f0", 2, " 0 0 0", 2}, {"0000", 2, "  0000", 2}, {"F0F0F0", 1, "F0F0F0", 1}, {"1FFFFF", 1, "1FFFFF", 1},
    };
    for (const Muster& m : faelle) {
        Anlage a;
        a.setze({{"420100", {.gleis = "  4711", .fuell = m.fuellVorher}}});
        a.st.Verteile(false, "42", "10", m.zugNr, "420100");
        EXPECT_EQ(Beschreibe(a.st.DatenLU), Beschreibe(Lage{.gleis = m.gleis, .fuell = m.fuell})) << "'" << m.zugNr << "'";
    }
}

// The Löschen buttons pass a position's own field; clearing that position
// must not change the number the later positions are tested against.
TEST(Stellwerk, FieldsOfAPositionAsArgumentsStayAsPassed)
{
    Anlage a;
    a.setze({{"420100", {.gleis = "  4711"}}, {"430100", {.gleis = "  4711"}}});
    // Number and address come straight from the record this telegram clears first. If the number
    // were read again afterwards, 430100 would be tested against a blank one and keep its train.
    a.st.Verteile(true, "42", "21", a.st.DatenLU.GleisZugNr, a.st.DatenLU.GleisAdresse);

    EXPECT_TRUE(IstBlank(a.st.DatenLU.GleisZugNr));
    EXPECT_TRUE(IstBlank(a.st.DatenRU.GleisZugNr));
    EXPECT_EQ(a.gesendet, (std::vector<std::string>{T("21", "  4711", Blank), T("21", "  4711", Blank)}));
}

TEST(Stellwerk, CaptionsFollowEveryTelegramInPositionOrder)
{
    std::vector<std::string> angezeigt;
    // The sender is empty; the telegrams below are received ones, which send nothing.
    Stellwerk st({}, [&](const TQJDaten& d) { angezeigt.push_back(d.GleisAdresse + ":" + d.GleisText); });
    // Three captions of six blanks each make 18.
    for (const TQJDaten* d : {&st.DatenLU, &st.DatenLO, &st.DatenRU, &st.DatenRO})
        EXPECT_EQ(d->GleisText + d->AngebotText + d->VorschauText, std::string(18, ' ')) << d->GleisAdresse;

    // A code that changes nothing still refreshes: 420200 now shows its empty number.
    st.Verteile(false, "42", "AB", "", "");
    // Exactly four entries also show that construction did not go through the callback. A blank
    // train number now reads as six blanks at 420100 and 430100, but as an empty caption at 420200
    // and 430200.
    EXPECT_EQ(angezeigt, (std::vector<std::string>{"420100:      ", "420200:", "430100:      ", "430200:"}));

    angezeigt.clear();
    st.Verteile(false, "42", "10", "4711", "420100");
    st.Verteile(false, "42", "51", "815", "420100");
    st.Verteile(false, "42", "05", "99", "420100");
    EXPECT_EQ(st.DatenLU.GleisText, "  4711");
    EXPECT_EQ(st.DatenLU.AngebotText, "   815");
    EXPECT_EQ(st.DatenLU.VorschauText, "    99");
    // Three telegrams times four positions: each telegram reports the four, not only the one it
    // addresses.
    EXPECT_EQ(angezeigt.size(), 12u);
}

}  // namespace
