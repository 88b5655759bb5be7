// Two stations meet through the real hub, inside a private network namespace.
#include "Tessora/app/BusLink.h"
#include "Tessora/core/Stellwerk.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using tessora::BusLink;
using tessora::Stellwerk;
using tessora::ZLVFelder;

namespace {

// One station without a window: its own sockets, its own four positions.
struct Station {
    BusLink link;
    Stellwerk stellwerk{[this](std::string_view t, std::string_view z, std::string_view a) { link.SendeZLV(t, z, a); }};

    Station()
    {
        link.setEmpfang([this](const ZLVFelder& f) { stellwerk.Verteile(false, f.Vorsatz, f.Typ, f.ZugNr, f.Adresse); });
        link.start();
    }
};

}  // namespace

TEST(HubTest, ZweiStationenErreichenSichUeberDenHub)
{
    ASSERT_TRUE(QFileInfo(VELMARO_BIN).isExecutable()) << VELMARO_BIN << " is not built";
    QProcess hub;
    hub.setProgram(VELMARO_BIN);
    hub.setArguments({"--headless"});
    hub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hub.setStandardOutputFile(QProcess::nullDevice());
    hub.start();
    ASSERT_TRUE(hub.waitForStarted(5000));

    {
        Station a;
        Station b;
        const bool beide = QTest::qWaitFor(
            [&] {
                return a.link.zustand() == BusLink::Zustand::Verbunden &&
                       b.link.zustand() == BusLink::Zustand::Verbunden;
            },
            15000);
        ASSERT_TRUE(beide) << a.link.status().toStdString() << " / " << b.link.status().toStdString();
        EXPECT_TRUE(a.link.status().startsWith("Server: ")) << a.link.status().toStdString();
        EXPECT_TRUE(a.link.status().endsWith(":50100")) << a.link.status().toStdString();

        // An entry at A reaches B's positions, and an offer from B reaches A.
        a.stellwerk.Verteile(true, "42", "10", "4711", "420100");
        EXPECT_EQ(a.stellwerk.DatenLU.GleisZugNr, "  4711");
        EXPECT_TRUE(QTest::qWaitFor([&] { return b.stellwerk.DatenLU.GleisZugNr == "  4711"; }, 5000));
        EXPECT_EQ(b.stellwerk.DatenLU.GleisText, "  4711");

        b.stellwerk.Verteile(true, "42", "51", "815", "430200");
        EXPECT_TRUE(QTest::qWaitFor([&] { return a.stellwerk.DatenRO.AngebotZugNr == "   815"; }, 5000));
        EXPECT_FALSE(a.stellwerk.DatenRO.AngebotLokal);
        EXPECT_TRUE(b.stellwerk.DatenRO.AngebotLokal);
    }

    hub.terminate();
    if (!hub.waitForFinished(5000)) {
        hub.kill();
        hub.waitForFinished(5000);
    }
}
