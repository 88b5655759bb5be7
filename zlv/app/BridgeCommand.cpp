// zlv bridge: this site's hub on one side, NATS on the other.
#include "zlv/app/Subcommand.h"

#include "zlv/app/EndProgram.h"
#include "zlv/app/HubConnection.h"
#include "zlv/app/NatsLink.h"
#include "zlv/core/Bridge.h"

#include <QTimer>

namespace zlv {

namespace {

// Lines from NATS wait in the queue while the hub's socket holds this much:
// the queue is bounded, the socket's buffer is not.
constexpr qint64 MaxUnsentToHub = 1 << 20;
// Losses are summed up and reported at most this often while nothing reconnects, instead of one
// message for each lost line.
constexpr int DropReportMs = 10000;

// Joins two independent connections. Lines from the hub go through framing_ and fromHub() straight
// to NATS; lines from NATS wait in link_ until toHub() fetches them. Either side may be away for a
// while, and what is lost meanwhile is counted and reported by reportDrops().
class BridgeCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        link_ = new NatsLink({inv_.natsUrls, inv_.prefix, inv_.site}, this);
        connect(link_, &NatsLink::note, this, common::guarded(EndProgram, [this](const QString& t) { status(t); }));
        connect(link_, &NatsLink::connectedTo, this, common::guarded(EndProgram, [this](const QString& url) {
                    status("connected to NATS at " + url);
                    reportDrops();
                }));
        connect(link_, &NatsLink::lost, this,
                common::guarded(EndProgram, [this] { status("NATS connection lost; trying the servers in turn"); }));
        connect(link_, &NatsLink::arrived, this, common::guarded(EndProgram, [this] { toHub(); }));
        QString error;
        // Checked before the hub connection is created, so unusable server settings end the
        // command as a usage error without contacting the hub.
        if (!link_->start(&error)) {
            fail(ExitUsage, "bridge: cannot use --nats: " + error);
            return;
        }

        HubConnection::Options o = connectionOptions(inv_, telegram::Format::New, true);
        // The hub sees the bridge under its site name, in place of the id that connectionOptions()
        // filled in.
        o.id = inv_.site;
        hub_ = new HubConnection(o, this);
        connect(hub_, &HubConnection::connected, this, common::guarded(EndProgram, [this] {
                    // Drops the remains of the old connection first, then sends what has gathered
                    // in the queue while the hub was away.
                    framing_.reset();
                    status("connected to " + hub_->peer() + " (" + formatText(telegram::Format::New) + ")");
                    reportDrops();
                    toHub();
                }));
        connect(hub_, &HubConnection::dropped, this, common::guarded(EndProgram, [this](const QString& reason) {
                    status("connection to " + hub_->peer() + " ended: " + reason + "; reconnecting");
                }));
        connect(hub_, &HubConnection::data, this, common::guarded(EndProgram, [this](const QByteArray& b) { fromHub(b); }));
        // Refills the socket as it drains. Without this, toHub() would stop at the limit and go on
        // only when another line arrived from NATS.
        connect(hub_, &HubConnection::written, this, common::guarded(EndProgram, [this] { toHub(); }));
        connect(hub_, &HubConnection::note, this, common::guarded(EndProgram, [this](const QString& t) { status(t); }));
        // With reconnect there is no final failure; kept for completeness.
        connect(hub_, &HubConnection::failed, this, common::guarded(EndProgram, [this](int code, const QString& text) { fail(code, text); }));
        hub_->start();

        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, common::guarded(EndProgram, [this] { reportDrops(); }));
        timer->start(DropReportMs);
    }

    void interrupted() override
    {
        if (link_)
            link_->close();
        finish(ExitOk);
    }

private:
    void fromHub(const QByteArray& b)
    {
        framing_.feed(telegram::Format::New, std::string_view(b.constData(), static_cast<std::size_t>(b.size())),
                      [this](std::string_view line, std::string_view) {
                          // publish() is tried only for lines that are to be carried, so lines
                          // held back by intent do not count as lost.
                          if (bridge::carried(line) && !link_->publish(line))
                              ++droppedOut_;
                      });
    }

    // Moves what came from other sites into the hub, as far as it takes it.
    void toHub()
    {
        // The NATS link is started before hub_ is created, so a signal from it can find the
        // pointer still null.
        if (!hub_ || !link_)
            return;
        // Both conditions are tested before a line is taken, because take() removes it from the
        // queue. The limit is 1048576 bytes and may be passed by one line, since the length of the
        // next one is not checked.
        while (hub_->isConnected() && hub_->unsent() < MaxUnsentToHub) {
            auto line = link_->take();
            if (!line)
                return;
            line->append("\r\n");
            hub_->send(*line);
        }
    }

    void reportDrops()
    {
        if (const auto in = link_->takeDroppedIn())
            printError(QString::fromStdString(bridge::droppedText(in, "on the way to the hub (it takes up to 10000 lines or 4 MiB while away)")));
        // exchange reads the counter and sets it to 0 in one go, so each lost line appears in just
        // one report.
        if (const auto out = std::exchange(droppedOut_, 0))
            printError(QString::fromStdString(bridge::droppedText(out, "on the way to NATS (it takes up to 4 MiB while away)")));
    }

    NatsLink* link_ = nullptr;
    HubConnection* hub_ = nullptr;
    telegram::Framer framing_;
    // Lines from the hub that publish() refused since the last report.
    std::uint64_t droppedOut_ = 0;
};

}  // namespace

Subcommand* makeBridgeCommand(const Invocation& inv, QObject* parent) { return new BridgeCommand(inv, parent); }

}  // namespace zlv
