// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tessora/core/ZlvReceiver.h"
#include "Tessora/core/Interlocking.h"
#include "telegram/tests/ZlvFieldsPrint.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace tessora;
using namespace std::string_literals;

namespace {

// Feeds ZlvReceiver raw bytes and checks which telegrams come out. Cases pairs input with the
// expected fields, and the table tests run it whole, byte by byte and cut in two, so the result
// must not depend on how the stream was split. The single tests cover when the callback runs, what
// newConnection discards, and that a received telegram updates an Interlocking without making it
// send.
const telegram::ZlvFields Enter4711{"42", "10", "  4711", "420100"};
const telegram::ZlvFields Offer999{"42", "51", "   999", "430100"};
// After the prefix "ZLV:" the widths are 2, 2, 6 and 6, 20 characters in all; the number is padded
// with blanks on the left.
const std::string Line4711 = "ZLV:4210  4711420100";
const std::string Line999 = "ZLV:4251   999430100";

struct Case {
    const char* name;
    std::string bytes;
    std::vector<telegram::ZlvFields> expected;
};

void PrintTo(const Case& f, std::ostream* os) { *os << f.name; }

// In LineCutAfter256Characters 248 blanks and the 8 characters "ZLV:4210" fill the 256, so the
// last two fields come out blank. ControlBytesDropped splits its literal because digits right
// after \x00 or \x07 would be read as part of the escape, and the s suffix keeps the zero byte.
const std::vector<Case> Cases = {
    {"CrLf", Line4711 + "\r\n", {Enter4711}},
    {"LineEndsOfEveryKindEndOnce",
     Line4711 + "\r" + Line999 + "\n\r\n" + Line4711 + "\n\n" + Line999 + "\r\r",
     {Enter4711, Offer999, Enter4711, Offer999}},
    {"NoLineEndNoTelegram", Line4711, {}},
    {"PrefixAndVorsatzOnly", "ZLV:42\r\n", {{"42", "  ", "      ", "      "}}},
    {"BlanksBeforeKeyTaken", "   " + Line4711 + "\r\n", {Enter4711}},
    {"OldFormatFillerNotLookedAt", Line4711 + "WXYZ\r\n", {Enter4711}},
    {"ControlBytesDropped",
     "ZLV:42\x00"
     "10\t  4711\x07"
     "420100\x1b\r\n"s,
     {Enter4711}},
    {"OtherLinesDropped",
     "zlv:4210  4711420100\r\nUHR:12:00:00\r\nPONG:\r\nID:DTN,Devezu-Vuvu-Ravoroz\r\nZLV\r\n" + Line999 + "\r\n",
     {Offer999}},
    // Only the first 256 characters are kept, so a telegram that starts late
    // in an overlong line loses its tail; the next line is whole again.
    {"LineCutAfter256Characters",
     std::string(248, ' ') + Line4711 + std::string(40, 'X') + "\r\n" + Line999 + "\r\n",
     {{"42", "10", "      ", "      "}, Offer999}},
};

std::vector<telegram::ZlvFields> receiveAll(const std::vector<std::string>& pieces)
{
    std::vector<telegram::ZlvFields> e;
    // A new receiver per call, so no unfinished line carries over from one split to the next.
    ZlvReceiver receiver([&](const telegram::ZlvFields& f) { e.push_back(f); });
    for (const std::string& s : pieces)
        receiver.receive(s);
    return e;
}

class ZlvReceiverTableTest : public testing::TestWithParam<Case> {};

TEST_P(ZlvReceiverTableTest, Whole) { EXPECT_EQ(receiveAll({GetParam().bytes}), GetParam().expected); }

TEST_P(ZlvReceiverTableTest, ByteByByte)
{
    std::vector<std::string> pieces;
    for (char c : GetParam().bytes)
        pieces.emplace_back(1, c);
    EXPECT_EQ(receiveAll(pieces), GetParam().expected);
}

TEST_P(ZlvReceiverTableTest, CutAnywhere)
{
    const std::string& b = GetParam().bytes;
    // Both pieces hold at least one byte; the 22 bytes of CrLf give 21 cuts, one of them between
    // \r and \n.
    for (std::size_t i = 1; i < b.size(); ++i)
        EXPECT_EQ(receiveAll({b.substr(0, i), b.substr(i)}), GetParam().expected) << "cut at " << i;
}

INSTANTIATE_TEST_SUITE_P(Lines, ZlvReceiverTableTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(ZlvReceiverTest, LineInThreePiecesIsDecodedOnceAtItsEnd)
{
    int calls = 0;
    ZlvReceiver receiver([&](const telegram::ZlvFields& f) {
        ++calls;
        EXPECT_EQ(f, Enter4711);
    });
    receiver.receive("ZLV:4210");
    receiver.receive("  4711420");
    EXPECT_EQ(calls, 0);
    receiver.receive("100\r\n");
    EXPECT_EQ(calls, 1);
}

TEST(ZlvReceiverTest, NewConnectionForgetsUnfinishedLine)
{
    std::vector<telegram::ZlvFields> e;
    ZlvReceiver receiver([&](const telegram::ZlvFields& f) { e.push_back(f); });
    receiver.receive("ZLV:4210  47");
    receiver.newConnection();
    // Were the old start kept, the joined line would decode with "  47ZL" as its number and
    // "V:4251" as its address.
    receiver.receive(Line999 + "\r\n");
    EXPECT_EQ(e, std::vector<telegram::ZlvFields>{Offer999});
}

TEST(ZlvReceiverTest, ReceivedTelegramChangesPositionsWithoutSending)
{
    int sent = 0;
    Interlocking st([&](std::string_view, std::string_view, std::string_view) { ++sent; });
    st.DatenLU.VorschauZugNr = "   815";  // would make a local 10 send a 6
    ZlvReceiver receiver(st);
    receiver.receive(Line4711 + "\r\n");
    EXPECT_EQ(st.DatenLU.GleisZugNr, "  4711");
    EXPECT_EQ(st.DatenLU.trackCaption, "  4711");
    EXPECT_EQ(sent, 0);
}

}  // namespace
