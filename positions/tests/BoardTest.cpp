// SPDX-License-Identifier: GPL-3.0-or-later
#include "positions/Board.h"
#include "positions/Fields.h"
#include "positions/Interlocking.h"
#include "telegram/ZlvLine.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace positions;

namespace {

const Origin From{"10.0.0.7", 50123, "DTN", "Devezu-Vuvu-Ravoroz"};
// Must list the same addresses as the start values in the Interlocking constructor, since
// stationAt maps them to its four members.
const std::array<std::string, 4> StationAddresses = {"420100", "420200", "430100", "430200"};

// DatenLO and DatenRO start with empty numbers and get six blanks once cleared. Both forms mean no
// train, so they are levelled before comparing.
std::string shown(const std::string& number) { return number.empty() ? "      " : number; }

// A 16-character body from its fields, as they stand (no cleaning).
std::string body(const std::string& type, const std::string& train, const std::string& address)
{
    // Pads on the right and cuts what is too long, unlike fit6, which right-aligns. "4711" becomes
    // "4711  ", another train than "  4711", so the test data spell out their leading blanks.
    auto fit = [](std::string s, std::size_t n) {
        s.resize(n, ' ');
        return s;
    };
    return "42" + fit(type, 2) + fit(train, 6) + fit(address, 6);
}

// The same telegrams into a board and into a station, which receives them
// from the bus as "ZLV:" lines.
struct Both {
    Board board;
    Interlocking station;
    std::int64_t now = 1'000;

    // Type 06 withdraws a preview only when the number matches. 999999 does not match the blank
    // previews, so the board learns the four addresses while no position's numbers change.
    Both()
    {
        // A station's positions exist from its start; the board's once named.
        for (const std::string& a : StationAddresses)
            feed(body("06", "999999", a));
    }

    // Gives one body to both sides. The station takes it as received (Lokal false), so it changes
    // its positions without sending. ASSERT_TRUE needs a function returning void, and on failure
    // it leaves only this function, not the test.
    void feed(const std::string& b)
    {
        board.apply(b, From, ++now);
        const auto f = telegram::EmpfangeZLV("ZLV:" + b);
        ASSERT_TRUE(f);
        station.Verteile(false, f->Vorsatz, f->Typ, f->ZugNr, f->Adresse);
    }

    const TQJDaten& stationAt(const std::string& a) const
    {
        if (a == "420100")
            return station.DatenLU;
        if (a == "420200")
            return station.DatenLO;
        if (a == "430100")
            return station.DatenRU;
        // Any address other than the first three lands here, so callers must pass only entries of
        // StationAddresses.
        return station.DatenRO;
    }

    // Empty when the board shows what the station shows at all four addresses.
    std::string differences() const
    {
        std::string out;
        for (const std::string& a : StationAddresses) {
            const BoardPosition* p = board.find(a);
            if (!p) {
                out += a + " missing on the board; ";
                continue;
            }
            const TQJDaten& s = stationAt(a);
            // Takes strings, so the board's Text6 fields and the station's std::string fields go
            // through the same comparison. The message shows the raw values, before shown() levels
            // empty and blank.
            auto cmp = [&](const char* what, const std::string& b, const std::string& st) {
                if (shown(b) != shown(st))
                    out += a + " " + what + " board[" + b + "] station[" + st + "]; ";
            };
            cmp("train", p->data.GleisZugNr, s.GleisZugNr);
            cmp("offer", p->data.AngebotZugNr, s.AngebotZugNr);
            cmp("preview", p->data.VorschauZugNr, s.VorschauZugNr);
            // The fill pattern is compared too, as it changes without touching the train number: "
            // 00000" entered over "  4711" sets Fuellwert to 0 and leaves the train.
            if (p->data.Fuellwert != s.Fuellwert)
                out += a + " fill " + std::to_string(p->data.Fuellwert) + " vs " + std::to_string(s.Fuellwert) + "; ";
        }
        return out;
    }
};

struct Step {
    std::string type, train, address;
};

// The expected map needs to name only the positions that matter to a case. It can hold addresses
// outside the station, which differences() does not look at.
struct DiffCase {
    const char* name;
    std::vector<Step> steps;
    // Expected board state afterwards: address -> train, offer, preview.
    std::map<std::string, std::array<std::string, 3>> expected;
};

// GoogleTest calls this to print a parameter, so a failure shows the case name instead of the
// bytes of the struct.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

// Has to stand above DiffCases, which copies it: objects at namespace scope in one source file are
// initialised in the order of their definitions.
const std::string B6 = "      ";

// Some results follow from blanks being compared like a number. After "30" with a blank address
// field, every position without a train matches the old number and takes "  5555". A blank entry
// at 420100 likewise matches the empty 420200, and clearing that position also drops its preview.
// "0     " equals a blank train too, because only its ignored first character differs.
const std::vector<DiffCase> DiffCases = {
    {"EnterTrain", {{"10", "  4711", "420100"}}, {{"420100", {"  4711", B6, B6}}}},
    {"TrainMovesFromAPositionOffTheStation",
     {{"10", " 12345", "440100"}, {"10", " 12345", "420100"}},
     {{"420100", {" 12345", B6, B6}}, {"440100", {B6, B6, B6}}}},
    {"TrainMovesOntoAPositionOffTheStation",
     {{"10", " 12345", "420100"}, {"10", " 12345", "440100"}},
     {{"420100", {B6, B6, B6}}, {"440100", {" 12345", B6, B6}}}},
    {"LeadingZeroIsTheSameTrain",
     {{"10", "012345", "430100"}, {"10", " 12345", "420100"}},
     {{"430100", {B6, B6, B6}}, {"420100", {" 12345", B6, B6}}}},
    {"FourDigitsAndALeadingZeroDiffer",
     {{"10", "  1234", "430100"}, {"10", " 01234", "420100"}},
     {{"430100", {"  1234", B6, B6}}, {"420100", {" 01234", B6, B6}}}},
    {"OfferAcceptRefuse",
     {{"51", "   815", "420200"}, {"52", "   815", "420200"}, {"51", "   999", "430200"}, {"53", "   999", "430200"}},
     {{"420200", {B6, "   815", B6}}, {"430200", {B6, B6, B6}}}},
    {"PreviewThenEnterRemovesIt",
     {{"05", "  4711", "420100"}, {"10", "  4711", "420100"}},
     {{"420100", {"  4711", B6, B6}}}},
    {"FillPatternKeepsTrain",
     {{"10", "  4711", "420100"}, {"10", " 00000", "420100"}},
     {{"420100", {"  4711", B6, B6}}}},
    {"DeleteWhereverItStands", {{"10", "  4711", "450100"}, {"21", "  4711", B6}}, {{"450100", {B6, B6, B6}}}},
    {"Renumber", {{"10", " 12345", "430100"}, {"30", "  4712", "012345"}}, {{"430100", {"  4712", B6, B6}}}},
    {"RenumberComparesCharactersTwoToSix",
     {{"10", "  1234", "430100"}, {"30", "  4712", "001234"}},
     {{"430100", {"  1234", B6, B6}}}},
    {"RenumberBlankGivesEveryEmptyPositionTheTrain",
     {{"10", "  4711", "420100"}, {"30", "  5555", B6}},
     {{"420100", {"  4711", B6, B6}}, {"420200", {"  5555", B6, B6}}, {"430100", {"  5555", B6, B6}}}},
    {"BlankEntryRemovesPreviewsOfEmptyPositions",
     {{"05", "    99", "420200"}, {"05", "    77", "440100"}, {"10", B6, "420100"}},
     {{"420200", {B6, B6, B6}}, {"440100", {B6, B6, B6}}}},
    {"TrainOnManyPositionsMovesOffAll",
     {{"30", "  5555", B6}, {"10", "  5555", "440100"}},
     {{"420100", {B6, B6, B6}}, {"430200", {B6, B6, B6}}, {"440100", {"  5555", B6, B6}}}},
    {"LeadingZeroOfABlankTrainIsCleared",
     {{"10", "0     ", "420100"}, {"05", "    12", "420200"}, {"21", B6, B6}},
     {{"420100", {B6, B6, B6}}, {"420200", {B6, B6, B6}}}},
    {"TypeTextsReadAsTheStationReadsThem",
     {{"5 ", "   123", "420100"}, {"2F", "   456", "420200"}, {"AB", "   789", "430100"}},
     {{"420100", {B6, B6, "   123"}}, {"420200", {"   456", B6, B6}}, {"430100", {B6, B6, B6}}}},
};

class BoardDiff : public testing::TestWithParam<DiffCase> {};

// Compares after every step, so a failure names the telegram that caused it. The table is checked
// at the end, as agreement alone would not show an error that board and station have in common.
TEST_P(BoardDiff, BoardShowsWhatAStationShows)
{
    Both both;
    for (const Step& s : GetParam().steps) {
        both.feed(body(s.type, s.train, s.address));
        ASSERT_EQ(both.differences(), "") << "after " << s.type << "|" << s.train << "|" << s.address;
    }
    for (const auto& [address, want] : GetParam().expected) {
        const BoardPosition* p = both.board.find(address);
        ASSERT_NE(p, nullptr) << address;
        EXPECT_EQ(shown(p->data.GleisZugNr), want[0]) << address;
        EXPECT_EQ(shown(p->data.AngebotZugNr), want[1]) << address;
        EXPECT_EQ(shown(p->data.VorschauZugNr), want[2]) << address;
    }
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BoardDiff, testing::ValuesIn(DiffCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random telegrams from small pools, so that numbers meet and positions react.
class RandomStream {
public:
    // A seed repeats its stream only with the same standard library: the numbers of std::mt19937
    // are standardised, but how uniform_int_distribution maps them to a range is not.
    explicit RandomStream(unsigned seed)
        : rng_(seed)
    {
    }

    std::string next()
    {
        const std::string type = pick(Types);
        std::string address = pick(Addresses);
        // Type 30 carries the old train number in the address field, and 21 ignores that field.
        // For the other types about one telegram in twenty gets a train number there, as a
        // malformed address.
        if (type == "30" || type == "21" || chance(5))
            address = pick(Trains);
        return body(type, pick(Trains), address);
    }

private:
    template <std::size_t N>
    const std::string& pick(const std::array<std::string, N>& a)
    {
        return a[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng_)];
    }
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }

    // Repeated entries set the weights: "10" comes up in 3 of 22 draws. " 5" and "3 " read as 5
    // and 3, "2F" as 2, while "00", "AB" and "91" reach no rule.
    static inline const std::array<std::string, 22> Types = {"10", "10", "10", "02", "3 ", "04", "05", " 5",
                                                             "06", "06", "20", "21", "30", "30", "51", "51",
                                                             "52", "53", "00", "2F", "AB", "91"};
    // "4201" goes out as "4201  " because body() pads on the right, so it is an address of its
    // own.
    static inline const std::array<std::string, 10> Addresses = {"420100", "420200", "430100", "430200", "440100",
                                                                 "440200", "4201",   "450100", "      ", "000000"};
    // Near misses on purpose: numbers equal but for the first character, both forms of each fill
    // pattern, "12a", whose letter is cleaned to a blank, and a train number that looks like an
    // address.
    static inline const std::array<std::string, 18> Trains = {
        "  4711", "  4712", " 12345", "012345", "  1234", " 01234", "   815", "      ", "0     ",
        " 00000", "000000", " 0F0F0", "0F0F0F", " FFFFF", "FFFFFF", "12a",    "4711  ", "420100"};
    std::mt19937 rng_;
};

TEST(BoardTest, RandomStreamsGiveWhatAStationShowsAfterEveryTelegram)
{
    for (unsigned seed : {1u, 2u, 3u, 42u, 4711u}) {
        Both both;
        RandomStream stream(seed);
        for (int i = 0; i < 20'000; ++i) {
            const std::string b = stream.next();
            both.feed(b);
            const std::string d = both.differences();
            ASSERT_EQ(d, "") << "seed " << seed << " telegram " << i << " [" << b << "]";
        }
        // The constructor of Both already names four positions. More than four shows that the
        // stream also reached addresses outside the station.
        EXPECT_GT(both.board.size(), 4u);
    }
}

TEST(BoardTest, LastChangeNamesTypeTimeAndSender)
{
    Board board;
    const auto& changed = board.apply("4210  4711420100", From, 5'000);
    ASSERT_EQ(changed.size(), 1u);
    const BoardPosition& p = board.at(changed[0]);
    EXPECT_EQ(p.address(), "420100");
    EXPECT_EQ(p.changedMs, 5'000);
    EXPECT_EQ(p.type, 10);
    EXPECT_EQ(p.by, From);
    EXPECT_FALSE(p.stale);

    // Nothing changes: the last change stays.
    const Origin other{"10.0.0.8", 1, "X", "Y"};
    // The preview at 420100 is blank, so withdrawing 9999 finds no match. The returned list is
    // empty and the time stays at 5'000.
    EXPECT_TRUE(board.apply("4206  9999420100", other, 6'000).empty());
    EXPECT_EQ(board.find("420100")->changedMs, 5'000);
}

TEST(BoardTest, OldFormatBodyWithFillerCountsAlike)
{
    Board board;
    board.apply("4210  4711420100    ", From, 1);
    ASSERT_NE(board.find("420100"), nullptr);
    EXPECT_EQ(board.find("420100")->data.GleisZugNr, "  4711");
    EXPECT_EQ(board.size(), 1u);
}

TEST(BoardTest, TrainAndRenumberTelegramsNameNoPosition)
{
    // The address field of 21 is blank and that of 30 holds a train number, so neither may create
    // a position. Codes 00 and 91 have no rule and create none either, although they carry a
    // proper address.
    Board board;
    board.apply("4221  4711      ", From, 1);
    board.apply("4230  4712004711", From, 2);
    board.apply("4200  4711420100", From, 3);
    board.apply("4291  4711420100", From, 4);
    EXPECT_EQ(board.size(), 0u);
}

TEST(BoardTest, RestoredPositionIsStaleUntilTouched)
{
    Board board;
    BoardPosition p;
    p.data.GleisAdresse = "420100";
    p.data.GleisZugNr = "4711";
    p.changedMs = 77;
    p.type = 10;
    p.by = From;
    ASSERT_TRUE(board.restore(p));
    const BoardPosition* r = board.find("420100");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->stale);
    // The number was restored as "4711" and comes back right-aligned, the form in which telegrams
    // store it.
    EXPECT_EQ(r->data.GleisZugNr, "  4711");
    EXPECT_EQ(r->changedMs, 77);

    // The restored train is found by number like any other.
    EXPECT_EQ(board.showing("4711").size(), 1u);

    // A telegram addressed to it that changes nothing still touches it.
    const auto& changed = board.apply("4206  9999420100", From, 100);
    // Reported although its numbers are the same, because the stale mark goes away. The time of
    // the last change remains 77.
    EXPECT_EQ(changed.size(), 1u);
    EXPECT_FALSE(r->stale);
    EXPECT_EQ(r->changedMs, 77);

    // Moving the restored train elsewhere clears it.
    board.apply("4210  4711430100", From, 200);
    EXPECT_EQ(board.find("420100")->data.GleisZugNr, "      ");
}

TEST(BoardTest, FullBoardRefusesNewAddressesAndKeepsTheKnownOnes)
{
    // Room for two positions. The third address is refused, yet its telegram still has to run on
    // the known positions, or 4711 would go on standing at 420100.
    Board board(2);
    board.apply("4210  4711420100", From, 1);
    board.apply("4210  4712420200", From, 2);
    board.apply("4210  4711430100", From, 3);  // third address: refused, the train still leaves 420100
    EXPECT_EQ(board.size(), 2u);
    EXPECT_EQ(board.refused(), 1u);
    EXPECT_EQ(board.find("420100")->data.GleisZugNr, "      ");
}

// The work per telegram does not grow with the board: with 50,000 positions
// named, a stream of moves, offers, previews and blank entries runs the rules
// on a few positions each.
TEST(BoardTest, WorkPerTelegramDoesNotGrowWithTheBoard)
{
    Board board;
    const int positions = 50'000;
    // Gives six digits for every index, from 100000 to 149999, so the bodies built below keep
    // their 16 characters.
    auto address = [](int i) {
        std::string a = std::to_string(100000 + i);
        return a;
    };
    for (int i = 0; i < positions; ++i)
        board.apply("4206 99999" + address(i), From, 1);
    // Occupies every tenth position and leaves 45,000 blank. That makes blank entries the hard
    // case: by the rules they match every empty position.
    for (int i = 0; i < positions; i += 10)
        board.apply("4210 " + std::to_string(10000 + i) + address(i), From, 2);
    ASSERT_EQ(board.size(), static_cast<std::size_t>(positions));

    // Taken after the set-up, so that naming and filling the positions does not count.
    const std::uint64_t before = board.examined();
    const int telegrams = 20'000;
    std::mt19937 rng(7);
    for (int n = 0; n < telegrams; ++n) {
        const int i = std::uniform_int_distribution<int>(0, positions - 1)(rng);
        // Five digits, 10000 to 59999; the blank before it in each literal makes up the sixth
        // character.
        const std::string train = std::to_string(10000 + std::uniform_int_distribution<int>(0, positions - 1)(rng));
        switch (n % 5) {
        case 0:
            board.apply("4210 " + train + address(i), From, 3);  // a move: the old position is found by number
            break;
        case 1:
            board.apply("4251 " + train + address(i), From, 3);
            break;
        case 2:
            board.apply("4205 " + train + address(i), From, 3);
            break;
        case 3:
            board.apply("4210      " + address(i), From, 3);  // blank entry: only positions it changes
            break;
        default:
            board.apply("4221 " + train + "      ", From, 3);
            break;
        }
    }
    // A count of examined positions, not a time, so the result does not depend on the machine. The
    // limit allows fewer than 80,000 for the whole stream, where a full scan would take 50,000 for
    // each telegram.
    const double perTelegram = static_cast<double>(board.examined() - before) / telegrams;
    EXPECT_LT(perTelegram, 4.0);
}

}  // namespace

// The board's key index against a standard map: random inserts and erases
// over a few keys that collide often, past several growths.
TEST(KeyIndexTest, FindsWhatAMapFindsAfterRandomInsertsAndErases)
{
    positions::KeyIndex index;
    std::unordered_map<std::uint64_t, std::uint32_t> reference;
    std::uint64_t seed = 7;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^64 by definition. The low bits of such a generator
        // repeat after short periods, so only the upper 31 are used.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (std::uint32_t step = 0; step < 200'000; ++step) {
        // Evaluated from left to right: a number below 3'000, then shifted up by 32 bits. An index
        // that looked only at the low bits would put all these keys in one place.
        const std::uint64_t key = next() % 3'000 * 0x100000000ull;  // low bits all zero
        // A key that is present is erased about half the time and otherwise left alone. In this
        // loop insert therefore never meets a known key and erase never an unknown one.
        if (reference.count(key) && next() % 2 == 0) {
            index.erase(key);
            reference.erase(key);
        } else if (!reference.count(key)) {
            // The step serves as the value, so a key inserted again after an erase gets a new one
            // and a leftover entry would be noticed.
            index.insert(key, step);
            reference[key] = step;
        }
        if (step % 1'000 == 0)
            for (std::uint64_t k = 0; k < 3'000; ++k) {
                // All 3'000 possible keys are looked up, so erased and not yet inserted ones must
                // give None.
                const auto it = reference.find(k * 0x100000000ull);
                ASSERT_EQ(index.find(k * 0x100000000ull),
                          it == reference.end() ? positions::KeyIndex::None : it->second)
                    << "key " << k << " at step " << step;
            }
    }
    EXPECT_EQ(index.size(), reference.size());
    // Not a multiple of 2^32, so it cannot have been inserted; erasing it must leave the size as
    // it is.
    index.erase(12345);  // not there
    EXPECT_EQ(index.size(), reference.size());
}
