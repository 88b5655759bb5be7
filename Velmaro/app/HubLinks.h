// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A spare's links to the other hubs it heard (see StandbyRole): one
// new-format connection per address that announces itself as this hub's
// spare and asks "PING:Rolle?" every PingIntervalMs. Reports each PONG and
// the end of a link: closed, failed, not answered within AnswerDueMs of
// opening, or a PING unanswered for AnswerDueMs. What else the other hub
// sends (it passes every telegram on to the link as to any client) is read
// and dropped.
#include "Velmaro/core/StandbyRole.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QTcpSocket;
class QTimer;

namespace velmaro {

class HubLinks : public QObject {
    Q_OBJECT
public:
    static constexpr int PingIntervalMs = 1000;
    static constexpr int AnswerDueMs = 1500;
    // A line longer than this is dropped unread.
    static constexpr int MaxLine = 4096;

    using Answered = std::function<void(const std::string& address, PeerKind kind)>;
    // `unanswered`: a PING (or the first answer) was overdue; else the link ended or failed.
    using Lost = std::function<void(const std::string& address, bool unanswered)>;
    // The callbacks run from the links' events, never from open or close.
    HubLinks(Answered answered, Lost lost, QObject* parent = nullptr);
    ~HubLinks() override;

    // Opens the link to reply.address:reply.port, ending one that is open to that address.
    void open(const HubReply& reply);
    // Ends the link to `address`, without a report.
    void close(const std::string& address);
    std::size_t size() const { return links_.size(); }

private:
    struct Link {
        std::uint64_t id = 0;
        QTcpSocket* socket = nullptr;
        QByteArray line;        // the unfinished line
        bool dropping = false;  // in a line past MaxLine
        qint64 due = 0;         // an answer is due by then (steady ms); 0: none awaited
        qint64 nextPing = 0;    // steady ms
    };
    void connected(std::uint64_t id);
    void read(std::uint64_t id);
    void ended(std::uint64_t id);
    void tick();
    void sendPing(Link& l, qint64 now);
    std::map<std::string, Link>::iterator find(std::uint64_t id);
    void drop(std::map<std::string, Link>::iterator it);

    Answered answered_;
    Lost lost_;
    std::map<std::string, Link> links_;
    std::uint64_t lastId_ = 0;
    qint64 lastTick_ = 0;
    QTimer* timer_ = nullptr;
};

}  // namespace velmaro
