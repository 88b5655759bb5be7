// SPDX-License-Identifier: GPL-3.0-or-later
// The archive on its own, fed as the hub feeds it (the board service, one
// hand-over per read): the sustained rate with no drop, the writer's
// ceiling, the history of one train among many millions, the size per
// million telegrams, and what the hub's thread pays per telegram.
//   archivebench [--telegrams N] [--rate N] [--seconds N] [--read N] [--trains N] [--positions N]
//                [--path FILE] [--keep]
// Prints one markdown table. Not a test: nothing is asserted.
#include "Velmaro/archive/Archive.h"
#include "Velmaro/archive/BoardService.h"
#include "positions/Board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velmaro;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Telegrams made beforehand, so that making them costs nothing while they
// are handed over: each a type 10 for a random train at a random position,
// so each moves one train and changes one or two positions.
struct Telegrams {
    static constexpr std::size_t Count = 1 << 20;
    std::vector<std::string> lines;  // "ZLV:" + 16-character body
    Telegrams(int trains, int positions)
    {
        std::mt19937 rng{4711};
        lines.reserve(Count);
        for (std::size_t i = 0; i < Count; ++i) {
            const int train = 10'000 + std::uniform_int_distribution<int>(0, trains - 1)(rng);
            const int position = std::uniform_int_distribution<int>(0, positions - 1)(rng);
            lines.push_back("ZLV:4210 " + std::to_string(train) + std::to_string(100'000 + position));
        }
    }
};

struct Feeder {
    const Telegrams& telegrams;
    BoardService& service;
    positions::Origin by{"10.0.0.7", 50123, "DTN", "Devezu-Vuvu-Ravoroz"};
    positions::OriginRef sender{by};  // made once per sender, as the hub's feed does
    long long n = 0;
    std::int64_t startMs = 0;
    Clock::duration busy{};  // the hub thread's time in the board service

    // One read of `count` telegrams, as the hub's feed hands them over.
    void read(int count)
    {
        const auto b = Clock::now();
        for (int i = 0; i < count; ++i, ++n) {
            const std::string& line = telegrams.lines[static_cast<std::size_t>(n) % Telegrams::Count];
            LoggedTelegram t;
            t.timeMs = startMs + n / 200;  // 200 telegrams a millisecond
            t.key = "10.0.0.7:50123";
            t.peerAddr = by.address;
            t.peerPort = by.port;
            t.shortName = by.shortName;
            t.longName = by.longName;
            t.newFormat = true;
            t.raw = line;
            t.zlvBody = std::string_view(line).substr(4);
            service.telegram(t, sender);
        }
        service.endOfBatch();
        busy += Clock::now() - b;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    long long total = 10'000'000;
    double rate = 200'000;
    double pacedSeconds = 20;
    int readSize = 100;
    int trains = 20'000;
    int positionCount = 5'000;
    std::string path = "archivebench.sqlite";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--telegrams")
            total = std::atoll(value().c_str());
        else if (a == "--rate")
            rate = std::atof(value().c_str());
        else if (a == "--seconds")
            pacedSeconds = std::atof(value().c_str());
        else if (a == "--read")
            readSize = std::max(1, std::atoi(value().c_str()));
        else if (a == "--trains")
            trains = std::atoi(value().c_str());
        else if (a == "--positions")
            positionCount = std::atoi(value().c_str());
        else if (a == "--path")
            path = value();
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: archivebench [--telegrams N] [--rate N] [--seconds N] [--read N] [--trains N] "
                                 "[--positions N] [--path FILE] [--keep]\n");
            return 2;
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);

    const Telegrams telegrams(trains, positionCount);
    const std::int64_t startMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();

    // 0. The board alone, without the board service: what the hub's thread
    // pays without the archive's record and hand-over.
    double boardOnlyUs = 0;
    {
        positions::Board board;
        const positions::OriginRef by{positions::Origin{"10.0.0.7", 50123, "DTN", "Devezu-Vuvu-Ravoroz"}};
        const auto b = Clock::now();
        std::size_t changed = 0;
        for (long long n = 0; n < 2'000'000; ++n) {
            const std::string& line = telegrams.lines[static_cast<std::size_t>(n) % Telegrams::Count];
            changed += board.apply(std::string_view(line).substr(4), by, startMs + n / 200).size();
        }
        boardOnlyUs = seconds(Clock::now() - b) * 1e6 / 2e6;
        if (changed == 0)
            std::fprintf(stderr, "no position changed\n");
    }

    Archive::Options o;
    o.path = path;
    o.maxBytes = std::uint64_t{1} << 40;
    const std::size_t bound = o.queueBound;
    auto owned = std::make_unique<Archive>(o);
    Archive& archive = *owned;
    BoardService service(std::move(owned));
    Feeder feed{telegrams, service};
    feed.startMs = startMs;

    // 1. Sustained: `rate` telegrams a second for `pacedSeconds`, in reads of
    // `readSize`, with the hub's queue bound. Every drop counts.
    const long long paced = std::min<long long>(total, static_cast<long long>(rate * pacedSeconds));
    std::size_t deepest = 0;
    auto t0 = Clock::now();
    while (feed.n < paced) {
        const long long due = std::min<long long>(static_cast<long long>(seconds(Clock::now() - t0) * rate), paced);
        while (feed.n < due) {
            feed.read(static_cast<int>(std::min<long long>(readSize, due - feed.n)));
            deepest = std::max(deepest, bound - archive.room());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double handOverSeconds = seconds(Clock::now() - t0);
    archive.flush(Clock::now() + std::chrono::minutes(5));
    const double pacedWall = seconds(Clock::now() - t0);
    const auto afterPaced = archive.stats();
    const double pacedUs = seconds(feed.busy) * 1e6 / static_cast<double>(feed.n);

    // 2. The rest as fast as the writer takes them (the producer waits while
    // half the bound is queued): the writer's ceiling.
    t0 = Clock::now();
    const auto before = afterPaced.telegrams;
    while (feed.n < total) {
        while (bound - archive.room() > bound / 2)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        feed.read(static_cast<int>(std::min<long long>(readSize, total - feed.n)));
    }
    archive.flush(Clock::now() + std::chrono::minutes(10));
    const double fullSeconds = seconds(Clock::now() - t0);
    const auto done = archive.stats();
    const double ceiling = fullSeconds > 0 ? static_cast<double>(done.telegrams - before) / fullSeconds : 0;

    // 3. History of single trains, newest first, 100 entries, and of positions.
    std::vector<double> trainMs, positionMs;
    std::size_t rows = 0;
    std::mt19937 rng(7);
    auto s0 = Clock::now();
    rows += archive.train("10000", {.limit = 100}).size();
    const double firstMs = seconds(Clock::now() - s0) * 1000;
    for (int q = 0; q < 200; ++q) {
        const std::string number = std::to_string(10'000 + std::uniform_int_distribution<int>(0, trains - 1)(rng));
        auto s = Clock::now();
        rows += archive.train(number, {.limit = 100}).size();
        trainMs.push_back(seconds(Clock::now() - s) * 1000);
        const std::string address =
            std::to_string(100'000 + std::uniform_int_distribution<int>(0, positionCount - 1)(rng));
        s = Clock::now();
        rows += archive.position(address, {.limit = 100}).size();
        positionMs.push_back(seconds(Clock::now() - s) * 1000);
    }
    auto pct = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    };
    const auto bytes = std::filesystem::file_size(path);
    const auto archived = archive.stats().telegrams;

    // 4. As fast as the hub's thread goes while the queue has room: rounds of
    // a third of the bound, the queue emptied between them.
    feed.busy = {};
    const long long tightFrom = feed.n;
    for (int round = 0; round < 20; ++round) {
        archive.flush(Clock::now() + std::chrono::minutes(1));
        const long long end = feed.n + static_cast<long long>(bound / 3);
        while (feed.n < end)
            feed.read(readSize);
    }
    archive.flush(Clock::now() + std::chrono::minutes(1));
    const double tightUs = seconds(feed.busy) * 1e6 / static_cast<double>(feed.n - tightFrom);
    const auto droppedTight = archive.stats().dropped;

    // 5. Flooded: as fast as the hub's thread goes for two seconds, far past
    // what the writer takes, so that the queue is full and most telegrams are
    // dropped: the hand-over's cost on a saturated bus.
    const auto droppedBefore = droppedTight;
    const long long floodFrom = feed.n;
    feed.busy = {};
    t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(2))
        feed.read(readSize);
    const long long flooded = feed.n - floodFrom;
    const double floodUs = seconds(feed.busy) * 1e6 / static_cast<double>(flooded);
    const auto floodDropped = archive.stats().dropped - droppedBefore;

    std::printf("| Measure | Value |\n|---|---|\n");
    std::printf("| telegrams archived | %llu (%d trains, %d positions, reads of %d) |\n",
                static_cast<unsigned long long>(archived), trains, positionCount, readSize);
    std::printf("| sustained: %.0f/s handed over for %.1f s (all written after %.1f s) | %lld telegrams, %llu "
                "dropped, queue at most %zu of %zu |\n",
                rate, handOverSeconds, pacedWall, paced, static_cast<unsigned long long>(afterPaced.dropped), deepest,
                bound);
    std::printf("| writer ceiling (as fast as it takes them) | %.0f telegrams/s |\n", ceiling);
    std::printf("| dropped before the flood | %llu |\n", static_cast<unsigned long long>(done.dropped));
    std::printf("| history of one train, limit 100 (200 queries) | median %.2f ms, p99 %.2f ms, max %.2f ms |\n",
                pct(trainMs, 0.5), pct(trainMs, 0.99), pct(trainMs, 1.0));
    std::printf("| first query after the writes (reader opens, cold) | %.2f ms |\n", firstMs);
    std::printf("| history of one position, limit 100 | median %.2f ms, p99 %.2f ms, max %.2f ms |\n",
                pct(positionMs, 0.5), pct(positionMs, 0.99), pct(positionMs, 1.0));
    std::printf("| file size | %.1f MB, %.1f MB per million telegrams |\n", static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / 1e6 / (static_cast<double>(archived) / 1e6));
    std::printf("| hub thread per telegram, the board alone | %.3f us |\n", boardOnlyUs);
    std::printf("| hub thread per telegram, board and archive, at the sustained rate | %.3f us |\n", pacedUs);
    std::printf("| hub thread per telegram, board and archive, as fast as it goes, queue not full (%llu dropped) | "
                "%.3f us |\n",
                static_cast<unsigned long long>(droppedTight - done.dropped), tightUs);
    std::printf("| hub thread per telegram, queue full (flood: %lld in 2 s, %llu dropped) | %.3f us |\n", flooded,
                static_cast<unsigned long long>(floodDropped), floodUs);
    std::printf("| rows returned (check) | %zu |\n", rows);
    if (!keep)
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
    return 0;
}
