// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/HubFeed.h"

#include <pthread.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

namespace velmaro {

namespace {

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HubFeed::HubFeed(BoardService& service, const Clock& clock, Changes changes, std::size_t maxQueuedBytes)
    : service_(service),
      clock_(clock),
      changes_(std::move(changes)),
      maxQueued_(maxQueuedBytes),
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

// The records of a batch. Numbers are in the machine's order, unaligned.
enum class HubFeed::Tag : std::uint8_t {
    Time,          // i64 ms: the time of the telegrams after it
    Sender,        // u16 port, u8 new format, 4 x u32 sizes, key, address, short and long name
    Zlv,           // u16 size, text: "ZLV:" and the body the board takes
    Telegram,      // u32 size, u32 body size (~0: none), text, body
    Connected,     // u8 new format, i64 ms, u32 size, key
    Disconnected,  // as Connected
};

namespace {

template <typename T>
void put(char*& to, T value)
{
    std::memcpy(to, &value, sizeof value);
    to += sizeof value;
}

template <typename T>
T get(const char*& from)
{
    T value;
    std::memcpy(&value, from, sizeof value);
    from += sizeof value;
    return value;
}

}  // namespace

void HubFeed::Batch::Free::operator()(char* p) const noexcept { ::operator delete (p, std::align_val_t{64}); }

// Room for a record of `size` bytes after what is written and the line
// being filled; made before a record is begun, so that running out of
// memory leaves no record half written.
void HubFeed::reserve(std::size_t size)
{
    Batch& b = *pending_;
    const std::size_t need = b.size + Line + size + Line;
    if (need <= b.capacity)
        return;
    const std::size_t capacity = std::max<std::size_t>(need, std::max<std::size_t>(2 * b.capacity, 4 << 10));
    const std::size_t rounded = (capacity + 63) / 64 * 64;
    auto* fresh = static_cast<char*>(::operator new (rounded, std::align_val_t{64}));
    if (b.size > 0)
        std::memcpy(fresh, b.data.get(), b.size);
    b.data.reset(fresh);
    b.capacity = rounded;
}

void HubFeed::writeLine()
{
    char* to = pending_->data.get() + pending_->size;
#if defined(__SSE2__)
    const auto* from = reinterpret_cast<const __m128i*>(line_);
    auto* line = reinterpret_cast<__m128i*>(to);
    for (int k = 0; k < 4; ++k)
        _mm_stream_si128(line + k, _mm_load_si128(from + k));
#else
    std::memcpy(to, line_, Line);
#endif
}

void HubFeed::write(const void* from, std::size_t size)
{
    const char* p = static_cast<const char*>(from);
    while (size > 0) {
        const std::size_t n = std::min(size, Line - lineUsed_);
        std::memcpy(line_ + lineUsed_, p, n);
        lineUsed_ += n;
        p += n;
        size -= n;
        if (lineUsed_ == Line) {
            writeLine();
            pending_->size += Line;
            lineUsed_ = 0;
        }
    }
}

// The line begun goes out whole (its tail unused), and every streaming
// store is done before the batch changes hands.
void HubFeed::finishBatch()
{
    if (lineUsed_ > 0) {
        writeLine();
        pending_->size += lineUsed_;
        lineUsed_ = 0;
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void HubFeed::startRead()
{
    readMs_ = clock_.nowMs();
    reserve(1 + sizeof readMs_);
    char head[1 + sizeof readMs_];
    char* to = head;
    put(to, Tag::Time);
    put(to, readMs_);
    write(head, sizeof head);
    haveReadMs_ = true;
}

void HubFeed::addSender(const TInternerClient& source)
{
    const std::string_view texts[] = {source.key, source.peerAddr, source.Kuerzel, source.LangName};
    std::size_t size = 0;
    for (std::string_view t : texts)
        size += t.size();
    reserve(4 + 4 * 4 + size);
    char head[4 + 4 * 4];
    char* to = head;
    put(to, Tag::Sender);
    put(to, source.peerPort);
    put(to, static_cast<std::uint8_t>(source.IstNeu));
    for (std::string_view t : texts)
        put(to, static_cast<std::uint32_t>(t.size()));
    write(head, sizeof head);
    for (std::string_view t : texts)
        write(t.data(), t.size());
    senderId_ = source.id;
    senderNames_ = source.namesSet;
    haveSender_ = true;
}

void HubFeed::addTelegram(std::string_view raw, std::string_view body, bool zlv)
{
    reserve(9 + raw.size() + body.size());
    char head[1 + 2 * sizeof(std::uint32_t)];
    char* to = head;
    put(to, Tag::Telegram);
    put(to, static_cast<std::uint32_t>(raw.size()));
    put(to, zlv ? static_cast<std::uint32_t>(body.size()) : ~std::uint32_t{0});
    write(head, sizeof head);
    write(raw.data(), raw.size());
    write(body.data(), body.size());
}

// This runs for every telegram: the usual one, a new-format "ZLV:" line
// passed on as it came (its body is the text after "ZLV:"), is one copy
// into the line being written.
void HubFeed::telegram(const TInternerClient& source, std::string_view text, const Routing& r) noexcept
{
    try {
        if (!haveReadMs_) [[unlikely]]
            startRead();
        if (source.id != senderId_ || source.namesSet != senderNames_ || !haveSender_) [[unlikely]]
            addSender(source);
        const std::string_view neu = r.TextNeu;
        if (source.IstNeu && r.Weiterleiten && text.size() <= Line - 3 && neu.size() == text.size() + 2
            && text.starts_with("ZLV:")) {
            if (pending_->size + 3 * Line > pending_->capacity) [[unlikely]]
                reserve(Line);
            char* to = line_ + lineUsed_;
            to[0] = static_cast<char>(Tag::Zlv);
            const auto size = static_cast<std::uint16_t>(text.size());
            std::memcpy(to + 1, &size, sizeof size);
            std::memcpy(to + 3, text.data(), text.size());
            lineUsed_ += 3 + text.size();
            if (lineUsed_ >= Line) {
                writeLine();
                pending_->size += Line;
                lineUsed_ -= Line;
                std::memcpy(line_, line_ + Line, Line);
            }
            return;
        }
        // What new-format receivers get: "ZLV:" + body + CR LF, for both formats.
        const bool zlv = r.Weiterleiten && neu.starts_with("ZLV:") && neu.size() >= 6;
        addTelegram(text, zlv ? neu.substr(4, neu.size() - 6) : std::string_view(), zlv);
    } catch (...) {
        // Room is made before a record begins: nothing half made goes over.
        failures_.fetch_add(1, std::memory_order_relaxed);
    }
}

void HubFeed::addConnection(const TInternerClient& client, bool connected)
{
    reserve(1 + 1 + 8 + 4 + client.key.size());
    char head[1 + 1 + 8 + 4];
    char* to = head;
    put(to, connected ? Tag::Connected : Tag::Disconnected);
    put(to, static_cast<std::uint8_t>(client.IstNeu));
    put(to, clock_.nowMs());
    put(to, static_cast<std::uint32_t>(client.key.size()));
    write(head, sizeof head);
    write(client.key.data(), client.key.size());
}

void HubFeed::connected(const TInternerClient& client) noexcept
{
    try {
        addConnection(client, true);
        handOver();
    } catch (...) {
        failures_.fetch_add(1, std::memory_order_relaxed);
    }
}

void HubFeed::disconnected(const TInternerClient& client) noexcept
{
    try {
        addConnection(client, false);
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

// One lock per read. The board's thread is woken only from its deep sleep,
// or when WakeBytes wait: while telegrams come it looks every PollMs by
// itself, so that a bus busy with many small reads does not pay a wake-up
// for each.
void HubFeed::handOver()
{
    if (pending_->size == 0 && lineUsed_ == 0)
        return;
    const std::size_t partial = lineUsed_;
    finishBatch();
    bool wake = false;
    try {
        std::unique_lock lock(m_);
        const std::size_t size = pending_->footprint();
        if (queuedBytes_ > 0 && queuedBytes_ + size > maxQueued_) {
            waits_.fetch_add(1, std::memory_order_relaxed);
            wake = sleep_ != Sleep::Awake;
            lock.unlock();
            if (wake)
                work_.notify_one();
            lock.lock();
            done_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + size <= maxQueued_; });
        }
        // The next batch first: out of memory, the gathered one stays
        // pending and goes with the next hand-over (below).
        std::unique_ptr<Batch> next;
        if (spare_.empty()) {
            next = std::make_unique<Batch>();  // rare: the batches come back
        } else {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
        queue_.push_back(std::move(pending_));  // on failure pending_ is left as it was
        pending_ = std::move(next);
        queuedBytes_ += size;
        if (queuedBytes_ > mostQueued_.load(std::memory_order_relaxed))
            mostQueued_.store(queuedBytes_, std::memory_order_relaxed);
        ++handedOver_;
        wake = sleep_ == Sleep::Deep || (sleep_ == Sleep::Polling && queuedBytes_ >= WakeBytes);
    } catch (...) {
        // Not handed over: the line begun is the line being written again.
        pending_->size -= partial;
        lineUsed_ = partial;
        throw;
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
    std::vector<std::unique_ptr<Batch>> taken;
    std::int64_t lastWorkMs = 0;  // when the last batch came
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
            if (now - lastWorkMs < LingerMs) {
                sleep_ = Sleep::Polling;
                work_.wait_for(lock, std::chrono::milliseconds(PollMs), [&] { return !queue_.empty() || stopping_; });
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
        lastWorkMs = steadyMs();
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
    const char* at = batch.data.get();
    const char* const end = at + batch.size;
    // Out of memory inside a record leaves no way to the next one: the rest
    // of the batch is counted as failed.
    try {
        while (at < end) {
            const auto tag = get<Tag>(at);
            switch (tag) {
            case Tag::Time:
                timeMs_ = get<std::int64_t>(at);
                break;
            case Tag::Sender: {
                peerPort_ = get<std::uint16_t>(at);
                newFormat_ = get<std::uint8_t>(at) != 0;
                std::uint32_t sizes[4];
                for (std::uint32_t& n : sizes)
                    n = get<std::uint32_t>(at);
                std::string* texts[] = {&key_, &peerAddr_, &shortName_, &longName_};
                for (int k = 0; k < 4; ++k) {
                    texts[k]->assign(at, sizes[k]);
                    at += sizes[k];
                }
                origin_ = positions::Origin{peerAddr_, peerPort_, shortName_, longName_};
                break;
            }
            case Tag::Zlv:
            case Tag::Telegram: {
                // Refilled in place: a fresh one would be zeroed for every telegram.
                LoggedTelegram& t = logged_;
                if (tag == Tag::Zlv) {
                    const auto size = get<std::uint16_t>(at);
                    t.raw = std::string_view(at, size);
                    t.zlvBody = t.raw.substr(4);
                    at += size;
                } else {
                    const auto size = get<std::uint32_t>(at);
                    const auto body = get<std::uint32_t>(at);
                    t.raw = std::string_view(at, size);
                    at += size;
                    if (body == ~std::uint32_t{0}) {
                        t.zlvBody.reset();
                    } else {
                        t.zlvBody = std::string_view(at, body);
                        at += body;
                    }
                }
                t.timeMs = timeMs_;
                t.key = key_;
                t.peerAddr = peerAddr_;
                t.peerPort = peerPort_;
                t.shortName = shortName_;
                t.longName = longName_;
                t.newFormat = newFormat_;
                const auto& changed = service_.telegram(t, origin_);
                if (!changed.empty()) {
                    ++processedSincePublish_;
                    if (changes_)
                        changes_(service_, changed);
                }
                break;
            }
            case Tag::Connected:
            case Tag::Disconnected: {
                const bool neu = get<std::uint8_t>(at) != 0;
                const auto timeMs = get<std::int64_t>(at);
                const auto size = get<std::uint32_t>(at);
                const std::string_view key(at, size);
                at += size;
                service_.connection(timeMs, key, neu, tag == Tag::Connected);
                break;
            }
            }
        }
    } catch (...) {
        failures_.fetch_add(1, std::memory_order_relaxed);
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
