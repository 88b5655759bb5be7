#pragma once
// Fakes for driving the hub core without sockets, window or wall clock.
#include "Velmaro/core/Hub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::test {

using namespace std::string_literals;
using telegram::Format;

// Records what the hub asks of the socket layer; never writes anything out
// by itself, so queued bytes stay in Ausgang until a test drains them.
class FakeTransport : public Transport {
public:
    void ausgabeWartet(TInternerClient& c) override { wartet.push_back(&c); }
    void abbrechen(TInternerClient& c) override { abgebrochen.push_back(&c); }

    std::vector<TInternerClient*> wartet;       // in call order
    std::vector<TInternerClient*> abgebrochen;  // in call order
};

class FakeLog : public ProtokollSenke {
public:
    void Protokoll(std::string_view zeile) override
    {
        if (!wirftBei.empty() && zeile.substr(0, wirftBei.size()) == wirftBei)
            throw std::runtime_error("log failed");
        zeilen.emplace_back(zeile);
    }
    std::vector<std::string> zeilen;
    std::string wirftBei;  // lines beginning with this fail, as when memory runs out
};

class FakeUhr : public Uhr {
public:
    std::int64_t jetztMs() const override { return jetzt; }
    std::int64_t jetzt = 1'700'000'000'000;  // any fixed instant
};

// Row events as text, so a test can compare the whole sequence at once.
class FakeBeobachter : public ZeilenBeobachter {
public:
    void vorEinfuegen(int i) override { ereignisse.push_back("vorEinfuegen " + std::to_string(i)); }
    void nachEinfuegen() override { ereignisse.push_back("nachEinfuegen"); }
    void vorEntfernen(int i) override { ereignisse.push_back("vorEntfernen " + std::to_string(i)); }
    void nachEntfernen() override { ereignisse.push_back("nachEntfernen"); }
    void neuZeichnen() override
    {
        ereignisse.push_back("neuZeichnen");
        ++neuGezeichnet;
    }
    std::vector<std::string> ereignisse;
    int neuGezeichnet = 0;
};

// Everything still unsent for c; the adapter writes it all.
inline std::string Abholen(TInternerClient& c)
{
    std::string s = c.Ausgang.substr(c.AusgangPos);
    c.geschrieben(s.size());
    return s;
}

// A hub wired to the fakes.
class HubFixture : public ::testing::Test {
protected:
    HubFixture() { hub.setBeobachter(&beobachter); }

    TInternerClient& Neu(std::string addr = "127.0.0.1", std::uint16_t port = 1234)
    {
        return hub.ClientConnect(Format::Neu, std::move(addr), port);
    }
    TInternerClient& Alt(std::string addr = "127.0.0.1", std::uint16_t port = 1234)
    {
        return hub.ClientConnect(Format::Alt, std::move(addr), port);
    }
    std::vector<std::string> zeilenTexte() const
    {
        std::vector<std::string> t;
        for (const auto& z : hub.zeilen())
            t.push_back(z.text);
        return t;
    }

    FakeTransport transport;
    FakeLog log;
    FakeUhr uhr;
    FakeBeobachter beobachter;
    Hub hub{transport, log, uhr};
};

}  // namespace velmaro::test
