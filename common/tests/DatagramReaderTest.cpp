// SPDX-License-Identifier: GPL-3.0-or-later
// Real datagrams over loopback; registered to run in a private network namespace.
#include "common/DatagramReader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

// Sends real datagrams between two loopback sockets and checks what readDatagrams() hands over.
// Each test queues its datagrams first; readUntil() then runs the event loop and collects them
// until the expected last payload shows up. The tests compare sizes, order and sender.
struct Received {
    std::string payload;
    QString sender;
    quint16 senderPort;
};

class DatagramReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, which send() asks the receiver for.
        ASSERT_TRUE(receiver_.bind(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(sender_.bind(QHostAddress::LocalHost, 0));
    }

    void send(const std::string& payload)
    {
        ASSERT_EQ(sender_.writeDatagram(payload.data(), static_cast<qint64>(payload.size()), QHostAddress::LocalHost,
                                        receiver_.localPort()),
                  static_cast<qint64>(payload.size()));
    }

    // Reads (one call each time the socket reports) until `last` arrived or two seconds passed.
    std::vector<Received> readUntil(const std::string& last)
    {
        std::vector<Received> got;
        // Copies the payload, since the view is valid only during the call.
        auto keep = [&](const Datagram& d) {
            got.push_back({std::string(d.payload), d.sender.toString(), d.senderPort});
        };
        QObject::connect(&receiver_, &QUdpSocket::readyRead, &receiver_, [&] { readDatagrams(receiver_, keep); });
        const QDeadlineTimer deadline(2000);
        // Looks at the newest payload only, so `last` must be the one sent last and differ from
        // those before it.
        while ((got.empty() || got.back().payload != last) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return got;
    }

    QUdpSocket receiver_;
    QUdpSocket sender_;
};

TEST_F(DatagramReaderTest, KeepsUpTo2047BytesAndDropsLongerDatagramsUnseen)
{
    using namespace std::string_literals;
    // 2047 and 2048 sit on either side of the limit, and the short one at the end shows that
    // reading goes on after a drop.
    const std::vector<std::string> sent = {
        "QJSERVER?",
        "",
        "QJSERVER?\0tail"s,
        std::string(2047, 'x'),
        std::string(2048, 'y'),
        std::string(9000, 'z'),
        "QJSERVERPORT:50100",
    };
    for (const std::string& s : sent)
        send(s);
    const std::vector<Received> got = readUntil("QJSERVERPORT:50100");

    std::vector<std::size_t> sizes;
    for (const Received& r : got) {
        sizes.push_back(r.payload.size());
        EXPECT_EQ(r.sender, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(r.senderPort, sender_.localPort());
    }
    // The 2048 and 9000 byte payloads are missing, while the empty datagram still counts; 14 is 9
    // + 1 for the NUL + 4.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{9, 0, 14, 2047, 18}));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2].payload, "QJSERVER?\0tail"s);  // the NUL is the caller's business
}

TEST_F(DatagramReaderTest, ReadsABoundedNumberPerCallAndTheRestLater)
{
    for (int i = 0; i < 150; ++i)
        send(std::to_string(i));
    // Everything is queued once the last one can be read.
    const QDeadlineTimer deadline(2000);
    while (receiver_.pendingDatagramSize() < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    int firstCall = 0;
    // Called directly, before anything is connected to readyRead, so the count comes from this one
    // call.
    readDatagrams(receiver_, [&](const Datagram&) { ++firstCall; });
    EXPECT_EQ(firstCall, 64);

    const std::vector<Received> rest = readUntil("149");
    // 150 - 64 = 86, more than one call takes, so the rest needs at least two. Payloads count from
    // 0, so the first call took 0 to 63.
    ASSERT_EQ(rest.size(), 86u);
    EXPECT_EQ(rest.front().payload, "64");
}

}  // namespace
}  // namespace common
