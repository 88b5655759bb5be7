// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/app/JetStreamLink.h"

#include "zlv/app/EndProgram.h"

#include <nats/nats.h>

#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace zlv {

namespace {

constexpr int SetUpRetryMs = 2000;
constexpr int RetryMs = 250;         // a failed publish is sent again after this
constexpr int PublishWaitMs = 2000;  // how long a publish waits for the stream's acknowledgement
constexpr int ApiWaitMs = 5000;
constexpr std::int64_t AckWaitNs = 10'000'000'000;      // unacknowledged: delivered again after 10 s
constexpr std::int64_t DuplicatesNs = 600'000'000'000;  // the stream's de-duplication window: 10 min
constexpr const char* MsgIdHeader = "Nats-Msg-Id";

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString jsText(natsStatus s, jsErrCode code)
{
    QString t = QString::fromUtf8(natsStatus_GetText(s));
    if (code)
        t += QString(" (JetStream error %1)").arg(static_cast<int>(code));
    const char* last = nats_GetLastError(nullptr);
    if (last && *last)
        t += QStringLiteral(": ") + QString::fromUtf8(last);
    return t;
}

std::uint64_t streamSeq(natsMsg* msg, std::uint64_t* delivered, std::int64_t* storedNs = nullptr)
{
    jsMsgMetaData* meta = nullptr;
    if (natsMsg_GetMetaData(&meta, msg) != NATS_OK)
        return 0;
    const std::uint64_t seq = meta->Sequence.Stream;
    *delivered = meta->NumDelivered;
    if (storedNs)
        *storedNs = meta->Timestamp;
    jsMsgMetaData_Destroy(meta);
    return seq;
}

}  // namespace

JetStreamLink::JetStreamLink(Options o, QObject* parent)
    : QObject(parent),
      options_(std::move(o)),
      subject_(bridge::siteSubject(options_.prefix, options_.site))
{
    if (options_.subjects.empty())
        options_.subjects = options_.prefix + ".>";
    // What the hub had before this bridge started: a telegram the last one
    // handed over but could not acknowledge any more is not handed over again.
    if (!options_.stateFile.empty()) {
        QFile f(QString::fromStdString(options_.stateFile));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.read(MaxStateBytes + 1);
            const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
            had_ = bridge::parseState(view);
            for (const auto& [origin, seq] : had_)
                sequencer_.had(origin, seq, nowMs());
            pending_ = bridge::parseNote(view);
            noteDamaged_ = !pending_ && (view.starts_with("connection ") || view.find("\nconnection ") != view.npos);
            noteDamaged_ = noteDamaged_ || text.size() > MaxStateBytes;
            if (noteDamaged_)
                pending_.reset();
            if (pending_ && pending_->given.empty())
                pending_.reset();  // nothing was on its way to the hub
        }
    }
    setUpTimer_ = new QTimer(this);
    setUpTimer_->setSingleShot(true);
    connect(setUpTimer_, &QTimer::timeout, this, common::guarded(EndProgram, [this] { attach(nc_); }));
    retryTimer_ = new QTimer(this);
    connect(retryTimer_, &QTimer::timeout, this, common::guarded(EndProgram, [this] { retry(); }));
    retryTimer_->start(RetryMs);
}

JetStreamLink::~JetStreamLink() { close(); }

void JetStreamLink::attach(natsConnection* nc)
{
    nc_ = nc;
    if (!nc_ || closing_ || sub_ || pending_)
        return;
    QString error;
    if (!setUp(&error)) {
        emit note("JetStream not ready (" + error + "); trying again");
        setUpTimer_->start(SetUpRetryMs);
        return;
    }
    emit note(QString::fromStdString("JetStream: stream " + options_.stream + ", consumer "
                                     + bridge::durableName(options_.site)));
    // What waited for the stream; what it had already it keeps once.
    for (auto& [seq, u] : unstored_)
        send(seq, u);
}

bool JetStreamLink::setUp(QString* error)
{
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = NATS_OK;
    if (!js_) {
        jsOptions o;
        jsOptions_Init(&o);
        o.Wait = ApiWaitMs;
        o.PublishAsync.MaxPending = MaxAckPending;
        o.PublishAsync.AckHandler = &JetStreamLink::onPubAck;
        o.PublishAsync.AckHandlerClosure = this;
        o.PublishAsync.StallWait = 50;
        s = natsConnection_JetStream(&js_, nc_, &o);
        if (s != NATS_OK) {
            *error = jsText(s, code);
            js_ = nullptr;
            return false;
        }
    }
    jsStreamInfo* si = nullptr;
    s = js_GetStreamInfo(&si, js_, options_.stream.c_str(), nullptr, &code);
    if (s == NATS_NOT_FOUND) {
        jsStreamConfig c;
        jsStreamConfig_Init(&c);
        const char* subjects[] = {options_.subjects.c_str()};
        c.Name = options_.stream.c_str();
        c.Subjects = subjects;
        c.SubjectsLen = 1;
        c.Storage = js_FileStorage;
        c.Retention = js_LimitsPolicy;
        c.Discard = js_DiscardOld;
        c.MaxAge = options_.maxAgeSeconds * 1'000'000'000LL;
        c.MaxBytes = options_.maxBytes;
        c.Replicas = options_.replicas;
        c.Duplicates = std::min<std::int64_t>(DuplicatesNs, c.MaxAge);
        s = js_AddStream(&si, js_, &c, nullptr, &code);
        if (s == NATS_OK)
            emit note(QString("JetStream: created stream %1 for %2 (%3 replicas)")
                          .arg(QString::fromStdString(options_.stream), QString::fromStdString(options_.subjects))
                          .arg(options_.replicas));
    }
    if (si)
        jsStreamInfo_Destroy(si);
    if (s != NATS_OK) {
        *error = jsText(s, code);
        return false;
    }
    jsSubOptions so;
    jsSubOptions_Init(&so);
    const std::string durable = bridge::durableName(options_.site);
    so.Stream = options_.stream.c_str();
    so.ManualAck = true;
    // A site's consumer stays on the server and goes on where it stopped.
    // When this site's consumer is there already, this bridge starts again
    // after its last one stopped: it takes the consumer up again from the
    // first telegram not acknowledged, in the stream's order. Were it merely
    // bound, the server would send the new ones at once and the ones the last
    // bridge had not acknowledged only after the wait for acknowledgements,
    // behind them.
    jsConsumerInfo* ci = nullptr;
    s = js_GetConsumerInfo(&ci, js_, options_.stream.c_str(), durable.c_str(), nullptr, &code);
    std::uint64_t startSeq = 0;
    if (s == NATS_OK) {
        const std::uint64_t floor = ci->AckFloor.Stream;
        const std::uint64_t pending = static_cast<std::uint64_t>(std::max<std::int64_t>(ci->NumAckPending, 0));
        startSeq = floor ? floor + 1 : ci->Delivered.Stream > pending ? ci->Delivered.Stream - pending + 1 : 1;
        if (ci->Delivered.Stream == 0)
            startSeq = 0;  // it never had anything: as it is
    }
    if (ci)
        jsConsumerInfo_Destroy(ci);
    if (s != NATS_OK && s != NATS_NOT_FOUND) {
        *error = jsText(s, code);
        return false;
    }
    if (s == NATS_OK && startSeq)
        resumeSeq_ = startSeq;  // should the deletion's answer get lost, the next try still knows
    if (s == NATS_NOT_FOUND && resumeSeq_) {
        so.Config.DeliverPolicy = js_DeliverByStartSequence;
        so.Config.OptStartSeq = resumeSeq_;
    } else if (s == NATS_OK && startSeq == 0) {
        so.Consumer = durable.c_str();
    } else if (s == NATS_OK) {
        s = js_DeleteConsumer(js_, options_.stream.c_str(), durable.c_str(), nullptr, &code);
        if (s != NATS_OK) {
            *error = jsText(s, code);
            return false;
        }
        so.Config.DeliverPolicy = js_DeliverByStartSequence;
        so.Config.OptStartSeq = startSeq;
    } else {
        // A site new to the stream starts with what was stored since this
        // bridge started, not with the stream's whole past: what is older
        // is acknowledged unseen (see take).
        so.Config.DeliverPolicy = js_DeliverAll;
        skipBeforeNs_ = static_cast<std::int64_t>(options_.origin.startMs) * 1'000'000;
    }
    so.Config.Durable = durable.c_str();
    so.Config.AckPolicy = js_AckExplicit;
    so.Config.AckWait = AckWaitNs;
    so.Config.MaxAckPending = MaxAckPending;
    so.Config.Replicas = options_.replicas;
    s = js_Subscribe(&sub_, js_, options_.subjects.c_str(), &JetStreamLink::onMessage, this, nullptr, &so, &code);
    if (s != NATS_OK) {
        *error = jsText(s, code);
        sub_ = nullptr;
        return false;
    }
    natsSubscription_SetPendingLimits(sub_, -1, -1);
    return true;
}

void JetStreamLink::publish(std::string_view line)
{
    if (unstored_.size() >= MaxUnstored) {
        ++droppedOut_;
        return;
    }
    const std::uint64_t seq = ++seq_;
    send(seq, unstored_.emplace(seq, Unstored{std::string(line)}).first->second);
}

void JetStreamLink::send(std::uint64_t seq, Unstored& u)
{
    if (!js_ || closing_)
        return;  // attach() sends it once the stream is there
    u.sentMs = nowMs();
    const std::string_view line = u.line;
    natsMsg* msg = nullptr;
    if (natsMsg_Create(&msg, subject_.c_str(), nullptr, line.data(), static_cast<int>(line.size())) != NATS_OK)
        return;
    const std::string id = bridge::msgId(options_.origin, seq);
    natsMsgHeader_Set(msg, MsgIdHeader, id.c_str());
    jsPubOptions po;
    jsPubOptions_Init(&po);
    po.MaxWait = PublishWaitMs;
    po.MsgId = id.c_str();
    if (js_PublishMsgAsync(js_, &msg, &po) != NATS_OK)
        natsMsg_Destroy(msg);  // still unstored: retry() sends it again after a while
}

// Everything not yet stored goes again, in order, with its own id: the
// stream keeps what it had once only. Called every RetryMs.
void JetStreamLink::retry()
{
    take();
    std::vector<std::uint64_t> failed;
    {
        const std::lock_guard lock(inbox_.mutex);
        failed.swap(inbox_.failed);
    }
    for (const std::uint64_t seq : failed) {
        const auto it = unstored_.find(seq);
        if (it != unstored_.end())
            send(seq, it->second);
    }
    // Whatever heard neither yes nor no in twice the wait (a publish the
    // library refused at once, an answer lost with a connection) goes again.
    const std::int64_t stale = nowMs() - 2 * PublishWaitMs;
    for (auto& [seq, u] : unstored_)
        if (u.sentMs && u.sentMs < stale)
            send(seq, u);
}

void JetStreamLink::onPubAck(jsCtx*, natsMsg* msg, jsPubAck* pa, jsPubAckErr* pae, void* closure)
{
    auto* self = static_cast<JetStreamLink*>(closure);
    common::guard(common::DropFailure, [&] {
        const char* id = nullptr;
        if (natsMsgHeader_Get(msg, MsgIdHeader, &id) != NATS_OK || !id)
            return;
        const auto parsed = bridge::parseMsgId(id);
        if (!parsed)
            return;
        const std::lock_guard lock(self->inbox_.mutex);
        (pa && !pae ? self->inbox_.stored : self->inbox_.failed).push_back(parsed->seq);
    });
    natsMsg_Destroy(msg);
}

void JetStreamLink::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure)
{
    auto* self = static_cast<JetStreamLink*>(closure);
    bool announce = false;
    {
        const std::lock_guard lock(self->inbox_.mutex);
        if (self->inbox_.closed) {
            natsMsg_Destroy(msg);
            return;
        }
        self->inbox_.messages.push_back(msg);
        if (!self->inbox_.announced)
            announce = self->inbox_.announced = true;
    }
    if (announce && !self->closing_)
        QMetaObject::invokeMethod(self,
                                  common::guarded(EndProgram,
                                                  [self] {
                                                      self->take();
                                                      emit self->arrived();
                                                  }),
                                  Qt::QueuedConnection);
}

// Moves what the library brought into order.
void JetStreamLink::take()
{
    std::vector<natsMsg*> messages;
    std::vector<std::uint64_t> stored;
    {
        const std::lock_guard lock(inbox_.mutex);
        messages.swap(inbox_.messages);
        stored.swap(inbox_.stored);
        inbox_.announced = false;
    }
    for (const std::uint64_t seq : stored)
        unstored_.erase(seq);
    const std::int64_t now = nowMs();
    for (natsMsg* msg : messages) {
        std::uint64_t delivered = 0;
        std::int64_t storedNs = 0;
        const std::uint64_t sseq = streamSeq(msg, &delivered, &storedNs);
        // A gap in the first deliveries: removed by the stream's limits, or
        // lost on the way and delivered again later. takeLost tells which.
        if (delivered == 1 && lastStreamSeq_ && sseq > lastStreamSeq_ + 1)
            for (std::uint64_t m = lastStreamSeq_ + 1; m < sseq; ++m) {
                if (missing_.size() >= MaxMissing) {
                    lost_ += sseq - m;
                    break;
                }
                missing_.insert(m);
            }
        missing_.erase(sseq);
        if (delivered == 1 && sseq > lastStreamSeq_)
            lastStreamSeq_ = sseq;
        const auto site = bridge::siteOf(options_.prefix, natsMsg_GetSubject(msg));
        const std::string_view line(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        const char* id = nullptr;
        std::optional<bridge::MsgId> parsed;
        if (natsMsgHeader_Get(msg, MsgIdHeader, &id) == NATS_OK && id)
            parsed = bridge::parseMsgId(id);
        if (!site || *site == options_.site || !bridge::carried(line) || !parsed || storedNs < skipBeforeNs_) {
            natsMsg_Ack(msg, nullptr);  // this site's own, or not a telegram
            natsMsg_Destroy(msg);
            continue;
        }
        if (streamSeqs_.contains(sseq)) {
            natsMsg_Destroy(msg);  // delivered again while this one still holds it
            continue;
        }
        const std::uint64_t token = nextToken_++;
        switch (sequencer_.offer(*parsed, token, now)) {
        case bridge::Sequencer::Verdict::Duplicate:
            natsMsg_Ack(msg, nullptr);
            natsMsg_Destroy(msg);
            break;
        case bridge::Sequencer::Verdict::Held:
            held_.emplace(token, msg);
            ++streamSeqs_[sseq];
            break;
        case bridge::Sequencer::Verdict::Ready:
            ready_.push_back(msg);
            ++streamSeqs_[sseq];
            break;
        }
        for (const std::uint64_t t : sequencer_.released(now)) {
            const auto it = held_.find(t);
            if (it != held_.end()) {
                ready_.push_back(it->second);
                held_.erase(it);
            }
        }
    }
    if (messages.empty() && !held_.empty()) {
        for (const std::uint64_t t : sequencer_.released(now)) {
            const auto it = held_.find(t);
            if (it != held_.end()) {
                ready_.push_back(it->second);
                held_.erase(it);
            }
        }
    }
    lost_ += sequencer_.takeLost();
}

std::optional<std::string> JetStreamLink::next()
{
    if (ready_.empty())
        return std::nullopt;
    natsMsg* msg = ready_.front();
    ready_.pop_front();
    given_.push_back(msg);
    const auto size = static_cast<std::size_t>(natsMsg_GetDataLength(msg));
    const char* id = nullptr;
    if (note_ && natsMsgHeader_Get(msg, MsgIdHeader, &id) == NATS_OK && id)
        if (auto parsed = bridge::parseMsgId(id))
            note_->given.push_back({std::move(parsed->origin), parsed->seq, static_cast<std::uint32_t>(size + 2)});
    return std::string(natsMsg_GetData(msg), size);
}

void JetStreamLink::hubConnected(const std::string& address, std::uint16_t port, std::int64_t connectedMs,
                                 std::uint64_t ownLines, std::uint64_t ownBytes)
{
    if (!options_.askHub || options_.stateFile.empty())
        return;
    note_ = bridge::HubNote{address, port, connectedMs, ownLines, ownBytes, {}};
}

void JetStreamLink::noteBatch()
{
    if (note_)
        saveState();
}

void JetStreamLink::hubRead(bridge::HubCounts counts)
{
    if (!note_)
        return;
    // The hub cannot have read what the socket has not taken yet.
    const std::size_t n = std::min(bridge::receivedOf(*note_, counts.linesIn, counts.bytesIn), toConfirm_.size());
    if (n == 0)
        return;
    bridge::takeReceived(*note_, n, had_);
    confirm(n);
    saveState();
}

std::size_t JetStreamLink::assumeRead()
{
    const std::size_t n = toConfirm_.size();
    if (note_ && n) {
        bridge::takeReceived(*note_, n, had_);
        saveState();
    }
    confirm(n);
    return n;
}

// Acknowledged once the hub read them: a bridge killed before finds them in
// the stream again, and its note says which of them the hub had.
void JetStreamLink::confirm(std::size_t n)
{
    for (std::size_t i = 0; i < n && !toConfirm_.empty(); ++i) {
        natsMsg_Ack(toConfirm_.front(), nullptr);
        natsMsg_Destroy(toConfirm_.front());
        toConfirm_.pop_front();
    }
}

JetStreamLink::Resolved JetStreamLink::resolve(std::optional<bridge::HubCounts> counts)
{
    if (!pending_)
        return {};
    // The hub read these whole; the rest were not acknowledged and come from
    // the stream again, behind what it had.
    const std::size_t n = counts ? bridge::receivedOf(*pending_, counts->linesIn, counts->bytesIn) : 0;
    bridge::takeReceived(*pending_, n, had_);
    const Resolved r{n, counts ? pending_->given.size() : 0, counts ? 0 : pending_->given.size()};
    for (const auto& [origin, seq] : had_)
        sequencer_.had(origin, seq, nowMs());
    pending_.reset();
    if (!options_.stateFile.empty())
        saveState();
    return r;  // the caller takes the consumer up, if this bridge carries
}

void JetStreamLink::written(std::size_t count)
{
    // The state file says what the hub had before the stream hears of it: a
    // bridge killed in between finds on its next start what it acknowledged.
    // Acknowledged but not in the file, the next bridge would start behind a
    // gap and hold the later telegrams of that origin until GapMs.
    std::vector<natsMsg*> done;
    for (std::size_t i = 0; i < count && !given_.empty(); ++i) {
        natsMsg* msg = given_.front();
        given_.pop_front();
        std::uint64_t delivered = 0;
        const std::uint64_t sseq = streamSeq(msg, &delivered);
        if (auto it = streamSeqs_.find(sseq); it != streamSeqs_.end() && --it->second <= 0)
            streamSeqs_.erase(it);
        if (note_) {
            toConfirm_.push_back(msg);  // acknowledged once the hub's console says it read it
            continue;
        }
        done.push_back(msg);
        const char* id = nullptr;
        if (!options_.stateFile.empty() && natsMsgHeader_Get(msg, MsgIdHeader, &id) == NATS_OK && id)
            if (const auto parsed = bridge::parseMsgId(id)) {
                std::uint64_t& last = had_[parsed->origin];
                last = std::max(last, parsed->seq);
            }
    }
    if (!done.empty() && !options_.stateFile.empty())
        saveState();
    for (natsMsg* msg : done) {
        natsMsg_Ack(msg, nullptr);
        natsMsg_Destroy(msg);
    }
}

// Written beside and renamed over in one step, so that a crash leaves the old
// or the new, never none.
void JetStreamLink::saveState()
{
    while (had_.size() > bridge::Sequencer::MaxOrigins)
        had_.erase(had_.begin());
    const QString name = QString::fromStdString(options_.stateFile);
    const std::string text = note_ ? bridge::stateText(had_, *note_) : bridge::stateText(had_);
    QFile f(name + ".new");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        if (!stateFailed_)
            emit note("cannot write " + name + ".new: " + f.errorString());
        stateFailed_ = true;
        return;
    }
    f.close();
    if (std::rename((options_.stateFile + ".new").c_str(), options_.stateFile.c_str()) != 0 && !stateFailed_) {
        emit note("cannot rename " + name + ".new");
        stateFailed_ = true;
    }
}

void JetStreamLink::rewind()
{
    if (note_) {
        // What the socket took counts as read, as without --http; what it
        // had not taken is given again on the next connection.
        bridge::takeReceived(*note_, toConfirm_.size(), had_);
        confirm(toConfirm_.size());
        note_.reset();
    }
    ready_.insert(ready_.begin(), given_.begin(), given_.end());
    given_.clear();
}

std::uint64_t JetStreamLink::takeLost()
{
    if (!missing_.empty() && js_ && !closing_) {
        jsStreamInfo* si = nullptr;
        jsErrCode code = static_cast<jsErrCode>(0);
        if (js_GetStreamInfo(&si, js_, options_.stream.c_str(), nullptr, &code) == NATS_OK && si) {
            const std::uint64_t first = si->State.FirstSeq;
            while (!missing_.empty() && *missing_.begin() < first) {
                missing_.erase(missing_.begin());
                ++lost_;
            }
        }
        if (si)
            jsStreamInfo_Destroy(si);
    }
    return std::exchange(lost_, 0);
}
std::uint64_t JetStreamLink::takeDroppedOut() { return std::exchange(droppedOut_, 0); }

void JetStreamLink::close()
{
    if (closing_.exchange(true))
        return;
    if (sub_)
        natsSubscription_Destroy(sub_);  // the durable consumer stays on the server
    sub_ = nullptr;
    for (natsMsg* m : ready_)
        natsMsg_Destroy(m);
    for (natsMsg* m : given_)
        natsMsg_Destroy(m);
    for (natsMsg* m : toConfirm_)
        natsMsg_Destroy(m);
    toConfirm_.clear();
    for (auto& [t, m] : held_)
        natsMsg_Destroy(m);
    ready_.clear();
    given_.clear();
    held_.clear();
    {
        // The library's thread may still be delivering: what comes now is freed there.
        const std::lock_guard lock(inbox_.mutex);
        inbox_.closed = true;
        for (natsMsg* m : inbox_.messages)
            natsMsg_Destroy(m);
        inbox_.messages.clear();
    }
    if (js_)
        jsCtx_Destroy(js_);
    js_ = nullptr;
}

}  // namespace zlv
