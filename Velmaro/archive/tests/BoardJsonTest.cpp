// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/BoardJson.h"

#include <gtest/gtest.h>

using namespace velmaro;

namespace {

TEST(BoardJsonTest, NetworkTextGoesInAsText)
{
    std::string out;
    // 27 bytes, the last two being 0x80 and 0x01. In code page 1252 0x80 is the euro sign, which
    // becomes three bytes of UTF-8; 0x01 has to be escaped in JSON. The angle brackets are escaped
    // as well, though JSON does not ask for it, so the text cannot open a tag if it ends up in
    // HTML.
    appendCp1252Json(out, std::string("<img src=x onerror=\"a\\b\">\x80\x01", 27));
    EXPECT_EQ(out, "\"\\u003cimg src=x onerror=\\\"a\\\\b\\\"\\u003e\xE2\x82\xAC\\u0001\"");
}

TEST(BoardJsonTest, BoardAndHistoryFields)
{
    BoardService s;
    LoggedTelegram t;
    t.timeMs = 1'700'000'000'123;
    t.key = "10.0.0.1:1000";
    t.peerAddr = "10.0.0.1";
    t.peerPort = 1000;
    t.shortName = "DTN";
    // 0xE9 is an e with an acute accent in code page 1252; the JSON below must have it as the
    // UTF-8 bytes C3 A9.
    t.longName = "D\xe9vezu";
    t.newFormat = true;
    t.raw = "ZLV:4210  4711420100";
    t.zlvBody = "4210  4711420100";
    const auto& changed = s.telegram(t);
    EXPECT_EQ(boardChangesJson(s, changed),
              "{\"type\":\"board\",\"changes\":[{\"address\":\"420100\",\"train\":\"  4711\",\"offer\":\"      \","
              "\"preview\":\"      \",\"fill\":-1,\"changed\":1700000000123,\"type\":10,\"by\":{\"address\":"
              "\"10.0.0.1\",\"port\":1000,\"short_name\":\"DTN\",\"long_name\":\"D\xc3\xa9vezu\"},\"stale\":false}]}");
    // 33 characters reach just past the first address.
    EXPECT_EQ(boardJson(s).substr(0, 33), "{\"positions\":[{\"address\":\"420100\"");
    EXPECT_EQ(historyJson(s.trainHistory("4711", {})),
              "{\"telegrams\":[{\"time\":1700000000123,\"sender\":\"10.0.0.1:1000\",\"short_name\":\"DTN\","
              "\"long_name\":\"D\xc3\xa9vezu\",\"format\":\"new\",\"raw\":\"ZLV:4210  4711420100\",\"type\":10,"
              "\"train\":\"  4711\",\"address\":\"420100\"}]}");
    EXPECT_EQ(errorJson("limit: bad"), "{\"error\":\"limit: bad\"}");
}

TEST(BoardJsonTest, MetricsNameEachLineOnce)
{
    const std::string m = boardMetricsText({3, 10, 2, 4096});
    // The line breaks on both sides make the whole line match, so a value of 30 would not pass for
    // 3.
    EXPECT_NE(m.find("\nvelmaro_board_positions 3\n"), std::string::npos);
    EXPECT_NE(m.find("\nvelmaro_archive_telegrams_total 10\n"), std::string::npos);
    EXPECT_NE(m.find("\nvelmaro_archive_dropped_total 2\n"), std::string::npos);
    EXPECT_NE(m.find("\nvelmaro_archive_bytes 4096\n"), std::string::npos);
    EXPECT_NE(m.find("# TYPE velmaro_archive_dropped_total counter\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(BoardJsonTest, HistoryKeepsWithinItsBound)
{
    std::vector<HistoryEntry> entries(
        1000, HistoryEntry{1, "10.0.0.1:1000", "DTN", "x", true, "ZLV:4210  4711420100", 10, "  4711", "420100"});
    const std::string all = historyJson(entries, std::string::npos);
    EXPECT_EQ(all, historyJson(entries));
    EXPECT_EQ(all.find("\"more\""), std::string::npos);
    // From a bound that has no room for a single entry up to one byte less than the full text.
    for (const std::size_t bound : {std::size_t{0}, std::size_t{100}, std::size_t{5000}, all.size() - 1}) {
        SCOPED_TRACE(bound);
        const std::string cut = historyJson(entries, bound);
        // Even with no entries, the opening and the ending with "more" take 14 bytes each, 28 in
        // all. A smaller bound is therefore exceeded by that much, which the 30 allows for.
        EXPECT_LE(cut.size(), std::max<std::size_t>(bound, 30));
        EXPECT_TRUE(cut.ends_with("],\"more\":true}"));
    }
    // With 16 bytes to spare there is also room for the 14-byte ending of a cut text, so nothing
    // may be left out.
    EXPECT_EQ(historyJson(entries, all.size() + 16), all);
}

TEST(BoardJsonTest, PublishedBoardAsTheServiceGivesIt)
{
    BoardService s;
    LoggedTelegram t;
    t.timeMs = 5;
    t.raw = "ZLV:4210  4711420100";
    t.zlvBody = "4210  4711420100";
    // A copy, as the list is used again after publish().
    const auto changed = s.telegram(t);
    s.publish();
    EXPECT_EQ(boardJson(*s.published()), boardJson(s));
    // The published board carries its own list of changes, so this form needs no positions passed
    // in; it must give the same text as the live board does.
    EXPECT_EQ(boardChangesJson(*s.published()), boardChangesJson(s, changed));
}

}  // namespace
