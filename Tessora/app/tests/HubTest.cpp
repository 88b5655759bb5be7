// SPDX-License-Identifier: GPL-3.0-or-later
// Two stations meet through the real hub, inside a private network namespace.
#include "Tessora/app/BusLink.h"
#include "Tessora/core/Interlocking.h"
#include "Velmaro/app/tests/TestHelpers.h"

#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using telegram::ZlvFields;
using tessora::BusLink;
using tessora::Interlocking;

namespace {

// One station without a window: its own sockets, its own four positions, and
// the real ConnectTimer, so this also shows the search running by itself.
struct Station {
    BusLink link;
    Interlocking lock{[this](std::string_view t, std::string_view z, std::string_view a) { link.SendeZLV(t, z, a); }};

    Station()
    {
        link.setReceiver([this](const ZlvFields& f) { lock.Verteile(false, f.Vorsatz, f.Typ, f.ZugNr, f.Adresse); });
        link.start();
    }
};

}  // namespace

TEST(HubTest, TwoStationsReachEachOtherThroughTheHub)
{
    ASSERT_TRUE(QFileInfo(VELMARO_BIN).isExecutable()) << VELMARO_BIN << " is not built";
    hubtest::Hub hub;
    ASSERT_EQ(hub.firstErrorLine, "watch: 0");

    {
        Station a;
        Station b;
        const bool both = QTest::qWaitFor(
            [&] { return a.link.state() == BusLink::State::Connected && b.link.state() == BusLink::State::Connected; },
            15000);
        ASSERT_TRUE(both) << a.link.status().toStdString() << " / " << b.link.status().toStdString();
        EXPECT_TRUE(a.link.status().startsWith("Server: ")) << a.link.status().toStdString();
        EXPECT_TRUE(a.link.status().endsWith(":50100")) << a.link.status().toStdString();

        // An entry at A reaches B's positions, and an offer from B reaches A.
        a.lock.Verteile(true, "42", "10", "4711", "420100");
        EXPECT_EQ(a.lock.DatenLU.GleisZugNr, "  4711");
        EXPECT_TRUE(QTest::qWaitFor([&] { return b.lock.DatenLU.GleisZugNr == "  4711"; }, 5000));
        EXPECT_EQ(b.lock.DatenLU.trackCaption, "  4711");

        b.lock.Verteile(true, "42", "51", "815", "430200");
        EXPECT_TRUE(QTest::qWaitFor([&] { return a.lock.DatenRO.AngebotZugNr == "   815"; }, 5000));
        EXPECT_FALSE(a.lock.DatenRO.AngebotLokal);
        EXPECT_TRUE(b.lock.DatenRO.AngebotLokal);
    }

    hub.signal(SIGTERM);
    hub.waitEnd(std::chrono::seconds(5));  // or killed at the end of the test
}
