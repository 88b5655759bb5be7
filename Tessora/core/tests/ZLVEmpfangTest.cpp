/*
 * Checks how ZLVEmpfang turns a stream of bytes into decoded telegrams, however the stream is cut.
 * The table gives input bytes and expected fields, and three tests feed each row whole, byte by
 * byte and cut in two at each inner place. The remaining tests cover when the callback runs, the
 * reset for a new connection, and the path from a received line to the positions of an
 * Interlocking.
 */
#include "Tessora/core/Interlocking.h"
#include "Tessora/core/ZLVEmpfang.h"
#include "telegram/tests/ZlvFieldsPrint.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace tessora;
using namespace std::string_literals;

namespace {

const telegram::ZlvFields Eingabe4711{"42", "10", "  4711", "420100"};
const telegram::ZlvFields Angebot999{"42", "51", "   999", "430100"};
const std::string Zeile4711 = "ZLV:4210  4711420100";
const std::string Zeile999 = "ZLV:4251   999430100";

struct Fall {
    const char* name;
    std::string bytes;
    std::vector<telegram::ZlvFields> erwartet;
};

void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

const std::vector<Fall> Faelle = {
    {"CrLf", Zeile4711 + "\r\n", {Eingabe4711}},
    {"LineEndsOfEveryKindEndOnce",
     Zeile4711 + "\r" + Zeile999 + "\n\r\n" + Zeile4711 + "\n\n" + Zeile999 + "\r\r",
     {Eingabe4711, Angebot999, Eingabe4711, Angebot999}},
    {"NoLineEndNoTelegram", Zeile4711, {}},
    {"PrefixAndVorsatzOnly", "ZLV:42\r\n", {{"42", "  ", "      ", "      "}}},
    {"BlanksBeforeKeyTaken", "   " + Zeile4711 + "\r\n", {Eingabe4711}},
    {"OldFormatFillerNotLookedAt", Zeile4711 + "WXYZ\r\n", {Eingabe4711}},
    {"ControlBytesDropped", "ZLV:42\x00" "10\t  4711\x07" "420100\x1b\r\n"s, {Eingabe4711}},
    {"OtherLinesDropped",
     "zlv:4210  4711420100\r\nUHR:12:00:00\r\nPONG:\r\nID:DTN,Devezu-Vuvu-Ravoroz\r\nZLV\r\n" + Zeile999 + "\r\n",
     {Angebot999}},
    // Only the first 256 characters are kept, so a telegram that starts late
    // in an overlong line loses its tail; the next line is whole again.
    {"LineCutAfter256Characters",
     std::string(248, ' ') + Zeile4711 + std::string(40, 'X') + "\r\n" + Zeile999 + "\r\n",
     {{"42", "10", "      ", "      "}, Angebot999}},
};

std::vector<telegram::ZlvFields> Empfange(const std::vector<std::string>& stuecke)
{
    std::vector<telegram::ZlvFields> e;
    // One receiver takes all pieces in turn, so an unfinished line has to survive from one call to
    // the next.
    ZLVEmpfang empfang([&](const telegram::ZlvFields& f) { e.push_back(f); });
    for (const std::string& s : stuecke)
        empfang.empfange(s);
    return e;
}

class ZLVEmpfangTabelle : public testing::TestWithParam<Fall> {};

TEST_P(ZLVEmpfangTabelle, Whole)
{
    EXPECT_EQ(Empfange({GetParam().bytes}), GetParam().erwartet);
}

// Here even \r and \n of one line end arrive in separate calls and must still end the line only
// once.
TEST_P(ZLVEmpfangTabelle, ByteByByte)
{
    std::vector<std::string> stuecke;
    for (char c : GetParam().bytes)
        stuecke.emplace_back(1, c);
    EXPECT_EQ(Empfange(stuecke), GetParam().erwartet);
}

TEST_P(ZLVEmpfangTabelle, CutAnywhere)
{
    const std::string& b = GetParam().bytes;
    // Runs from 1 to size - 1, so neither piece is empty.
    for (std::size_t i = 1; i < b.size(); ++i)
        EXPECT_EQ(Empfange({b.substr(0, i), b.substr(i)}), GetParam().erwartet) << "cut at " << i;
}

INSTANTIATE_TEST_SUITE_P(Zeilen, ZLVEmpfangTabelle, testing::ValuesIn(Faelle),
                         [](const testing::TestParamInfo<Fall>& i) { return std::string(i.param.name); });

TEST(ZLVEmpfang, LineInThreePiecesIsDecodedOnceAtItsEnd)
{
    int aufrufe = 0;
    ZLVEmpfang empfang([&](const telegram::ZlvFields& f) {
        ++aufrufe;
        EXPECT_EQ(f, Eingabe4711);
    });
    empfang.empfange("ZLV:4210");
    empfang.empfange("  4711420");
    EXPECT_EQ(aufrufe, 0);
    empfang.empfange("100\r\n");
    EXPECT_EQ(aufrufe, 1);
}

TEST(ZLVEmpfang, NewConnectionForgetsUnfinishedLine)
{
    std::vector<telegram::ZlvFields> e;
    ZLVEmpfang empfang([&](const telegram::ZlvFields& f) { e.push_back(f); });
    empfang.empfange("ZLV:4210  47");
    // Without this the two pieces would form one line, "ZLV:4210  47ZLV:4251   999430100", which
    // read by field position has number "  47ZL" and address "V:4251".
    empfang.neueVerbindung();
    empfang.empfange(Zeile999 + "\r\n");
    EXPECT_EQ(e, std::vector<telegram::ZlvFields>{Angebot999});
}

TEST(ZLVEmpfang, ReceivedTelegramChangesPositionsWithoutSending)
{
    int gesendet = 0;
    Interlocking st([&](std::string_view, std::string_view, std::string_view) { ++gesendet; });
    st.DatenLU.VorschauZugNr = "   815";  // would make a local 10 send a 6
    // Built on the Interlocking itself instead of a callback, so the line runs through decoding
    // into the position and its caption.
    ZLVEmpfang empfang(st);
    empfang.empfange(Zeile4711 + "\r\n");
    EXPECT_EQ(st.DatenLU.GleisZugNr, "  4711");
    EXPECT_EQ(st.DatenLU.trackCaption, "  4711");
    EXPECT_EQ(gesendet, 0);
}

}  // namespace
