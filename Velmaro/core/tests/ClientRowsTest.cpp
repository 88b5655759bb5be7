// SPDX-License-Identifier: GPL-3.0-or-later
// The client list's rows: order, places and lookups through removals and compactions.
#include "Velmaro/core/ClientRows.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmaro {
namespace {

std::string keyOf(int i)
{
    return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":" + std::to_string(40000 + i);
}

// The rows as a plain list, for comparison.
std::vector<std::string> texts(const ClientRows& rows)
{
    std::vector<std::string> t;
    for (const ClientRow& r : rows)
        t.push_back(r.text);
    return t;
}

// The model's texts must be distinct, since find is expected to return each row's own place. A
// failed ASSERT leaves only this helper, not the test that called it.
void expectSame(const ClientRows& rows, const std::vector<ClientRow>& model)
{
    // Compared first because the loop below reads rows[i] for every place of the model.
    ASSERT_EQ(rows.size(), model.size());
    ASSERT_EQ(rows.empty(), model.empty());
    std::vector<std::string> want;
    for (std::size_t i = 0; i < model.size(); ++i) {
        want.push_back(model[i].text);
        ASSERT_EQ(rows[i].text, model[i].text) << i;
        ASSERT_EQ(rows[i].client, model[i].client) << i;
        // The place must be the present one, not the one the row came in at: once the first of
        // three rows is erased, the second has to be found at 0.
        ASSERT_EQ(rows.find(model[i].text), static_cast<int>(i));
    }
    // Walks the rows with iterators, a different way in than rows[i] above, so both have to agree
    // on the order.
    EXPECT_EQ(texts(rows), want);
}

TEST(ClientRows, KeepsTheOrderRowsCameIn)
{
    ClientRows rows;
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rows.find("10.0.0.1:1"), -1);
    rows.push_back({"10.0.0.1:1", 1});
    rows.push_back({"10.0.0.2:2", 2});
    rows.push_back({"10.0.0.3:3", 3});
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:2", "10.0.0.3:3"}));
    EXPECT_EQ(rows.front().client, 1u);
    EXPECT_EQ(rows.back().client, 3u);
    EXPECT_EQ(rows.find("10.0.0.2:2"), 1);
    EXPECT_TRUE(rows.contains("10.0.0.3:3"));
    EXPECT_THROW(rows.at(3), std::out_of_range);
}

TEST(ClientRows, ATextIsListedOnce)
{
    ClientRows rows;
    rows.push_back({"10.0.0.1:1", 1});
    rows.push_back({"10.0.0.1:1", 2});
    ASSERT_EQ(rows.size(), 1u);
    // The second push_back is dropped whole: the row keeps client 1 and is not changed to client
    // 2.
    EXPECT_EQ(rows[0].client, 1u);
}

// Removal from the front, the back and the middle, with places and lookups
// checked against a plain list after every step, through several compactions.
TEST(ClientRows, RemovalsKeepPlacesAndLookups)
{
    struct Case {
        const char* name;
        int count;
        int order;  // 0: from the front, 1: from the back, 2: random
    };
    for (const Case c : {Case{"front", 300, 0}, Case{"back", 300, 1}, Case{"random", 300, 2}}) {
        SCOPED_TRACE(c.name);
        ClientRows rows;
        std::vector<ClientRow> model;
        for (int i = 0; i < c.count; ++i) {
            // Asks for room before every single row, so a reserve that moved or lost the rows
            // already there would show in the comparison after the loop.
            rows.reserve(1);
            rows.push_back({keyOf(i), static_cast<ClientId>(i + 1)});
            model.push_back({keyOf(i), static_cast<ClientId>(i + 1)});
        }
        expectSame(rows, model);
        std::mt19937 random(7);
        int next = c.count;
        // Each step removes one row and steps 3, 10, 17 and so on add one, so the list still
        // shrinks to nothing: 300 rows take 350 steps, with 50 rows added on the way.
        for (int step = 1; !model.empty(); ++step) {
            std::size_t at = 0;
            if (c.order == 1)
                at = model.size() - 1;
            else if (c.order == 2)
                at = std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(random);
            rows.erase(at);
            model.erase(model.begin() + static_cast<long>(at));
            // Numbers from 100000 up are never inserted, so this lookup has to miss whatever was
            // removed before.
            EXPECT_EQ(rows.find(keyOf(static_cast<int>(model.size()) + 100000)), -1);
            // Now and then a new row between the removals.
            if (step % 7 == 3) {
                // `next` goes on from 300 and never repeats a key. A text still listed would be
                // dropped by the rows but added to the model, and the two would part.
                rows.push_back({keyOf(next), static_cast<ClientId>(next + 1)});
                model.push_back({keyOf(next), static_cast<ClientId>(next + 1)});
                ++next;
            }
            expectSame(rows, model);
        }
        // Removed texts may come back.
        rows.push_back({keyOf(0), 9});
        // The list has just been emptied, so the returning text starts again at place 0. A lookup
        // entry left from its first stay would give another place or refuse the row.
        EXPECT_EQ(rows.find(keyOf(0)), 0);
        EXPECT_EQ(rows.size(), 1u);
    }
}

TEST(ClientRows, PopBackUndoesPushBack)
{
    ClientRows rows;
    rows.push_back({"10.0.0.1:1", 1});
    rows.push_back({"10.0.0.2:2", 2});
    rows.erase(0);
    rows.push_back({"10.0.0.3:3", 3});
    rows.pop_back();
    EXPECT_EQ(texts(rows), std::vector<std::string>{"10.0.0.2:2"});
    EXPECT_EQ(rows.find("10.0.0.3:3"), -1);
    rows.push_back({"10.0.0.3:3", 4});
    EXPECT_EQ(rows.find("10.0.0.3:3"), 1);
}

}  // namespace
}  // namespace velmaro
