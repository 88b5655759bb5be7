// SPDX-License-Identifier: GPL-3.0-or-later
#include "positions/Interlocking.h"
#include "positions/Fields.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace positions;

namespace {

// A position as the tests describe it; unset train numbers are blank.
struct Position {
    std::string track = {};
    std::string offer = {};
    std::string preview = {};
    bool ownOffer = false;
    int fill = -1;
};

// The records start with empty numbers at 420200 and 430200 and six blanks at
// the others; both mean a blank number, so an empty one is shown as six
// blanks. Every other value is compared as it is stored.
std::string shown(const std::string& number) { return number.empty() ? "      " : number; }

std::string describe(const std::string& track, const std::string& offer, const std::string& preview, bool ownOffer,
                     int fill)
{
    return "track[" + shown(track) + "] offer[" + shown(offer) + (ownOffer ? " own" : "") + "] preview["
           + shown(preview) + "] fill " + std::to_string(fill);
}
std::string describe(const Position& p) { return describe(p.track, p.offer, p.preview, p.ownOffer, p.fill); }
std::string describe(const TQJDaten& d)
{
    return describe(d.GleisZugNr, d.AngebotZugNr, d.VorschauZugNr, d.AngebotLokal, d.Fuellwert);
}

// A sent telegram's 16-character body, given field by field so the widths show.
std::string T(const std::string& type, const std::string& train, const std::string& address)
{
    EXPECT_EQ(type.size() + train.size() + address.size(), 14u) << "malformed expectation";
    return "42" + type + train + address;
}

const std::string Blank = "      ";

// Records of one Interlocking by address, and the bodies it sent.
struct Station {
    std::vector<std::string> sent;
    Interlocking lock{[this](std::string_view type, std::string_view train, std::string_view address) {
        const std::string line = telegram::zlvLine(type, train, address);
        sent.push_back(line.substr(4, 16));
    }};

    std::map<std::string, TQJDaten*> records()
    {
        return {
            {"420100", &lock.DatenLU}, {"420200", &lock.DatenLO}, {"430100", &lock.DatenRU}, {"430200", &lock.DatenRO}};
    }

    void set(const std::map<std::string, Position>& positions)
    {
        for (const auto& [address, p] : positions) {
            TQJDaten& d = *records().at(address);
            if (!p.track.empty())
                d.GleisZugNr = p.track;
            if (!p.offer.empty())
                d.AngebotZugNr = p.offer;
            if (!p.preview.empty())
                d.VorschauZugNr = p.preview;
            d.AngebotLokal = p.ownOffer;
            d.Fuellwert = p.fill;
        }
    }
};

struct Case {
    const char* name;
    std::map<std::string, Position> before;  // positions not named start blank
    bool local;
    std::string type, train, address;
    std::map<std::string, Position> after;  // positions not named keep their state
    std::vector<std::string> sent;
    // The same telegram from the bus changes the same and sends nothing.
    bool alsoReceived = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case> Cases = {
    // Types 2, 3, 4 and 10: entering a train on a position.
    {"EnterTrain",
     {},
     true,
     "10",
     "12345",
     "420100",
     {{"420100", {.track = " 12345"}}},
     {T("10", " 12345", "420100")},
     true},
    {"Type02SendsItsOwnCode",
     {},
     true,
     "02",
     "12345",
     "420200",
     {{"420200", {.track = " 12345"}}},
     {T("02", " 12345", "420200")},
     true},
    {"Type3OneDigit",
     {},
     true,
     "3",
     "12345",
     "430100",
     {{"430100", {.track = " 12345"}}},
     {T("03", " 12345", "430100")},
     true},
    {"Type04",
     {},
     true,
     "04",
     "12345",
     "430200",
     {{"430200", {.track = " 12345"}}},
     {T("04", " 12345", "430200")},
     true},
    {"Type2FActsAs2",
     {},
     true,
     "2F",
     "4711",
     "420100",
     {{"420100", {.track = "  4711"}}},
     {T("02", "  4711", "420100")},
     true},
    {"EnterRemovesStandingPreviewFirst",
     {{"420100", {.track = "  4711", .preview = "   815"}}},
     true,
     "10",
     "4712",
     "420100",
     {{"420100", {.track = "  4712"}}},
     {T("06", "   815", "420100"), T("10", "  4712", "420100")},
     true},
    {"FillPatternKeepsTrainAndRemovesPreview",
     {{"420100", {.track = "  4711", .preview = "   815"}}},
     true,
     "10",
     " 00000",
     "420100",
     {{"420100", {.track = "  4711", .fill = 0}}},
     {T("06", "   815", "420100"), T("10", " 00000", "420100")},
     true},
    {"TrainMovesAndOtherPositionIsCleared",
     {{"420100", {.preview = "   555"}}, {"430100", {.track = " 12345", .preview = "   777", .fill = 2}}},
     true,
     "10",
     "12345",
     "420100",
     {{"420100", {.track = " 12345"}}, {"430100", {.fill = 2}}},
     {T("06", "   555", "420100"), T("10", " 12345", "420100"), T("06", "   777", "430100"),
      T("10", " FFFFF", "430100")},
     true},
    {"TrainMovesFromPositionWithoutPreviewOrPattern",
     {{"430100", {.track = "012345"}}},
     true,
     "10",
     "12345",
     "420100",
     {{"420100", {.track = " 12345"}}, {"430100", {}}},
     {T("10", " 12345", "420100")},
     true},
    {"BlankEntryClearsEveryBlankPosition",
     {{"420200", {.preview = "    99"}}, {"430100", {.fill = 0}}},
     true,
     "10",
     "      ",
     "420100",
     {{"420200", {}}},
     {T("10", Blank, "420100"), T("06", "    99", "420200"), T("10", " 00000", "430100")},
     true},
    {"EnterClearsOfferOfSameSixCharacters",
     {{"420100", {.offer = " 12345", .ownOffer = true}}},
     true,
     "10",
     "12345",
     "420100",
     {{"420100", {.track = " 12345"}}},
     {T("10", " 12345", "420100")},
     true},
    {"EnterKeepsOfferEqualOnlyFromSecondCharacter",
     {{"420100", {.offer = "012345", .ownOffer = true}}},
     true,
     "10",
     "12345",
     "420100",
     {{"420100", {.track = " 12345", .offer = "012345", .ownOffer = true}}},
     {T("10", " 12345", "420100")},
     true},
    {"RemovedPreviewAlsoRemovesOfferBlankFromSecondCharacter",
     {{"420100", {.offer = "A     ", .preview = "   777"}}},
     false,
     "10",
     "4711",
     "420100",
     {{"420100", {.track = "  4711"}}},
     {}},
    {"OfferBlankFromSecondCharacterStaysWithoutPreview",
     {{"420100", {.offer = "A     "}}},
     false,
     "10",
     "4711",
     "420100",
     {{"420100", {.track = "  4711", .offer = "A     "}}},
     {}},
    {"AddressOfNoPosition", {{"430200", {.fill = 2}}}, true, "10", "4711", "999999", {}, {}, true},

    // Type 5 and 6: preview.
    {"Preview",
     {},
     true,
     "05",
     "815",
     "420100",
     {{"420100", {.preview = "   815"}}},
     {T("05", "   815", "420100")},
     true},
    {"PreviewTypeWithBlankBehindClearsOfferOfSameTrain",
     {{"420100", {.offer = "012345", .ownOffer = true}}},
     true,
     "5 ",
     " 12345",
     "420100",
     {{"420100", {.preview = " 12345"}}},
     {T("05", " 12345", "420100")},
     true},
    {"DeletePreviewSendsStoredNumber",
     {{"420100", {.preview = "012345"}}},
     true,
     "06",
     " 12345",
     "420100",
     {{"420100", {}}},
     {T("06", "012345", "420100")},
     true},
    {"DeletePreviewOtherNumber", {{"420100", {.preview = "   815"}}}, true, "06", "816", "420100", {}, {}, true},
    {"DeletePreviewBlankStillSends", {}, true, "06", "", "420200", {}, {T("06", Blank, "420200")}, true},

    // Type 20: forget the fill pattern.
    {"Type20ReceivedForShownTrain",
     {{"420100", {.track = "  4711", .fill = 1}}},
     false,
     "20",
     "4711",
     "420100",
     {{"420100", {.track = "  4711"}}},
     {}},
    {"Type20LocalWithAnyNumberSendsPattern",
     {{"420100", {.track = "  4711", .fill = 1}}},
     true,
     "20",
     "9999",
     "420100",
     {{"420100", {.track = "  4711"}}},
     {T("20", " 0F0F0", "420100")}},
    {"Type20ReceivedForOtherTrain",
     {{"420100", {.track = "  4711", .fill = 1}}},
     false,
     "20",
     "9999",
     "420100",
     {},
     {}},
    {"Type20LocalWithoutPattern", {{"420100", {.track = "  4711"}}}, true, "20", "4711", "420100", {}, {}},

    // Type 21: delete a train wherever it stands.
    {"DeleteTrainIgnoresAddress",
     {{"420100", {.track = "  4711", .preview = "   815", .fill = 0}}},
     true,
     "21",
     "4711",
     "430200",
     {{"420100", {.fill = 0}}},
     {T("21", "  4711", Blank), T("06", "   815", "420100"), T("10", " 00000", "420100")},
     true},
    {"DeleteBlankNumberHitsEveryBlankPosition",
     {{"420100", {.track = "  4711"}}, {"420200", {.preview = "    99"}}, {"430200", {.fill = 2}}},
     true,
     "21",
     "",
     Blank,
     {{"420200", {}}},
     {T("21", Blank, Blank), T("06", "    99", "420200"), T("21", Blank, Blank), T("21", Blank, Blank),
      T("10", " FFFFF", "430200")},
     true},

    // Type 30: renumbering; the address field holds the old number.
    {"Type30Renumbers",
     {{"430100", {.track = " 12345"}}},
     true,
     "30",
     "54321",
     "012345",
     {{"430100", {.track = " 54321"}}},
     {T("30", " 54321", "012345")},
     true},
    {"Type30FirstCharacterOfOldNumberCounts", {{"430200", {.track = "  1234"}}}, false, "30", "9999", "001234", {}, {}},
    {"Type30ClearsPositionShowingNewNumber",
     {{"420100", {.track = " 54321", .fill = 1}}, {"430100", {.track = " 12345"}}},
     true,
     "30",
     "54321",
     "012345",
     {{"420100", {.fill = 1}}, {"430100", {.track = " 54321"}}},
     {T("10", " 0F0F0", "420100"), T("30", " 54321", "012345")},
     true},

    // Types 51, 52, 53: offers.
    {"Offer",
     {},
     true,
     "51",
     "4711",
     "420100",
     {{"420100", {.offer = "  4711", .ownOffer = true}}},
     {T("51", "  4711", "420100")}},
    {"OfferReceived", {}, false, "51", "4711", "420100", {{"420100", {.offer = "  4711"}}}, {}},
    {"AcceptBusOfferWithAnyNumber",
     {{"420100", {.offer = "  4711"}}},
     true,
     "52",
     "999",
     "420100",
     {{"420100", {.offer = "   999"}}},
     {T("52", "   999", "420100")}},
    {"AcceptWithoutOfferDespiteStaleFlag",
     {{"420100", {.ownOffer = true}}},
     true,
     "52",
     "999",
     "420100",
     {{"420100", {.offer = "   999"}}},
     {T("52", "   999", "420100")}},
    {"AcceptOwnOfferOnlyWithOfferedNumber",
     {{"420100", {.offer = "  4711", .ownOffer = true}}},
     true,
     "52",
     "999",
     "420100",
     {},
     {}},
    {"AcceptOwnOfferWithOfferedNumberTakesAcceptedForm",
     {{"420100", {.offer = " 12345", .ownOffer = true}}},
     true,
     "52",
     "012345",
     "420100",
     {{"420100", {.offer = "012345", .ownOffer = true}}},
     {T("52", "012345", "420100")},
     true},
    {"AcceptReceivedWithOtherNumber", {{"420100", {.offer = "  4711"}}}, false, "52", "999", "420100", {}, {}},
    {"RefuseBlankOfferStillSends", {}, true, "53", "", "420100", {}, {T("53", Blank, "420100")}},
    {"RefuseLocalWithAnyNumber",
     {{"420100", {.offer = "  4711", .ownOffer = true}}},
     true,
     "53",
     "999",
     "420100",
     {{"420100", {}}},
     {T("53", "   999", "420100")}},
    {"RefuseReceivedWithOfferedNumber",
     {{"420100", {.offer = "  4711", .ownOffer = true}}},
     false,
     "53",
     "4711",
     "420100",
     {{"420100", {}}},
     {}},
    {"RefuseReceivedWithOtherNumber", {{"420100", {.offer = "  4711"}}}, false, "53", "999", "420100", {}, {}},

    // Codes outside the table act on nothing, even where everything matches.
    {"TypeAB", {{"420100", {.track = "  4711", .fill = 1}}}, true, "AB", "4711", "420100", {}, {}},
    {"TypeBlank", {{"420100", {.track = "  4711", .fill = 1}}}, true, "  ", "4711", "420100", {}, {}},
    {"Type99", {{"420100", {.track = "  4711", .fill = 1}}}, true, "99", "4711", "420100", {}, {}},
};

class InterlockingTableTest : public testing::TestWithParam<Case> {
protected:
    static void check(const Case& c, bool local)
    {
        Station s;
        s.set(c.before);
        s.lock.Verteile(local, "42", c.type, c.train, c.address);

        for (const auto& [address, rec] : s.records()) {
            Position expected;
            if (auto it = c.after.find(address); it != c.after.end())
                expected = it->second;
            else if (auto jt = c.before.find(address); jt != c.before.end())
                expected = jt->second;
            EXPECT_EQ(describe(*rec), describe(expected)) << "position " << address;
        }
        if (local == c.local)
            EXPECT_EQ(s.sent, c.sent);
        else
            EXPECT_EQ(s.sent, std::vector<std::string>{}) << "a received telegram sent something";
    }
};

TEST_P(InterlockingTableTest, ChangesPositionsAndSends) { check(GetParam(), GetParam().local); }

// The local rows whose outcome does not depend on who sent the telegram, run
// again as received telegrams.
class InterlockingReceivedTest : public InterlockingTableTest {};

TEST_P(InterlockingReceivedTest, ChangesAlikeAndSendsNothing) { check(GetParam(), false); }

std::vector<Case> alsoReceived()
{
    std::vector<Case> r;
    for (const Case& c : Cases)
        if (c.alsoReceived)
            r.push_back(c);
    return r;
}

std::string name(const testing::TestParamInfo<Case>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Types, InterlockingTableTest, testing::ValuesIn(Cases), name);
INSTANTIATE_TEST_SUITE_P(Types, InterlockingReceivedTest, testing::ValuesIn(alsoReceived()), name);

TEST(InterlockingTest, FillPatternsOnlyInTheirExactForms)
{
    struct Pattern {
        std::string train;
        int fillBefore;
        std::string track;  // what the position shows afterwards
        int fill;
    };
    const std::vector<Pattern> cases = {
        {" 00000", -1, "  4711", 0},
        {"00000", 2, "  4711", 0},
        {"000000", 2, "  4711", 0},
        {" 0F0F0", -1, "  4711", 1},
        {"0F0F0", 2, "  4711", 1},
        {"0F0F0F", 2, "  4711", 1},
        {" FFFFF", -1, "  4711", 2},
        {"FFFFF", 0, "  4711", 2},
        {"FFFFFF", 0, "  4711", 2},
        // Anything else is a train number and leaves the pattern as it was.
        {"0f0f0", 2, " 0 0 0", 2},
        {"0000", 2, "  0000", 2},
        {"F0F0F0", 1, "F0F0F0", 1},
        {"1FFFFF", 1, "1FFFFF", 1},
    };
    for (const Pattern& p : cases) {
        Station s;
        s.set({{"420100", {.track = "  4711", .fill = p.fillBefore}}});
        s.lock.Verteile(false, "42", "10", p.train, "420100");
        EXPECT_EQ(describe(s.lock.DatenLU), describe(Position{.track = p.track, .fill = p.fill}))
            << "'" << p.train << "'";
    }
}

// The Löschen buttons pass a position's own field; clearing that position
// must not change the number the later positions are tested against.
TEST(InterlockingTest, FieldsOfAPositionAsArgumentsStayAsPassed)
{
    Station s;
    s.set({{"420100", {.track = "  4711"}}, {"430100", {.track = "  4711"}}});
    s.lock.Verteile(true, "42", "21", s.lock.DatenLU.GleisZugNr, s.lock.DatenLU.GleisAdresse);

    EXPECT_EQ(s.lock.DatenLU.GleisZugNr, "      ");
    EXPECT_EQ(s.lock.DatenRU.GleisZugNr, "      ");
    EXPECT_EQ(s.sent, (std::vector<std::string>{T("21", "  4711", Blank), T("21", "  4711", Blank)}));
}

TEST(InterlockingTest, CaptionsFollowEveryTelegramInPositionOrder)
{
    std::vector<std::string> shownCaptions;
    Interlocking lock({}, [&](const TQJDaten& d) { shownCaptions.push_back(d.GleisAdresse + ":" + d.trackCaption); });
    for (const TQJDaten* d : {&lock.DatenLU, &lock.DatenLO, &lock.DatenRU, &lock.DatenRO})
        EXPECT_EQ(d->trackCaption + d->offerCaption + d->previewCaption, std::string(18, ' ')) << d->GleisAdresse;

    // A code that changes nothing still refreshes: 420200 now shows its empty number.
    lock.Verteile(false, "42", "AB", "", "");
    EXPECT_EQ(shownCaptions, (std::vector<std::string>{"420100:      ", "420200:", "430100:      ", "430200:"}));

    shownCaptions.clear();
    lock.Verteile(false, "42", "10", "4711", "420100");
    lock.Verteile(false, "42", "51", "815", "420100");
    lock.Verteile(false, "42", "05", "99", "420100");
    EXPECT_EQ(lock.DatenLU.trackCaption, "  4711");
    EXPECT_EQ(lock.DatenLU.offerCaption, "   815");
    EXPECT_EQ(lock.DatenLU.previewCaption, "    99");
    EXPECT_EQ(shownCaptions.size(), 12u);
}

}  // namespace
