#pragma once
// A service for the window without any socket: a real hub core on fake
// transport and clock, a real watch fed by hand, and a scripted start.
#include "Velmaro/app/window/TMainForm.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmaro::fenster::test {

class FesteUhr : public Clock {
public:
    std::int64_t nowMs() const override { return jetzt; }
    std::int64_t jetzt = 1'700'000'000'000;
};

class TestDienst : public FensterDienst {
public:
    explicit TestDienst(LogSink& log) : hub_(log, uhr_) {}

    Hub& hub() override { return hub_; }
    const telegram::discovery::Watch& watch() const override { return watch_; }
    bool StarteServer(QString* fehler) override
    {
        ++starts;
        if (startFehler.isEmpty())
            return true;
        *fehler = startFehler;
        return false;
    }

    // A discovery reply from `absender` reaches the watch socket.
    void antwort(const std::string& absender)
    {
        const std::string_view r = "QJSERVERPORT:50100";
        watch_.datagramm(r, r.size(), absender);
    }
    // One watch cycle, as the service's timer runs it.
    void zyklus()
    {
        watch_.zyklus();
        emit watchZyklus();
    }

    int starts = 0;
    QString startFehler;  // empty: the start succeeds

    FesteUhr uhr_;
    Hub hub_;
    telegram::discovery::Watch watch_;
};

// A window on the test service; `dienst` is that service.
struct TestFenster {
    explicit TestFenster(std::uint64_t grenze = ProtoLogModell::StandardGrenze)
        : form(
              [this](LogSink& log) {
                  auto d = std::make_unique<TestDienst>(log);
                  dienst = d.get();
                  return std::unique_ptr<FensterDienst>(std::move(d));
              },
              nullptr, grenze)
    {
    }
    TestDienst* dienst = nullptr;
    TMainForm form;
};

}  // namespace velmaro::fenster::test
