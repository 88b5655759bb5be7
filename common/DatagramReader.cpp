// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/DatagramReader.h"

#include "telegram/Discovery.h"

#include <QUdpSocket>

#include <algorithm>
#include <array>

namespace common {

void readDatagrams(QUdpSocket& socket, const std::function<void(const Datagram&)>& handle)
{
    // One byte more than a receiver keeps, so a longer datagram shows as such
    // even where the size Qt reports beforehand is unreliable.
    std::array<char, telegram::discovery::MaxPayload + 1> buffer;
    for (int i = 0; i < MaxDatagramsPerCall && socket.hasPendingDatagrams(); ++i) {
        const qint64 size = socket.pendingDatagramSize();
        Datagram d;
        const qint64 n =
            socket.readDatagram(buffer.data(), static_cast<qint64>(buffer.size()), &d.sender, &d.senderPort);
        if (n < 0 || size < 0 || std::max(size, n) > static_cast<qint64>(telegram::discovery::MaxPayload))
            continue;
        bool ipv4 = false;
        const quint32 address = d.sender.toIPv4Address(&ipv4);
        if (!ipv4)
            continue;
        d.sender = QHostAddress(address);
        d.payload = std::string_view(buffer.data(), static_cast<std::size_t>(n));
        handle(d);
    }
}

}  // namespace common
