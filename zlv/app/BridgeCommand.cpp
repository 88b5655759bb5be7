// SPDX-License-Identifier: GPL-3.0-or-later
// zlv bridge: this site's hub on one side, NATS on the other.
#include "zlv/app/Subcommand.h"

#include "zlv/app/EndProgram.h"
#include "zlv/app/HttpGet.h"
#include "zlv/app/HubConnection.h"
#include "zlv/app/JetStreamLink.h"
#include "zlv/app/NatsLink.h"
#include "zlv/core/Bridge.h"
#include "zlv/core/HubReport.h"
#include "zlv/core/Output.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>
#include <deque>
#include <random>

namespace zlv {

namespace {

// Lines from NATS wait in the queue while the hub's socket holds this much:
// the queue is bounded, the socket's buffer is not.
constexpr qint64 MaxUnsentToHub = 1 << 20;
constexpr int DropReportMs = 10000;
constexpr int ClaimTickMs = 100;
constexpr int WaitingSayMs = 500;
// JetStream with --http: how often the hub's console is asked what it read,
// how long without an answer before what the socket took counts as read,
// and how long a starting bridge looks for its last one's connection among
// the closed ones (the hub may not have seen the end yet).
constexpr int ConfirmPollMs = 100;
constexpr std::int64_t ConfirmWaitMs = 5000;
constexpr int ResolvePollMs = 200;
constexpr std::int64_t ResolveWaitMs = 10000;

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bridge::BridgeId newId()
{
    std::random_device device;
    return {static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()),
            (static_cast<std::uint64_t>(device()) << 32) | device()};
}

class BridgeCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        if (!inv_.httpTokenFile.empty()) {
            QString error;
            if (!readSecret(inv_.httpTokenFile, &httpToken_, &error)) {
                fail(ExitUsage, "bridge: cannot use --http-token-file: " + error);
                return;
            }
        }
        link_ = new NatsLink({inv_.natsUrls, inv_.prefix, inv_.site, inv_.natsCreds, inv_.natsUserFile,
                              inv_.natsTokenFile, inv_.natsTlsCa, inv_.natsTlsCert, inv_.natsTlsKey, !inv_.jetStream},
                             this);
        if (inv_.jetStream) {
            js_ = new JetStreamLink({inv_.prefix, inv_.site, inv_.stream, inv_.streamSubjects, inv_.maxAgeSeconds,
                                     inv_.maxBytes, inv_.replicas, claim_.self(), inv_.stateFile,
                                     inv_.reportTo.has_value()},
                                    this);
            connect(js_, &JetStreamLink::note, this,
                    common::guarded(EndProgram, [this](const QString& t) { status(t); }));
            connect(js_, &JetStreamLink::arrived, this, common::guarded(EndProgram, [this] { toHub(); }));
            if (js_->noteDamaged())
                printError(QString::fromStdString("bridge: the note of the last writes to the hub in " + inv_.stateFile
                                                  + " is damaged: telegrams the hub had may come twice"));
            if (js_->pending()) {
                if (inv_.reportTo) {
                    resolveUntil_ = nowMs() + ResolveWaitMs;
                    askClosed();
                } else {
                    resolved(std::nullopt, "no --http to ask its console");
                }
            }
        }
        connect(link_, &NatsLink::note, this, common::guarded(EndProgram, [this](const QString& t) { status(t); }));
        connect(link_, &NatsLink::connectedTo, this, common::guarded(EndProgram, [this](const QString& url) {
                    status("connected to NATS at " + url);
                    natsUp_ = true;
                    waitAgain();
                    reportDrops();
                }));
        connect(link_, &NatsLink::lost, this, common::guarded(EndProgram, [this] {
                    status("NATS connection lost; trying the servers in turn");
                    natsUp_ = false;
                    waitAgain();
                }));
        connect(link_, &NatsLink::arrived, this, common::guarded(EndProgram, [this] {
                    watch();
                    toHub();
                }));
        QString error;
        if (!link_->start(&error)) {
            fail(ExitUsage, "bridge: cannot use --nats: " + error);
            return;
        }

        HubConnection::Options o = connectionOptions(inv_, telegram::Format::New, true);
        o.id = inv_.site;
        hub_ = new HubConnection(o, this);
        connect(hub_, &HubConnection::connected, this, common::guarded(EndProgram, [this] {
                    framing_.reset();
                    status("connected to " + hub_->peer() + " (" + formatText(telegram::Format::New) + ")");
                    hubUp_ = true;
                    queued_ = 0;
                    if (js_)
                        js_->hubConnected(hub_->localAddress().toStdString(), hub_->localPort(),
                                          QDateTime::currentMSecsSinceEpoch(), 1,
                                          idLine(telegram::Format::New, inv_.site).size());
                    waitAgain();
                    reportDrops();
                    toHub();
                }));
        connect(hub_, &HubConnection::dropped, this, common::guarded(EndProgram, [this](const QString& reason) {
                    status("connection to " + hub_->peer() + " ended: " + reason + "; reconnecting");
                    hubUp_ = false;
                    if (js_)
                        js_->rewind();  // what the hub may not have had comes again
                    givenEnds_.clear();
                    waitAgain();
                }));
        connect(hub_, &HubConnection::data, this,
                common::guarded(EndProgram, [this](const QByteArray& b) { fromHub(b); }));
        connect(hub_, &HubConnection::written, this, common::guarded(EndProgram, [this] {
                    acknowledge();
                    toHub();
                }));
        connect(hub_, &HubConnection::note, this, common::guarded(EndProgram, [this](const QString& t) { status(t); }));
        // With reconnect there is no final failure; kept for completeness.
        connect(hub_, &HubConnection::failed, this,
                common::guarded(EndProgram, [this](int code, const QString& text) { fail(code, text); }));
        hub_->start();

        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, common::guarded(EndProgram, [this] { reportDrops(); }));
        timer->start(DropReportMs);
        claimTimer_ = new QTimer(this);
        connect(claimTimer_, &QTimer::timeout, this, common::guarded(EndProgram, [this] { watch(); }));
        claimTimer_->start(ClaimTickMs);
        if (js_ && inv_.reportTo) {
            auto* confirmTimer = new QTimer(this);
            connect(confirmTimer, &QTimer::timeout, this, common::guarded(EndProgram, [this] { askOpen(); }));
            confirmTimer->start(ConfirmPollMs);
        }
    }

    void interrupted() override
    {
        if (js_ && js_->unstored())
            printError(QString::fromStdString(bridge::droppedText(
                js_->unstored(), "on the way to NATS: the stream had not stored them when the bridge stopped")));
        if (js_)
            js_->close();
        if (link_)
            link_->close();
        finish(ExitOk);
    }

private:
    void fromHub(const QByteArray& b)
    {
        const NatsLink::Batch batch(*link_);  // what one read brings leaves in one write
        framing_.feed(telegram::Format::New, std::string_view(b.constData(), static_cast<std::size_t>(b.size())),
                      [this](std::string_view line, std::string_view) {
                          if (!bridge::carried(line))
                              return;
                          if (claim_.watching() && natsUp_) {
                              claim_.fromHub(line, nowMs());
                              if (claim_.state() == bridge::Claim::State::Waiting && bridge::claimLine(line))
                                  link_->publishProbe(bridge::probeText(claim_.self(), line));
                          }
                          switch (claim_.state()) {
                          case bridge::Claim::State::Carrying:
                              publish(line);
                              break;
                          case bridge::Claim::State::Waiting:
                              held_.push(std::string(line));
                              break;
                          case bridge::Claim::State::Refused:
                              break;
                          }
                      });
        settle();
    }

    // Moves what came from other sites into the hub, as far as it takes it,
    // in one write: in core mode at once; with JetStream at the event loop's
    // next turn, since a write at once makes the acknowledgements (after
    // `written`) go out in many small batches, which costs more than it saves.
    void toHub()
    {
        if (!hub_ || !link_ || claim_.state() != bridge::Claim::State::Carrying)
            return;
        toHub_.clear();
        while (hub_->isConnected() && hub_->unsent() + static_cast<qint64>(toHub_.size()) < MaxUnsentToHub) {
            if (!js_) {
                const auto room = MaxUnsentToHub - hub_->unsent() - static_cast<qint64>(toHub_.size());
                if (link_->takeForHub(toHub_, static_cast<std::size_t>(room)) == 0)
                    break;
                continue;
            }
            const std::optional<std::string> line = js_->next();
            if (!line)
                break;
            toHub_ += *line;
            toHub_ += "\r\n";
            givenEnds_.push_back(queued_ + toHub_.size());
        }
        if (toHub_.empty())
            return;
        if (js_)
            js_->noteBatch();  // before the hub can have any of it
        hub_->send(toHub_);
        queued_ += toHub_.size();
        if (!js_)
            hub_->flush();
    }

    void publish(std::string_view line)
    {
        if (js_)
            js_->publish(line);
        else
            link_->publish(line);
    }

    // JetStream: a telegram is acknowledged once the hub's socket took all of it.
    void acknowledge()
    {
        if (!js_ || !hub_->isConnected())
            return;
        const std::uint64_t written = queued_ - static_cast<std::uint64_t>(hub_->unsent());
        std::size_t n = 0;
        while (!givenEnds_.empty() && givenEnds_.front() <= written) {
            givenEnds_.pop_front();
            ++n;
        }
        if (n)
            js_->written(n);
    }

    // The last bridge's note: which of the telegrams it wrote the hub read,
    // from the hub's closed connections, asked until it shows or the wait ends.
    void askClosed()
    {
        auto* request = new HttpGet(this);
        const auto again = [this](const QString& why) {
            if (nowMs() >= resolveUntil_)
                return resolved(std::nullopt, why);
            QTimer::singleShot(ResolvePollMs, this, common::guarded(EndProgram, [this] { askClosed(); }));
        };
        connect(
            request, &HttpGet::done, this, common::guarded(EndProgram, [this, request, again](const QByteArray& body) {
                request->deleteLater();
                const auto counts = bridge::findConnection(
                    std::string_view(body.constData(), static_cast<std::size_t>(body.size())), *js_->pending(), true);
                if (counts)
                    return resolved(counts, {});
                again("its connection is not among the hub's closed ones; did the hub restart?");
            }));
        connect(request, &HttpGet::failed, this,
                common::guarded(EndProgram, [request, again](const QString& reason, bool) {
                    request->deleteLater();
                    again(request->url() + ": " + reason);
                }));
        request->get(
            *inv_.reportTo,
            QString::fromStdString("/api/connections?state=closed&limit=1000" + bridge::peerQuery(*js_->pending())),
            httpToken_);
    }

    void resolved(std::optional<bridge::HubCounts> counts, const QString& why)
    {
        const JetStreamLink::Resolved r = js_->resolve(counts);
        if (r.unknown)
            printError(QString("bridge: cannot tell which of the last %1 telegrams the hub had (%2): they go to it "
                               "again and may come twice")
                           .arg(r.unknown)
                           .arg(why));
        else
            status(QString("the hub had read %1 of the last %2 telegrams written to it; the rest go to it again")
                       .arg(r.read)
                       .arg(r.read + r.notRead));
        settle();
    }

    // What the hub read of this connection so far: the telegrams it read are
    // acknowledged to the stream. Without an answer for a while, what the
    // socket took counts as read, as without --http, so that the consumer
    // does not stall.
    void askOpen()
    {
        if (!js_ || !hub_->isConnected() || !js_->hubNote() || js_->unconfirmed() == 0) {
            confirmWaiting_ = 0;
            return;
        }
        const std::int64_t now = nowMs();
        if (!confirmWaiting_)
            confirmWaiting_ = now;
        // Once it went unanswered that long, until it answers again.
        if (assuming_ || now - confirmWaiting_ > ConfirmWaitMs) {
            const std::size_t n = js_->assumeRead();
            if (!assuming_)
                status(QString("the hub's console has not said for %1 s what the hub read; the %2 telegrams its "
                               "socket took count as read, and so on until it answers")
                           .arg(ConfirmWaitMs / 1000)
                           .arg(n));
            assuming_ = true;
            confirmWaiting_ = 0;
        }
        if (asking_)
            return;
        asking_ = true;
        auto* request = new HttpGet(this);
        connect(request, &HttpGet::done, this, common::guarded(EndProgram, [this, request](const QByteArray& body) {
                    request->deleteLater();
                    asking_ = false;
                    if (!js_->hubNote())
                        return;
                    const auto counts = bridge::findConnection(
                        std::string_view(body.constData(), static_cast<std::size_t>(body.size())), *js_->hubNote(),
                        false);
                    if (!counts)
                        return;
                    const std::size_t before = js_->unconfirmed();
                    js_->hubRead(*counts);
                    if (assuming_)
                        status("the hub's console answers again: telegrams count as read once it says so");
                    assuming_ = false;
                    if (js_->unconfirmed() < before)
                        confirmWaiting_ = js_->unconfirmed() ? nowMs() : 0;
                }));
        connect(request, &HttpGet::failed, this, common::guarded(EndProgram, [this, request](const QString&, bool) {
                    request->deleteLater();
                    asking_ = false;
                }));
        request->get(
            *inv_.reportTo,
            QString::fromStdString("/api/connections?state=open&limit=10000" + bridge::peerQuery(*js_->hubNote())),
            httpToken_);
    }

    // One bridge per hub (see bridge::Claim): after every (re)connect of
    // either side this one waits until it knows it is the only one.
    void waitAgain()
    {
        const std::int64_t now = nowMs();
        claim_.restart(now);
        saidCarrying_ = false;
        link_->setWatching(true);
        lastSaid_ = 0;
        // What the hub gave while the other side was away counts as seen now,
        // so that a quiet hub does not hold it until its next telegram.
        if (hubUp_ && natsUp_) {
            for (const std::string& line : held_.lines()) {
                claim_.fromHub(line, now);
                if (claim_.state() == bridge::Claim::State::Waiting && bridge::claimLine(line))
                    link_->publishProbe(bridge::probeText(claim_.self(), line));
            }
        }
        settle();
    }

    void watch()
    {
        const NatsLink::Batch batch(*link_);
        const std::int64_t now = nowMs();
        for (const NatsLink::Seen& seen : link_->takeSeen()) {
            if (!hubUp_ || !natsUp_)
                continue;
            switch (seen.kind) {
            case NatsLink::Seen::Kind::Site:
                claim_.fromSite(seen.text, now);
                break;
            case NatsLink::Seen::Kind::Probe:
                if (const auto probe = bridge::parseProbe(seen.text))
                    claim_.fromProbe(probe->id, probe->line, now);
                break;
            case NatsLink::Seen::Kind::Waiting:
                if (const auto id = bridge::parseId(seen.text))
                    claim_.waitingPeer(*id, now);
                break;
            }
        }
        if (hubUp_ && natsUp_) {
            claim_.tick(now);
            if (claim_.state() == bridge::Claim::State::Waiting && now - lastSaid_ >= WaitingSayMs) {
                link_->publishWaiting(bridge::idText(claim_.self()));
                lastSaid_ = now;
            }
        }
        settle();
    }

    // Acts on what the claim decided.
    void settle()
    {
        link_->setWatching(claim_.watching());
        switch (claim_.state()) {
        case bridge::Claim::State::Waiting:
            return;
        case bridge::Claim::State::Carrying:
            if (!saidCarrying_) {
                status("carrying telegrams: the only bridge on this hub");
                saidCarrying_ = true;
            }
            // Only the one bridge of this hub takes up its site's consumer.
            if (js_)
                js_->attach(link_->connection());
            while (auto line = held_.pop())
                publish(*line);
            droppedOut_ += held_.takeDropped();
            toHub();
            return;
        case bridge::Claim::State::Refused:
            if (!finished()) {
                if (js_)
                    js_->close();
                link_->close();
                fail(ExitNoConnection,
                     "bridge: " + QString::fromStdString(claim_.reason())
                         + "; a hub takes one bridge, a second would carry every telegram twice. Stopping.");
            }
            return;
        }
    }

    void reportDrops()
    {
        if (const auto in = link_->takeDroppedIn()) {
            droppedTotal_ += in;
            printError(QString::fromStdString(
                bridge::droppedText(in, "on the way to the hub (it takes up to 10000 lines or 4 MiB while away)")));
        }
        droppedOut_ += held_.takeDropped() + link_->takeDroppedOut();
        if (js_) {
            droppedOut_ += js_->takeDroppedOut();
            if (const auto lost = js_->takeLost()) {
                droppedTotal_ += lost;
                printError(QString::fromStdString(bridge::droppedText(
                    lost,
                    "for this site: the stream's limits (--max-age, --max-bytes) removed them before its hub took them")));
            }
        }
        if (const auto out = std::exchange(droppedOut_, 0)) {
            droppedTotal_ += out;
            printError(QString::fromStdString(
                bridge::droppedText(out, "on the way to NATS (it takes up to 4 MiB while away)")));
        }
        tellHub();
    }

    // With --http: the count of all drops since the start goes to the hub's
    // console whenever it grew, one report at a time; a failure is told once
    // until a report gets through.
    void tellHub()
    {
        if (!inv_.reportTo || reporting_ || droppedTotal_ == reported_)
            return;
        reporting_ = true;
        const std::uint64_t total = droppedTotal_;
        auto* request = new HttpGet(this);
        connect(request, &HttpGet::done, this, common::guarded(EndProgram, [this, request, total](const QByteArray&) {
                    reported_ = total;
                    reporting_ = false;
                    reportFailed_ = false;
                    request->deleteLater();
                }));
        connect(request, &HttpGet::failed, this,
                common::guarded(EndProgram, [this, request](const QString& reason, bool) {
                    if (!reportFailed_)
                        status("cannot report the drops to " + request->url() + ": " + reason);
                    reportFailed_ = true;
                    reporting_ = false;
                    request->deleteLater();
                }));
        request->post(*inv_.reportTo, "/api/bridge", bridgeDropReport(inv_.site, total), httpToken_);
    }

    NatsLink* link_ = nullptr;
    JetStreamLink* js_ = nullptr;
    std::uint64_t queued_ = 0;             // bytes given to this hub connection
    std::deque<std::uint64_t> givenEnds_;  // JetStream: where each telegram given ends
    std::string toHub_;                    // the lines of one write to the hub
    HubConnection* hub_ = nullptr;
    QTimer* claimTimer_ = nullptr;
    telegram::Framer framing_;
    std::uint64_t droppedOut_ = 0;
    std::uint64_t droppedTotal_ = 0;  // every telegram dropped since the start
    std::uint64_t reported_ = 0;      // the last total the hub's console took
    bool reporting_ = false, reportFailed_ = false;
    std::string httpToken_;  // --http-token-file; never written out
    bridge::Claim claim_{newId()};
    bridge::Backlog held_{bridge::QueueLines, bridge::QueueBytes};  // the hub's lines while waiting
    bool hubUp_ = false, natsUp_ = false, saidCarrying_ = false;
    std::int64_t resolveUntil_ = 0;    // a starting bridge: when it stops looking for the last one's connection
    std::int64_t confirmWaiting_ = 0;  // since when telegrams wait for the console's word (0: none)
    bool asking_ = false, assuming_ = false;
    std::int64_t lastSaid_ = 0;
};

}  // namespace

Subcommand* makeBridgeCommand(const Invocation& inv, QObject* parent) { return new BridgeCommand(inv, parent); }

}  // namespace zlv
