// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A service for the window without any socket: a real hub core on fake
// transport and clock, a real watch fed by hand, and a scripted start.
#include "Velmaro/app/window/TMainForm.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmaro::window::test {

class FixedClock : public Clock {
public:
    std::int64_t nowMs() const override { return now; }
    std::int64_t now = 1'700'000'000'000;
};

class TestService : public WindowService {
public:
    explicit TestService(LogSink& log)
        : hub_(log, clock_)
    {
    }

    Hub& hub() override { return hub_; }
    const DuplicateHubWatch& watch() const override { return watch_; }
    bool StarteServer(QString* failure) override
    {
        ++starts;
        if (startFailure.isEmpty())
            return true;
        *failure = startFailure;
        return false;
    }

    bool standbyMode() const override { return standby; }
    bool answering() const override { return active; }

    // A discovery reply from `sender` reaches the watch socket.
    void reply(const std::string& sender)
    {
        const std::string_view r = "QJSERVERPORT:50100";
        watch_.datagram(r, r.size(), sender);
    }
    // One watch cycle, as the service's timer runs it.
    void cycle()
    {
        watch_.cycle();
        emit watchCycle();
    }

    int starts = 0;
    QString startFailure;  // empty: the start succeeds
    bool standby = false;  // started as a standby
    bool active = true;    // answers discovery queries

    FixedClock clock_;
    Hub hub_;
    DuplicateHubWatch watch_;
};

// A window on the test service; `service` is that service.
struct TestWindow {
    explicit TestWindow(std::uint64_t limit = ProtoLogModel::DefaultLimit, bool standby = false)
        : form(
            [this, standby](LogSink& log) {
                auto d = std::make_unique<TestService>(log);
                d->standby = standby;
                d->active = !standby;
                service = d.get();
                return std::unique_ptr<WindowService>(std::move(d));
            },
            nullptr, limit)
    {
    }
    TestService* service = nullptr;
    TMainForm form;
};

}  // namespace velmaro::window::test
