// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/Hub.h"

#include "telegram/Telegram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velmaro {

using telegram::Format;

std::int64_t SystemClock::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Hub::Hub(LogSink& log, const Clock& clock)
    : log_(log),
      clock_(clock)
{
}

Hub::~Hub() = default;

TInternerClient* Hub::find(ClientId id) const
{
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second.get();
}

const TInternerClient* Hub::client(ClientId id) const { return find(id); }

void ClientList::reserve(std::size_t more)
{
    const std::size_t want = items_.size() + more;
    if (want > items_.capacity())
        items_.reserve(std::max(want, items_.capacity() * 2));
}

void ClientList::push_back(TInternerClient* c)
{
    c->listAt = items_.size();
    items_.push_back(c);
    ++live_;
}

void ClientList::erase(TInternerClient* c)
{
    if (c->listAt >= items_.size() || items_[c->listAt] != c)
        return;
    items_[c->listAt] = nullptr;
    --live_;
    const std::size_t gaps = items_.size() - live_;
    if (live_ == 0) {
        items_.clear();
    } else if (gaps > 32 && gaps > live_) {
        std::size_t to = 0;
        for (TInternerClient* k : items_)
            if (k) {
                k->listAt = to;
                items_[to++] = k;
            }
        items_.resize(to);
    }
}

std::vector<ClientId> ClientList::ids() const
{
    std::vector<ClientId> r;
    r.reserve(live_);
    forEach([&r](const TInternerClient& c) { r.push_back(c.id); });
    return r;
}

ClientId Hub::accept(Format format, std::string peerAddr, std::uint16_t peerPort)
{
    auto fresh = std::make_unique<TInternerClient>();
    TInternerClient& c = *fresh;
    c.id = ++lastId_;
    c.peerAddr = std::move(peerAddr);
    c.peerPort = peerPort;
    c.key = c.peerAddr + ':' + std::to_string(peerPort);
    c.logLinePart = c.key + "|||";
    c.logClientPart = escapedClientPart(c.key, {}, {});
    // Ready before the row shows: an observer may read the client at once.
    c.VerbundenSeit = clock_.nowMs();
    c.IstNeu = format == Format::New;

    auto& list = format == Format::New ? new_ : old_;
    list.reserve(1);
    rows_.reserve(1);  // the row insert below cannot fail half-way
    byId_.emplace(c.id, std::move(fresh));
    list.push_back(&c);  // reserved: cannot fail

    const std::size_t rowsBefore = rows_.size();
    try {
        addRow(c);
        Protokoll("Verbinde mit Client " + c.key);
    } catch (...) {
        // The socket layer drops a connection whose accept failed; leave no trace.
        if (rows_.size() != rowsBefore) {
            if (observer_)
                observer_->beforeRemove(static_cast<int>(rowsBefore));
            rows_.pop_back();
            if (observer_)
                observer_->afterRemove();
        }
        list.erase(&c);
        byId_.erase(c.id);  // frees c
        throw;
    }
    if (telegramObserver_)
        telegramObserver_->connected(c);
    return c.id;
}

// A peer on both ports gets one row only: the first connection's.
void Hub::addRow(TInternerClient& c)
{
    if (rows_.contains(c.key))
        return;
    const int row = static_cast<int>(rows_.size());
    if (observer_)
        observer_->beforeInsert(row);
    rows_.push_back({c.key, c.id});  // on a failure it leaves no row
    if (observer_)
        observer_->afterInsert();
}

void Hub::dataAvailable(ClientId id, std::string_view bytes)
{
    TInternerClient* c = find(id);
    if (!c || c->ended)
        return;
    c->counters.bytesIn += bytes.size();
    counters_.bytesIn += bytes.size();
    reading_ = bytes;
    try {
        c->framer.feed(
            c->format(), bytes, [this, c](std::string_view t, std::string_view end) { TelegrammFertig(*c, t, end); },
            [this, c](std::string_view lineEnds) { lineEndsBeforeTelegram(*c, lineEnds); });
    } catch (...) {
        // What was routed before the failure still goes out.
        if (telegramObserver_)
            telegramObserver_->endOfRead();
        endDelivery();
        throw;
    }
    if (telegramObserver_)
        telegramObserver_->endOfRead();
    endDelivery();
}

// The client list shows the line ends between telegrams; it repaints only
// when they differ from the ones shown, not for every telegram.
void Hub::lineEndsBeforeTelegram(TInternerClient& c, std::string_view lineEnds)
{
    // Nearly always the same two bytes: compared inline, not by a library call.
    const std::string& shown = c.ZeilenEndeAnzeige;
    bool same = shown.size() == lineEnds.size();
    for (std::size_t i = 0; same && i < shown.size(); ++i)
        same = shown[i] == lineEnds[i];
    if (same)
        return;
    c.ZeilenEndeAnzeige.assign(lineEnds);
    repaint();
}

namespace {

// A new-format "ZLV" line goes to new-format receivers as it came, CR LF
// included. When the framer hands it over as a view of the bytes read (it
// came whole in this read) and CR LF ended it, those bytes are what the
// receivers get, and a run of such lines goes out as one copy of the read.
std::string_view asItCame(std::string_view t, std::string_view lineEnd, std::string_view read)
{
    if (lineEnd.empty() || lineEnd[0] != '\r' || t.data() + t.size() != lineEnd.data() || !t.starts_with("ZLV:"))
        return {};
    if (lineEnd.data() + 1 >= read.data() + read.size() || lineEnd[1] != '\n')
        return {};
    return {t.data(), t.size() + 2};
}

}  // namespace

void Hub::TelegrammFertig(TInternerClient& c, std::string_view t, std::string_view lineEnd)
{
    if (c.ended)  // cut off while this delivery was being framed
        return;
    ++c.counters.telegramsIn;
    // Key|LangName|Kuerzel|T, in its two parts: this runs for every telegram.
    const NameFields names{c.key.size() + 1, c.LangName.size(), c.Kuerzel.size()};
    log_.logTelegram(c.logLinePart, t, c.logClientPart, c.namesHoldBar ? &names : nullptr);
    Vermittle(c.format(), t, routing_, !old_.empty());
    if (routing_.Weiterleiten)
        ++counters_.telegramsIn;
    else if (routing_.setNames)
        ++counters_.idLinesIn;
    else if (!routing_.answer.empty())
        ++counters_.pingLinesIn;
    else
        ++counters_.otherLinesIn;
    if (telegramObserver_)
        telegramObserver_->telegram(c, t, routing_);
    carryOut(c, routing_, c.IstNeu && routing_.Weiterleiten ? asItCame(t, lineEnd, reading_) : std::string_view());
}

void Hub::carryOut(TInternerClient& source, const Routing& r, std::string_view asCame)
{
    if (r.setNames)
        SetzeNamen(source, r.shortName, r.longName);
    if (!r.answer.empty()) {
        flushBatches();  // queues fill in the order the telegrams came
        SendStr(source, r.roleQuery && !roleAnswer_.empty() ? std::string_view(roleAnswer_) : r.answer, true);
    }
    if (!r.Weiterleiten)
        return;
    if (batchSource_ != &source)
        startBatches(source);
    // New-format receivers first, then old-format ones, each in accept order.
    fanOut(source, r.TextNeu, batchNew_, new_, asCame);
    fanOut(source, r.TextAlt, batchOld_, old_);
}

// A delivery of thousands of telegrams to a thousand receivers would cost
// millions of small appends; instead the texts of one source's delivery are
// gathered per format and each receiver's queue grows once, by the whole
// batch. The bytes and their order per receiver are the same. Near the queue
// limit the batch goes out first and the telegram is sent one by one, so a
// receiver is cut off at exactly the telegram that passes the limit.
void Hub::startBatches(const TInternerClient& source)
{
    flushBatches();
    batchSource_ = &source;
    measureRoom(batchNew_, new_);
    measureRoom(batchOld_, old_);
}

void Hub::measureRoom(Batch& batch, const ClientList& list) const
{
    std::size_t fullest = 0;
    batch.receivers = false;
    list.forEach([&](const TInternerClient& c) {
        if (&c == batchSource_ || c.outputClosed)
            return;
        batch.receivers = true;
        fullest = std::max(fullest, c.queue.size());
    });
    batch.room = OutputQueue::MaxWaiting - fullest;
}

void Hub::fanOut(const TInternerClient& source, const std::string& text, Batch& batch, const ClientList& list,
                 std::string_view asCame)
{
    if (!batch.receivers)
        return;
    const auto span = static_cast<std::size_t>(batch.spanEnd - batch.spanBegin);
    if (batch.bytes.size() + span + text.size() <= batch.room) {
        ++batch.telegrams;
        if (!asCame.empty() && (span == 0 || asCame.data() == batch.spanEnd)) {
            if (span == 0)
                batch.spanBegin = asCame.data();
            batch.spanEnd = asCame.data() + asCame.size();
            return;
        }
        batch.bytes.append(batch.spanBegin, span);
        batch.spanBegin = batch.spanEnd = nullptr;
        if (!asCame.empty()) {
            batch.spanBegin = asCame.data();
            batch.spanEnd = asCame.data() + asCame.size();
        } else {
            batch.bytes.append(text);
        }
        return;
    }
    flushBatches();
    // SendStr never changes the lists: a cut-off client is released later.
    list.forEach([&](TInternerClient& c) {
        if (&c != &source)
            SendStr(c, text);
    });
    measureRoom(batchNew_, new_);
    measureRoom(batchOld_, old_);
}

void Hub::endDelivery()
{
    try {
        flushBatches();
    } catch (...) {
        batchSource_ = nullptr;
        for (Batch* b : {&batchNew_, &batchOld_}) {
            b->bytes.clear();
            b->spanBegin = b->spanEnd = nullptr;
            b->telegrams = 0;
        }
        throw;
    }
    batchSource_ = nullptr;
}

void Hub::flushBatches()
{
    flushBatch(batchNew_, new_);
    flushBatch(batchOld_, old_);
}

void Hub::flushBatch(Batch& batch, const ClientList& list)
{
    const std::string_view span(batch.spanBegin, static_cast<std::size_t>(batch.spanEnd - batch.spanBegin));
    if (batch.bytes.empty() && span.empty())
        return;
    list.forEach([&](TInternerClient& c) {
        if (&c == batchSource_ || c.outputClosed)
            return;
        const bool wasEmpty = c.queue.empty();
        c.queue.append(batch.bytes, span);  // within the room measured for this batch
        c.counters.telegramsOut += batch.telegrams;
        counters_.deliveriesOut += batch.telegrams;
        if (wasEmpty)
            writable_.push_back(c.id);
    });
    batch.room -= batch.bytes.size() + span.size();  // every receiver grew by the batch
    batch.bytes.clear();
    batch.spanBegin = batch.spanEnd = nullptr;
    batch.telegrams = 0;
}

void Hub::ended(ClientId id, EndReason why) noexcept
{
    if (TInternerClient* c = find(id))
        endClient(*c, why);
}

void Hub::outputFailed(ClientId id) noexcept
{
    if (TInternerClient* c = find(id))
        closeOutput(*c);
}

void Hub::endClient(TInternerClient& c, EndReason why) noexcept
{
    if (c.endReason == EndReason::Unknown)
        c.endReason = why;
    c.ended = true;
    closeOutput(c);
}

void Hub::closeOutput(TInternerClient& c) noexcept
{
    c.outputClosed = true;
    c.queue.release();
}

void Hub::release(ClientId id) { releaseClient(id, true); }

void Hub::releaseAtStop(ClientId id) { releaseClient(id, false); }

void Hub::releaseClient(ClientId id, bool logged)
{
    const auto it = byId_.find(id);
    if (it == byId_.end())
        return;
    // Forgotten even when the log line fails: the socket layer frees its side regardless.
    const std::unique_ptr<TInternerClient> gone = std::move(it->second);
    TInternerClient& c = *gone;
    byId_.erase(it);
    remember(c);
    (c.IstNeu ? new_ : old_).erase(&c);

    // The row of a peer on both ports goes with either of its connections.
    const int i = SucheClient(c.key);
    if (i != -1) {
        if (observer_)
            observer_->beforeRemove(i);
        rows_.erase(static_cast<std::size_t>(i));
        if (observer_)
            observer_->afterRemove();
    }
    if (telegramObserver_)
        telegramObserver_->disconnected(c);
    if (logged)
        Protokoll("Trenne von Client " + c.key + ", Dauer: " + formatDuration(clock_.nowMs() - c.VerbundenSeit));
}

void Hub::remember(const TInternerClient& c) noexcept
{
    // Out of memory for the record: the connection is forgotten, as before.
    try {
        if (closed_.size() >= MaxClosed)
            closed_.pop_front();
        closed_.push_back({c.peerAddr, c.peerPort, c.IstNeu, c.Kuerzel, c.LangName, c.VerbundenSeit, clock_.nowMs(),
                           c.counters, c.endReason, c.cutAtBytes});
    } catch (...) {
    }
    ++closedTotal_;
}

std::string_view endReasonName(EndReason r)
{
    switch (r) {
    case EndReason::ClosedByClient:
        return "closed_by_client";
    case EndReason::Reset:
        return "reset";
    case EndReason::Error:
        return "error";
    case EndReason::SlowConsumer:
        return "slow_consumer";
    case EndReason::SpareSteppedBack:
        return "spare_stepped_back";
    case EndReason::HubStopping:
        return "hub_stopping";
    case EndReason::Unknown:
        break;
    }
    return "unknown";
}

void Hub::ClientBgException(std::string_view className, std::string_view message)
{
    failure("Client-Ausnahmefehler: ", className, message);
}

void Hub::ServerBgException(std::string_view className, std::string_view message)
{
    failure("Server-Ausnahmefehler: ", className, message);
}

void Hub::failure(std::string_view prefix, std::string_view className, std::string_view message)
{
    std::string z(prefix);
    z.append(className).append(": ").append(message);
    Protokoll(z);
}

int Hub::SucheClient(std::string_view key) const { return rows_.find(key); }

void Hub::takeWritable(std::vector<ClientId>& out)
{
    out.clear();
    out.swap(writable_);
}

void Hub::takeCutOff(std::vector<ClientId>& out)
{
    out.clear();
    out.swap(cutOff_);
}

std::string_view Hub::waiting(ClientId id) const
{
    const TInternerClient* c = find(id);
    return c ? c->queue.waiting() : std::string_view();
}

void Hub::written(ClientId id, std::size_t n)
{
    TInternerClient* c = find(id);
    if (!c || n == 0)
        return;
    n = std::min(n, c->queue.size());
    c->queue.written(n);
    c->counters.bytesOut += n;
    counters_.bytesOut += n;
}

void Hub::SendStr(TInternerClient& c, std::string_view bytes, bool answer)
{
    if (c.outputClosed || bytes.empty())
        return;
    const bool wasEmpty = c.queue.empty();
    if (bytes.size() > OutputQueue::MaxWaiting - c.queue.size()) {
        cutOff(c);
        return;
    }
    c.queue.append(bytes);
    ++c.counters.telegramsOut;
    if (answer)
        ++counters_.pongLinesOut;
    else
        ++counters_.deliveriesOut;
    if (wasEmpty)
        writable_.push_back(c.id);
}

void Hub::cutOff(TInternerClient& c)
{
    // Ended and queued for the socket layer first: a failing log line must not leave it open.
    c.cutAtBytes = c.queue.size();
    endClient(c, EndReason::SlowConsumer);
    cutOff_.push_back(c.id);
    ++counters_.slowConsumerCuts;
    ClientBgException("ESocketException",
                      "more than 32 MiB waiting for " + c.key + ", which does not read; connection aborted");
}

void Hub::SetzeNamen(TInternerClient& c, std::string_view shortName, std::string_view longName)
{
    c.Kuerzel = telegram::trimBlanks(telegram::NormLaenge(shortName, 5));
    c.LangName = telegram::trimBlanks(longName);
    c.namesHoldBar = c.Kuerzel.find('|') != std::string::npos || c.LangName.find('|') != std::string::npos;
    c.logLinePart = c.key + '|' + c.LangName + '|' + c.Kuerzel + '|';
    c.logClientPart = escapedClientPart(c.key, c.LangName, c.Kuerzel);
    ++c.namesSet;
    repaint();
}

void Hub::repaint()
{
    if (observer_)
        observer_->repaint();
}

std::string formatDuration(std::int64_t ms)
{
    if (ms < 0)
        ms = 0;
    const std::int64_t s = (ms / 1000) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

}  // namespace velmaro
