// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Feeds the board service from the hub core: every logged telegram with its
// sender, every connect and end. ZLV telegrams of both formats reach the
// board alike, as the new-format text the hub passes on.
//
// The board and the archive's records are made on a thread of their own:
// the bus thread only copies each telegram's bytes into a batch and hands
// the batch over once per read, so what the board costs is not paid by the
// delivery. Nothing is dropped on the way: a board thread that falls
// MaxQueuedBytes behind makes the bus wait for it (it does no I/O, so it
// only ever falls behind by its CPU); the archive behind it drops and
// counts past its own bound as before.
#include "Velmaro/archive/BoardService.h"
#include "Velmaro/core/Hub.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmaro {

class HubFeed : public TelegramObserver {
public:
    // Called on the board's thread with the positions a telegram changed
    // (the live view); may be empty.
    using Changes = std::function<void(const BoardService&, const std::vector<std::uint32_t>&)>;

    // What the bus thread may have handed over and the board's thread not
    // yet done. Small on purpose: the batches go round between the two
    // threads, and the bus writes a telegram faster into memory that is
    // still in a cache than into memory that has gone cold.
    static constexpr std::size_t MaxQueuedBytes = std::size_t{2} << 20;
    // Past this the bus wakes the board's thread rather than wait for its next look.
    static constexpr std::size_t WakeBytes = std::size_t{256} << 10;
    // How often the board's thread publishes the board for others (the console).
    static constexpr int PublishMs = 100;
    // How long the board's thread sleeps between looks while telegrams come,
    // so that the bus need not wake it for every read (a wake-up is a system
    // call on the bus thread before the read's telegrams go out), and for
    // how long after the last batch it goes on looking before it sleeps
    // until woken.
    static constexpr int PollMs = 1;
    static constexpr int LingerMs = 10;

    HubFeed(BoardService& service, const Clock& clock, Changes changes = {},
            std::size_t maxQueuedBytes = MaxQueuedBytes);
    // Hands over what is left and waits until the board's thread has done it all.
    ~HubFeed() override;
    HubFeed(const HubFeed&) = delete;
    HubFeed& operator=(const HubFeed&) = delete;

    void telegram(const TInternerClient& source, std::string_view text, const Routing& r) noexcept override;
    void connected(const TInternerClient& client) noexcept override;
    void disconnected(const TInternerClient& client) noexcept override;
    // The telegrams of the read go over, and the next read reads the clock anew.
    void endOfRead() noexcept override;

    // Bus thread: waits until the board's thread has done everything handed
    // over so far and published the board.
    void sync();

    // Telegrams the feed could not take (out of memory); the bus went on.
    std::uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }
    // Times the bus waited for the board's thread, and the most it was behind.
    std::uint64_t waits() const { return waits_.load(std::memory_order_relaxed); }
    std::size_t mostQueuedBytes() const { return mostQueued_.load(std::memory_order_relaxed); }

private:
    // What one read (or one connect or end) hands over: records one after
    // another in one string, each a tag and its fields (Tag). A telegram of
    // the usual kind takes three bytes more than its text: the fewer bytes
    // go from one core to the other, the less the bus waits for them.
    struct Batch {
        struct Free {
            void operator()(char* p) const noexcept;
        };
        std::unique_ptr<char, Free> data;  // on a cache line's start
        std::size_t capacity = 0;
        std::size_t size = 0;
        // What it holds, used or not: a queue of many small batches must not
        // hold more memory than its bound says.
        std::size_t footprint() const { return capacity; }
        void clear() { size = 0; }
    };
    enum class Tag : std::uint8_t;
    enum class Sleep : std::uint8_t { Awake, Polling, Deep };

    void startRead();
    void addSender(const TInternerClient& source);
    void addTelegram(std::string_view raw, std::string_view body, bool zlv);
    void addConnection(const TInternerClient& client, bool connected);
    // The bus thread writes a batch a cache line at a time, past the caches
    // (streaming stores): the lines the board's thread read last time are
    // not fetched back only to be overwritten, which cost the bus more than
    // all the rest of the feed.
    void reserve(std::size_t size);
    void write(const void* from, std::size_t size);
    void writeLine();
    void finishBatch();
    void handOver();
    void run();
    void process(const Batch& batch);
    void publishIfDue(bool force);

    BoardService& service_;
    const Clock& clock_;
    Changes changes_;
    std::size_t maxQueued_;
    std::atomic<std::uint64_t> failures_{0};
    std::atomic<std::uint64_t> waits_{0};
    std::atomic<std::size_t> mostQueued_{0};

    // Bus thread.
    std::unique_ptr<Batch> pending_;
    static constexpr std::size_t Line = 64;
    // The line being written, and room for a short record to run past its end.
    alignas(64) char line_[2 * Line];
    std::size_t lineUsed_ = 0;  // less than Line between records
    // The clock is read once per read: the telegrams of one read share its time.
    std::int64_t readMs_ = 0;
    bool haveReadMs_ = false;
    // The sender last told to the board's thread.
    ClientId senderId_ = 0;
    std::uint32_t senderNames_ = 0;
    bool haveSender_ = false;

    // Between the two threads.
    std::mutex m_;
    std::condition_variable work_;  // the board's thread waits here for batches
    std::condition_variable done_;  // the bus waits here for room, or for sync()
    std::vector<std::unique_ptr<Batch>> queue_;
    std::vector<std::unique_ptr<Batch>> spare_;  // done batches, kept for their memory
    std::size_t queuedBytes_ = 0;
    std::uint64_t handedOver_ = 0;
    std::uint64_t processed_ = 0;
    Sleep sleep_ = Sleep::Awake;
    bool stopping_ = false;

    // The board's thread.
    positions::OriginRef origin_;
    std::string key_, shortName_, longName_, peerAddr_;
    std::uint16_t peerPort_ = 0;
    bool newFormat_ = false;
    std::int64_t timeMs_ = 0;
    LoggedTelegram logged_;
    std::int64_t publishedAtMs_ = 0;
    std::uint64_t processedSincePublish_ = 0;

    std::thread thread_;
};

}  // namespace velmaro
