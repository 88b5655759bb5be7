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
#include <deque>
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

    // What the bus thread may have handed over and the board's thread not yet done.
    static constexpr std::size_t MaxQueuedBytes = std::size_t{32} << 20;
    // How often the board's thread publishes the board for others (the console).
    static constexpr int PublishMs = 100;
    // How long the board's thread sleeps between looks while telegrams come,
    // so that the bus need not wake it for every read.
    static constexpr int PollMs = 1;

    HubFeed(BoardService& service, const Clock& clock, Changes changes = {});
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
    // What one read (or one connect or end) hands over: the items in order,
    // their texts side by side in `bytes`.
    struct Batch {
        enum class Kind : std::uint8_t { Telegram, Sender, Connected, Disconnected };
        struct Item {
            std::int64_t timeMs;
            std::uint32_t at;        // where its texts start in bytes
            std::uint32_t sizes[4];  // Telegram: raw, body; Sender: key, address, short and long name; else key
            std::uint16_t port;
            Kind kind;
            bool newFormat;
            bool hasBody;
        };
        std::string bytes;
        std::vector<Item> items;
        std::size_t footprint() const { return bytes.size() + items.size() * sizeof(Item); }
        void clear()
        {
            bytes.clear();
            items.clear();
        }
    };
    enum class Sleep : std::uint8_t { Awake, Polling, Deep };

    Batch::Item& add(Batch::Kind kind, std::initializer_list<std::string_view> texts);
    void handOver();
    void run();
    void process(const Batch& batch);
    void publishIfDue(bool force);

    BoardService& service_;
    const Clock& clock_;
    Changes changes_;
    std::atomic<std::uint64_t> failures_{0};
    std::atomic<std::uint64_t> waits_{0};
    std::atomic<std::size_t> mostQueued_{0};

    // Bus thread.
    std::unique_ptr<Batch> pending_;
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
    std::deque<std::unique_ptr<Batch>> queue_;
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
    LoggedTelegram logged_;
    std::int64_t publishedAtMs_ = 0;
    std::uint64_t processedSincePublish_ = 0;

    std::thread thread_;
};

}  // namespace velmaro
