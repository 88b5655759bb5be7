// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one reader of discovery datagrams (hub responder, hub watch, station,
// zlv). A receiver takes at most 2047 bytes of a datagram; a longer one fails
// to be received at all and is dropped unseen, like a failed receive.
#include <QHostAddress>

#include <functional>
#include <string_view>

class QUdpSocket;

namespace common {

struct Datagram {
    std::string_view payload;  // valid only during the call that hands it over
    QHostAddress sender;       // always an IPv4 address in its plain form
    quint16 senderPort = 0;
};

// Datagrams read per call. Qt reports the socket again while more are
// waiting, so a flood cannot keep the loop from other events.
inline constexpr int MaxDatagramsPerCall = 64;

// Reads the datagrams waiting on `socket` and hands each to `handle`. Also
// dropped: a sender without an IPv4 address (the sockets are IPv4 only).
void readDatagrams(QUdpSocket& socket, const std::function<void(const Datagram&)>& handle);

}  // namespace common
