// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fakes for driving the hub core without sockets, window or wall clock.
#include "Velmaro/core/Hub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmaro::test {

using namespace std::string_literals;
using telegram::Format;

class FakeLog : public LogSink {
public:
    void Protokoll(std::string_view line) override
    {
        if (!failOn.empty() && line.substr(0, failOn.size()) == failOn)
            throw std::runtime_error("log failed");
        lines.emplace_back(line);
    }
    void logWithNameFields(std::string_view line, const NameFields& names) override
    {
        withNames.emplace_back(std::string(line), names);
        Protokoll(line);
    }
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, NameFields>> withNames;  // also in lines
    std::string failOn;  // lines beginning with this fail, as when memory runs out
};

class FakeClock : public Clock {
public:
    std::int64_t nowMs() const override { return now; }
    std::int64_t now = 1'700'000'000'000;  // any fixed instant
};

// Row events as text, so a test can compare the whole sequence at once.
class FakeObserver : public RowObserver {
public:
    void beforeInsert(int i) override { events.push_back("beforeInsert " + std::to_string(i)); }
    void afterInsert() override { events.push_back("afterInsert"); }
    void beforeRemove(int i) override { events.push_back("beforeRemove " + std::to_string(i)); }
    void afterRemove() override { events.push_back("afterRemove"); }
    void repaint() override
    {
        events.push_back("repaint");
        ++repaints;
    }
    std::vector<std::string> events;
    int repaints = 0;
};

// Everything still unsent for a client; the socket layer writes it all.
inline std::string drain(Hub& hub, ClientId id)
{
    std::string s(hub.waiting(id));
    hub.written(id, s.size());
    return s;
}

// A hub wired to the fakes. The socket layer's side is played by hand:
// nothing is written out until a test drains a queue.
class HubFixture : public ::testing::Test {
protected:
    HubFixture() { hub.setRowObserver(&observer); }

    ClientId newClient(std::string addr = "127.0.0.1", std::uint16_t port = 1234)
    {
        return hub.accept(Format::New, std::move(addr), port);
    }
    ClientId oldClient(std::string addr = "127.0.0.1", std::uint16_t port = 1234)
    {
        return hub.accept(Format::Old, std::move(addr), port);
    }
    const TInternerClient& info(ClientId id) const
    {
        const TInternerClient* c = hub.client(id);
        if (!c)
            throw std::logic_error("no such client");
        return *c;
    }
    std::string drain(ClientId id) { return test::drain(hub, id); }
    std::vector<std::string> rowTexts() const
    {
        std::vector<std::string> t;
        for (const auto& r : hub.rows())
            t.push_back(r.text);
        return t;
    }
    // Every client the hub has listed as writable so far, in order.
    std::vector<ClientId>& writable()
    {
        std::vector<ClientId> fresh;
        hub.takeWritable(fresh);
        writableSeen.insert(writableSeen.end(), fresh.begin(), fresh.end());
        return writableSeen;
    }
    // Every client the hub has cut off so far, in order.
    std::vector<ClientId>& cutOff()
    {
        std::vector<ClientId> fresh;
        hub.takeCutOff(fresh);
        cutOffSeen.insert(cutOffSeen.end(), fresh.begin(), fresh.end());
        return cutOffSeen;
    }

    FakeLog log;
    FakeClock clock;
    FakeObserver observer;
    Hub hub{log, clock};
    std::vector<ClientId> writableSeen;
    std::vector<ClientId> cutOffSeen;
};

}  // namespace velmaro::test
