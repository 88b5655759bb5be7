// zlv bridge without sockets: subjects, what is carried, the bounded queue.
#include "zlv/core/Bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zlv::bridge;

TEST(Bridge, NamesAndSubjects)
{
    struct Case {
        std::string name;
        bool siteOk, prefixOk;
    };
    const std::vector<Case> cases = {
        {"north", true, true},
        {"Site_2-b", true, true},
        {"zlv.rail", false, true},
        {"", false, false},
        {"a*", false, false},
        {">", false, false},
        {"a b", false, false},
        {"a.", false, false},
        {".a", false, false},
        {"a..b", false, false},
        {std::string(64, 'x'), true, true},
        {std::string(65, 'x'), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!siteError(c.name), c.siteOk) << c.name;
        EXPECT_EQ(!prefixError(c.name), c.prefixOk) << c.name;
    }
    EXPECT_EQ(siteSubject("zlv", "north"), "zlv.north");
    EXPECT_EQ(allSitesSubject("zlv.rail"), "zlv.rail.*");
    EXPECT_EQ(siteOf("zlv", "zlv.north"), "north");
    EXPECT_EQ(siteOf("zlv.rail", "zlv.rail.south"), "south");
    for (const char* other : {"zlv", "zlv.", "zlvx.north", "zlv.north.x", "other.north", "zl"})
        EXPECT_EQ(siteOf("zlv", other), std::nullopt) << other;
}

TEST(Bridge, NatsUrls)
{
    EXPECT_EQ(splitUrls("nats://10.0.0.1:4222").urls, std::vector<std::string>{"nats://10.0.0.1:4222"});
    EXPECT_EQ(splitUrls("a:1,nats://b:2,tls://c:3").urls,
              (std::vector<std::string>{"nats://a:1", "nats://b:2", "tls://c:3"}));
    for (const char* bad : {"", ",", "a:1,", ",a:1", "a:1,,b:2", "a :1", "a:1\n"}) {
        const UrlList list = splitUrls(bad);
        EXPECT_TRUE(list.urls.empty()) << bad;
        EXPECT_FALSE(list.error.empty()) << bad;
    }
}

TEST(Bridge, CarriesTelegramLinesOnly)
{
    struct Case {
        std::string line;
        bool carried;
    };
    const std::vector<Case> cases = {
        {"ZLV:4210  4711420100", true},
        {"UHR:10:03:00", true},
        {"ZLV:", true},
        {"XYZ:anything", true},  // the receiving hub decides
        {"ZLV:" + std::string(252, 'A'), true},
        {"ZLV:" + std::string(253, 'A'), false},
        {"PING:", false},
        {"PING:1", false},
        {"PONG:", false},
        {"ID:north", false},
        {"ID", false},
        {"ZLV4210", false},
        {"", false},
        {"ZLV:42\r\nID:x", false},
        {"ZLV:42\n", false},
        {std::string("ZLV:4\0002", 7), false},
        {"ping:x", true},
        {" ID:x", true},
        {"ZLV:\xe4\xf6", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carried(c.line), c.carried) << c.line;
}

TEST(Bridge, QueueKeepsTheOldestAndCountsDrops)
{
    Backlog byLines(3, 1000);
    for (const char* l : {"a", "b", "c", "d", "e"})
        byLines.push(l);
    EXPECT_EQ(byLines.size(), 3u);
    EXPECT_EQ(byLines.takeDropped(), 2u);
    EXPECT_EQ(byLines.takeDropped(), 0u);
    EXPECT_EQ(byLines.pop(), "a");
    EXPECT_TRUE(byLines.push("f"));
    EXPECT_EQ(byLines.pop(), "b");
    EXPECT_EQ(byLines.pop(), "c");
    EXPECT_EQ(byLines.pop(), "f");
    EXPECT_EQ(byLines.pop(), std::nullopt);
    EXPECT_TRUE(byLines.empty());

    Backlog byBytes(100, 10);
    EXPECT_TRUE(byBytes.push("12345"));
    EXPECT_FALSE(byBytes.push("123456"));  // would pass the bound
    EXPECT_TRUE(byBytes.push("12345"));    // exactly at it
    EXPECT_FALSE(byBytes.push("1"));
    EXPECT_EQ(byBytes.bytes(), 10u);
    EXPECT_EQ(byBytes.takeDropped(), 2u);
    byBytes.pop();
    EXPECT_EQ(byBytes.bytes(), 5u);
    EXPECT_TRUE(byBytes.push("abc"));

    EXPECT_EQ(droppedText(1, "on the way to NATS"), "bridge: 1 telegram dropped on the way to NATS");
    EXPECT_EQ(droppedText(7, "x"), "bridge: 7 telegrams dropped x");
}
