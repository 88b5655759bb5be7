// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/HubFeed.h"

#include "telegram/Telegram.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace velmaro {

namespace {

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HubFeed::HubFeed(BoardService& service, const Clock& clock, Changes changes)
    : service_(service),
      clock_(clock),
      changes_(std::move(changes)),
      pending_(std::make_unique<Batch>())
{
    service_.beginBatch();
    publishedAtMs_ = steadyMs();
    thread_ = std::thread([this] { run(); });
}

HubFeed::~HubFeed()
{
    handOver();
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

// ---- The bus thread ----

HubFeed::Batch::Item& HubFeed::add(Batch::Kind kind, std::initializer_list<std::string_view> texts)
{
    Batch& b = *pending_;
    std::size_t size = 0;
    for (std::string_view t : texts)
        size += t.size();
    const std::size_t at = b.bytes.size();
    // One resize and plain copies: appending piece by piece would check the
    // room for each.
    b.bytes.resize(at + size);
    char* to = b.bytes.data() + at;
    Batch::Item& item = b.items.emplace_back();
    item.at = static_cast<std::uint32_t>(at);
    std::size_t k = 0;
    for (std::string_view t : texts) {
        if (!t.empty())
            std::memcpy(to, t.data(), t.size());
        to += t.size();
        item.sizes[k++] = static_cast<std::uint32_t>(t.size());
    }
    for (; k < 4; ++k)
        item.sizes[k] = 0;
    item.kind = kind;
    item.timeMs = 0;
    item.port = 0;
    item.newFormat = false;
    item.hasBody = false;
    return item;
}

void HubFeed::telegram(const TInternerClient& source, std::string_view text, const Routing& r) noexcept
{
    const std::size_t items = pending_->items.size();
    const std::size_t bytes = pending_->bytes.size();
    try {
        if (!haveReadMs_) {
            readMs_ = clock_.nowMs();
            haveReadMs_ = true;
        }
        if (!haveSender_ || source.id != senderId_ || source.namesSet != senderNames_) {
            Batch::Item& s =
                add(Batch::Kind::Sender, {source.key, source.peerAddr, source.Kuerzel, source.LangName});
            s.port = source.peerPort;
            senderId_ = source.id;
            senderNames_ = source.namesSet;
            haveSender_ = true;
        }
        // What new-format receivers get: "ZLV:" + body + CR LF, for both formats.
        const std::string_view neu = r.TextNeu;
        const bool zlv = r.Weiterleiten && neu.starts_with("ZLV:") && neu.size() >= 6;
        const std::string_view body = zlv ? neu.substr(4, neu.size() - 6) : std::string_view();
        Batch::Item& t = add(Batch::Kind::Telegram, {text, body});
        t.timeMs = readMs_;
        t.newFormat = source.IstNeu;
        t.hasBody = zlv;
    } catch (...) {
        // Nothing half made goes over, and the next telegram tells its sender anew.
        pending_->items.resize(items);
        pending_->bytes.resize(bytes);
        haveSender_ = false;
        failures_.fetch_add(1, std::memory_order_relaxed);
    }
}

void HubFeed::connected(const TInternerClient& client) noexcept
{
    try {
        Batch::Item& c = add(Batch::Kind::Connected, {client.key});
        c.timeMs = clock_.nowMs();
        c.newFormat = client.IstNeu;
        handOver();
    } catch (...) {
        failures_.fetch_add(1, std::memory_order_relaxed);
    }
}

void HubFeed::disconnected(const TInternerClient& client) noexcept
{
    try {
        Batch::Item& c = add(Batch::Kind::Disconnected, {client.key});
        c.timeMs = clock_.nowMs();
        c.newFormat = client.IstNeu;
        // An end inside a read goes with the read's telegrams.
        if (!haveReadMs_)
            handOver();
    } catch (...) {
        failures_.fetch_add(1, std::memory_order_relaxed);
    }
}

void HubFeed::endOfRead() noexcept
{
    haveReadMs_ = false;
    try {
        handOver();
    } catch (...) {
        failures_.fetch_add(1, std::memory_order_relaxed);
    }
}

// One lock per read. The board's thread is woken only from its deep sleep:
// while telegrams come it looks every PollMs by itself, so that a bus busy
// with many small reads does not pay a wake-up for each.
void HubFeed::handOver()
{
    if (pending_->items.empty())
        return;
    bool wake = false;
    {
        std::unique_lock lock(m_);
        const std::size_t size = pending_->footprint();
        if (queuedBytes_ > 0 && queuedBytes_ + size > MaxQueuedBytes) {
            waits_.fetch_add(1, std::memory_order_relaxed);
            wake = sleep_ == Sleep::Deep;
            lock.unlock();
            if (wake)
                work_.notify_one();
            lock.lock();
            done_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + size <= MaxQueuedBytes; });
        }
        queuedBytes_ += size;
        if (queuedBytes_ > mostQueued_.load(std::memory_order_relaxed))
            mostQueued_.store(queuedBytes_, std::memory_order_relaxed);
        std::unique_ptr<Batch> next;
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
        queue_.push_back(std::move(pending_));
        ++handedOver_;
        wake = sleep_ == Sleep::Deep;
        // A batch of its own when none is spare: made outside the lock would
        // be nicer, but it is rare (the spares come back).
        pending_ = next ? std::move(next) : std::make_unique<Batch>();
    }
    if (wake)
        work_.notify_one();
}

void HubFeed::sync()
{
    handOver();
    std::unique_lock lock(m_);
    const std::uint64_t target = handedOver_;
    // Published as well: the sync's caller may read the published board.
    ++handedOver_;
    queue_.push_back(nullptr);
    const bool wake = sleep_ != Sleep::Awake;
    lock.unlock();
    if (wake)
        work_.notify_one();
    lock.lock();
    done_.wait(lock, [&] { return processed_ > target; });
}

// ---- The board's thread ----

void HubFeed::run()
{
    pthread_setname_np(pthread_self(), "board");
    publishIfDue(true);  // the board kept from before the restart, at once
    std::deque<std::unique_ptr<Batch>> taken;
    bool recent = false;  // telegrams came since the last deep sleep
    std::unique_lock lock(m_);
    for (;;) {
        while (queue_.empty() && !stopping_) {
            const std::int64_t now = steadyMs();
            const bool unpublished = processedSincePublish_ > 0;
            const std::int64_t publishIn = publishedAtMs_ + PublishMs - now;
            if (unpublished && publishIn <= 0) {
                lock.unlock();
                publishIfDue(true);
                lock.lock();
                continue;
            }
            if (recent) {
                sleep_ = Sleep::Polling;
                const bool woken = work_.wait_for(lock, std::chrono::milliseconds(PollMs),
                                                  [&] { return !queue_.empty() || stopping_; });
                if (!woken)
                    recent = false;
            } else {
                sleep_ = Sleep::Deep;
                if (unpublished)
                    work_.wait_for(lock, std::chrono::milliseconds(publishIn));
                else
                    work_.wait(lock);
            }
            sleep_ = Sleep::Awake;
        }
        if (queue_.empty() && stopping_)
            break;
        taken.swap(queue_);
        queuedBytes_ = 0;
        lock.unlock();
        done_.notify_all();  // room again
        std::uint64_t done = 0;
        bool syncAsked = false;
        for (auto& b : taken) {
            ++done;
            if (!b) {
                syncAsked = true;
                continue;
            }
            process(*b);
            b->clear();
        }
        try {
            service_.endOfBatch();
        } catch (...) {
            failures_.fetch_add(1, std::memory_order_relaxed);
        }
        publishIfDue(syncAsked);
        recent = true;
        lock.lock();
        for (auto& b : taken)
            if (b)
                spare_.push_back(std::move(b));
        taken.clear();
        processed_ += done;
        done_.notify_all();
    }
    lock.unlock();
    try {
        service_.endOfBatch();
    } catch (...) {
        failures_.fetch_add(1, std::memory_order_relaxed);
    }
    publishIfDue(true);
}

void HubFeed::process(const Batch& batch)
{
    const char* bytes = batch.bytes.data();
    for (const Batch::Item& item : batch.items) {
        const char* at = bytes + item.at;
        try {
            switch (item.kind) {
            case Batch::Kind::Sender: {
                key_.assign(at, item.sizes[0]);
                at += item.sizes[0];
                peerAddr_.assign(at, item.sizes[1]);
                at += item.sizes[1];
                shortName_.assign(at, item.sizes[2]);
                at += item.sizes[2];
                longName_.assign(at, item.sizes[3]);
                peerPort_ = item.port;
                origin_ = positions::Origin{peerAddr_, peerPort_, shortName_, longName_};
                break;
            }
            case Batch::Kind::Telegram: {
                // Refilled in place: a fresh one would be zeroed for every telegram.
                LoggedTelegram& t = logged_;
                t.timeMs = item.timeMs;
                t.key = key_;
                t.peerAddr = peerAddr_;
                t.peerPort = peerPort_;
                t.shortName = shortName_;
                t.longName = longName_;
                t.newFormat = item.newFormat;
                t.raw = std::string_view(at, item.sizes[0]);
                if (item.hasBody)
                    t.zlvBody = std::string_view(at + item.sizes[0], item.sizes[1]);
                else
                    t.zlvBody.reset();
                const auto& changed = service_.telegram(t, origin_);
                if (!changed.empty()) {
                    ++processedSincePublish_;
                    if (changes_)
                        changes_(service_, changed);
                }
                break;
            }
            case Batch::Kind::Connected:
            case Batch::Kind::Disconnected:
                service_.connection(item.timeMs, std::string_view(at, item.sizes[0]), item.newFormat,
                                    item.kind == Batch::Kind::Connected);
                break;
            }
        } catch (...) {
            failures_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void HubFeed::publishIfDue(bool force)
{
    const std::int64_t now = steadyMs();
    if (!force && now - publishedAtMs_ < PublishMs)
        return;
    if (processedSincePublish_ > 0 || force) {
        try {
            service_.publish();
        } catch (...) {
            failures_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    processedSincePublish_ = 0;
    publishedAtMs_ = now;
}

}  // namespace velmaro
