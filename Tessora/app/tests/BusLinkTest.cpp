// The bus link against a stand-in hub, inside a private network namespace.
#include "FakeHub.h"

#include "Tessora/app/BusLink.h"
#include "Tessora/app/TessoraF.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace testhub;
using tessora::BusLink;
using tessora::ZLVFelder;

namespace {

const QByteArray IdZeile = "ID:DTN,Devezu-Vuvu-Ravoroz\r\n";
constexpr int EinTakt = 4500;  // one search interval and some slack

QByteArray Antwort(const QByteArray& rest) { return "QJSERVERPORT:" + rest; }
QByteArray Antwort(quint16 port) { return Antwort(QByteArray::number(port)); }

QString Server(const Anfrage& a, long port)
{
    return QStringLiteral("Server: %1:%2").arg(a.von.toString()).arg(port);
}

// A link with everything it reports written down.
struct Station {
    BusLink link;
    std::vector<ZLVFelder> empfangen;
    std::vector<QString> status;

    Station()
    {
        link.setEmpfang([this](const ZLVFelder& f) { empfangen.push_back(f); });
        QObject::connect(&link, &BusLink::statusGeaendert, &link, [this](const QString& s) { status.push_back(s); });
    }
};

}  // namespace

TEST(BusLinkTest, SuchtAlleDreiSekundenMitEinerAnfrage)
{
    Discovery hub;
    ASSERT_TRUE(hub.gebunden());
    Station st;
    st.link.start();

    ASSERT_TRUE(warte([&] { return hub.anfragen.size() >= 2; }, 2 * EinTakt));
    const Anfrage& a = hub.anfragen[0];
    const Anfrage& b = hub.anfragen[1];
    EXPECT_EQ(a.daten, QByteArray("QJSERVER?"));
    EXPECT_EQ(b.daten, QByteArray("QJSERVER?"));
    if (!a.an.isNull()) {
        EXPECT_EQ(a.an, QHostAddress(QHostAddress::Broadcast));
    }
    // The socket stays open between queries, so replies to every query reach it.
    EXPECT_EQ(a.vonPort, b.vonPort);
    // Not at once, but one interval after start, and one interval apart.
    EXPECT_GE(a.ms, 2700);
    EXPECT_GE(b.ms - a.ms, 2700);
    EXPECT_LE(b.ms - a.ms, 4000);
    EXPECT_EQ(st.link.zustand(), BusLink::Zustand::Suchen);
    EXPECT_TRUE(st.status.empty());
}

TEST(BusLinkTest, VerbindetMitDemPortAusDerAntwort)
{
    // Port text behind the prefix -> what the station makes of it.
    const std::vector<QByteArray> texte = {"050100", "50100abc", "  50100"};
    for (const QByteArray& text : texte) {
        SCOPED_TRACE(text.toStdString());
        Discovery hub;
        Gegenstelle neu(50100);
        ASSERT_TRUE(neu.lauscht());
        hub.beiAnfrage = [&](const Anfrage& a) { hub.antworte(a, Antwort(text)); };
        Station st;
        st.link.start();

        ASSERT_TRUE(warte([&] { return !neu.verbindungen.empty() && neu.verbindungen[0].empfangen == IdZeile; },
                          2 * EinTakt));
        EXPECT_EQ(st.link.zustand(), BusLink::Zustand::Verbunden);
        ASSERT_EQ(st.status.size(), 1u);
        EXPECT_EQ(st.status[0], Server(hub.anfragen[0], 50100));
        // To the address the reply came from.
        EXPECT_EQ(neu.verbindungen[0].socket->peerAddress(), hub.anfragen[0].von);
    }
}

TEST(BusLinkTest, VerbundenSendetUndEmpfaengtZeilen)
{
    Discovery hub;
    Gegenstelle neu;
    hub.beiAnfrage = [&](const Anfrage& a) { hub.antworte(a, Antwort(neu.port())); };
    Station st;
    st.link.SendeZLV("10", "4711", "420100");  // not connected: dropped, not kept
    st.link.start();
    ASSERT_TRUE(warte([&] { return !neu.verbindungen.empty() && neu.verbindungen[0].empfangen == IdZeile; },
                      2 * EinTakt));
    Verbindung& v = neu.verbindungen[0];

    st.link.SendeZLV("10", "4711", "420100");
    ASSERT_TRUE(warte([&] { return v.empfangen.size() >= IdZeile.size() + 22; }, 2000));
    EXPECT_EQ(v.empfangen, IdZeile + "ZLV:4210  4711420100\r\n");

    // Other keys in between, LF and CR alone, an old-format body of 20.
    v.socket->write("UHR:12:00:00\r\nZLV:4210  0815420200\nPONG:\r\nZLV:4253 12345430100    \r");
    ASSERT_TRUE(warte([&] { return st.empfangen.size() >= 2; }, 2000));
    const std::vector<ZLVFelder> erwartet = {{"42", "10", "  0815", "420200"}, {"42", "53", " 12345", "430100"}};
    EXPECT_EQ(st.empfangen, erwartet);

    // Replies while connected are ignored.
    hub.antworte(hub.anfragen.back(), Antwort(freierPort()));
    st.link.SendeZLV("06", "", "420100");
    ASSERT_TRUE(warte([&] { return v.empfangen.endsWith("\r\n") && v.empfangen.size() >= IdZeile.size() + 44; },
                      2000));
    EXPECT_EQ(st.status.size(), 1u);
    EXPECT_EQ(neu.verbindungen.size(), 1u);
    EXPECT_EQ(st.link.zustand(), BusLink::Zustand::Verbunden);
}

TEST(BusLinkTest, SuchtNachDemEndeNeuUndVergisstDieAngefangeneZeile)
{
    Discovery hub;
    Gegenstelle neu;
    hub.beiAnfrage = [&](const Anfrage& a) { hub.antworte(a, Antwort(neu.port())); };
    Station st;
    st.link.start();
    ASSERT_TRUE(warte([&] { return !neu.verbindungen.empty() && neu.verbindungen[0].empfangen == IdZeile; },
                      2 * EinTakt));
    const QString statusVorher = st.link.status();

    // The hub goes away in the middle of a line.
    const std::size_t anfragenVorher = hub.anfragen.size();
    neu.verbindungen[0].socket->write("ZLV:4210  47");
    neu.verbindungen[0].socket->disconnectFromHost();
    ASSERT_TRUE(warte([&] { return st.link.zustand() == BusLink::Zustand::Suchen; }, 2000));
    QElapsedTimer seitEnde;
    seitEnde.start();

    ASSERT_TRUE(warte([&] { return hub.anfragen.size() > anfragenVorher; }, EinTakt));
    EXPECT_LE(seitEnde.elapsed(), 3500);
    ASSERT_TRUE(warte([&] { return neu.verbindungen.size() == 2 && neu.verbindungen[1].empfangen == IdZeile; },
                      2000));
    EXPECT_EQ(st.link.zustand(), BusLink::Zustand::Verbunden);
    EXPECT_EQ(st.link.status(), statusVorher);  // the close itself shows nothing

    // Glued to the old tail these would make "ZLV:4210  4711420100".
    neu.verbindungen[1].socket->write("11420100\r\nZLV:4210  0815420200\r\n");
    ASSERT_TRUE(warte([&] { return !st.empfangen.empty(); }, 2000));
    const std::vector<ZLVFelder> erwartet = {{"42", "10", "  0815", "420200"}};
    EXPECT_EQ(st.empfangen, erwartet);
}

TEST(BusLinkTest, AbgewiesenerVersuchZeigtFehlerUndSuchtWeiter)
{
    Discovery hub;
    const quint16 zu = freierPort();
    hub.beiAnfrage = [&](const Anfrage& a) { hub.antworte(a, Antwort(zu)); };
    Station st;
    st.link.start();

    ASSERT_TRUE(warte([&] { return st.link.status() == "Can't connect, error #10061"; }, 2 * EinTakt));
    ASSERT_GE(st.status.size(), 2u);
    EXPECT_EQ(st.status[0], Server(hub.anfragen[0], zu));
    EXPECT_EQ(st.link.zustand(), BusLink::Zustand::Suchen);
    // And it keeps trying.
    const std::size_t n = hub.anfragen.size();
    ASSERT_TRUE(warte([&] { return hub.anfragen.size() > n; }, EinTakt));
    ASSERT_TRUE(warte([&] { return st.status.size() >= 4; }, 2000));
    EXPECT_EQ(st.status[3], "Can't connect, error #10061");
}

TEST(BusLinkTest, SofortAbgelehnterVersuchLaesstDieNaechsteAntwortZu)
{
    Discovery hub;
    Gegenstelle neu;
    // No digits gives port 0; numbers beyond 65535 are shown as read (very
    // long ones saturate). None of them can even be tried, so the last reply
    // of the same burst must connect.
    hub.beiAnfrage = [&](const Anfrage& a) {
        hub.antworte(a, Antwort(QByteArray()));
        hub.antworte(a, Antwort("70000"));
        hub.antworte(a, Antwort("99999999999999"));
        hub.antworte(a, Antwort(neu.port()));
    };
    Station st;
    st.link.start();

    ASSERT_TRUE(warte([&] { return !neu.verbindungen.empty() && neu.verbindungen[0].empfangen == IdZeile; },
                      2 * EinTakt));
    const Anfrage& a = hub.anfragen[0];
    const std::vector<QString> erwartet = {Server(a, 0), Server(a, 70000), Server(a, 999999999),
                                           Server(a, neu.port())};
    EXPECT_EQ(st.status, erwartet);
}

TEST(BusLinkTest, ZweiteAntwortWaehrendDesVersuchsAendertNurDenStatus)
{
    // Hub A's listener has a backlog of one, filled by another client: the
    // station's SYNs are dropped and its attempt hangs until A accepts.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in adr{};
    adr.sin_family = AF_INET;
    adr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&adr), sizeof adr), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof adr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&adr), &len), 0);
    const quint16 portA = ntohs(adr.sin_port);
    Gegenstelle a(Gegenstelle::Uebernimm{fd});
    ASSERT_TRUE(a.lauscht());
    a.server().pauseAccepting();
    const int fueller = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in ziel = adr;
    ziel.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fueller, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel), 0);

    Gegenstelle b;
    Discovery hub;
    bool ersteAntwort = true;
    hub.beiAnfrage = [&](const Anfrage& q) {
        if (ersteAntwort)
            hub.antworte(q, Antwort(portA));
        ersteAntwort = false;
    };
    Station st;
    st.link.start();
    ASSERT_TRUE(warte([&] { return st.link.zustand() == BusLink::Zustand::Verbinden; }, 2 * EinTakt));

    hub.antworte(hub.anfragen.back(), Antwort(b.port()));
    ASSERT_TRUE(warte([&] { return st.link.status() == Server(hub.anfragen.back(), b.port()); }, 2000));
    st.link.SendeZLV("10", "4711", "420100");  // dropped during the attempt
    // Queries go on while the attempt hangs.
    const std::size_t n = hub.anfragen.size();
    ASSERT_TRUE(warte([&] { return hub.anfragen.size() > n; }, EinTakt));
    EXPECT_EQ(st.link.zustand(), BusLink::Zustand::Verbinden);

    a.server().resumeAccepting();
    // The first attempt goes on and reaches A; B never hears from the station.
    ASSERT_TRUE(warte(
        [&] {
            for (const Verbindung& v : a.verbindungen)
                if (v.empfangen == IdZeile)
                    return true;
            return false;
        },
        20000));
    EXPECT_EQ(st.link.zustand(), BusLink::Zustand::Verbunden);
    EXPECT_TRUE(b.verbindungen.empty());
    EXPECT_EQ(st.link.status(), Server(hub.anfragen.back(), b.port()));
    ::close(fueller);
}

TEST(BusLinkTest, FensterZeigtEmpfangeneTelegrammeUndSendetKnopfdruecke)
{
    Discovery hub;
    Gegenstelle neu;
    hub.beiAnfrage = [&](const Anfrage& a) { hub.antworte(a, Antwort(neu.port())); };
    tessora::TClientForm form;
    ASSERT_TRUE(warte([&] { return !neu.verbindungen.empty() && neu.verbindungen[0].empfangen == IdZeile; },
                      2 * EinTakt));
    Verbindung& v = neu.verbindungen[0];
    EXPECT_EQ(form.Status->currentMessage(), Server(hub.anfragen[0], neu.port()));

    v.socket->write("ZLV:4210  4711420100\r\n");
    ASSERT_TRUE(warte([&] { return form.LUL->text() == "  4711"; }, 2000));
    EXPECT_TRUE(v.empfangen == IdZeile);  // a received telegram is not sent back

    form.RB430100->setChecked(true);
    form.ZugE->setText("0815");
    form.EingabeBtn->click();
    ASSERT_TRUE(warte([&] { return v.empfangen.size() >= IdZeile.size() + 22; }, 2000));
    EXPECT_EQ(v.empfangen, IdZeile + "ZLV:4210  0815430100\r\n");
    EXPECT_EQ(form.RUL->text(), "  0815");
}
