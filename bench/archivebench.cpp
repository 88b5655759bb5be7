// SPDX-License-Identifier: GPL-3.0-or-later
// The archive on its own: the sustained rate of its writer, the history of
// one train among many millions, and its size per million telegrams.
//   archivebench [--telegrams N] [--trains N] [--positions N] [--path FILE] [--keep] [--no-board]
// Prints one markdown table. Not a test: nothing is asserted.
#include "Velmaro/archive/Archive.h"
#include "positions/Board.h"
#include "positions/Fields.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velmaro;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Generator {
    std::mt19937 rng{4711};
    int trains = 0;
    int positions = 0;
    bool withBoard = true;
    positions::Board board;
    positions::Origin by{"10.0.0.7", 50123, "DTN", "Devezu-Vuvu-Ravoroz"};

    ArchiveTelegram next(std::int64_t ms)
    {
        const int train = 10'000 + std::uniform_int_distribution<int>(0, trains - 1)(rng);
        const int position = std::uniform_int_distribution<int>(0, positions - 1)(rng);
        std::string address = std::to_string(100'000 + position);
        std::string number = " " + std::to_string(train);
        std::string body = "4210" + number + address;
        ArchiveTelegram t;
        t.timeMs = ms;
        t.sender = "10.0.0.7:50123";
        t.shortName = "DTN";
        t.longName = "Devezu-Vuvu-Ravoroz";
        t.newFormat = true;
        t.raw = "ZLV:" + body;
        t.zlv = true;
        t.type = 10;
        t.train = number;
        t.address = address;
        for (std::uint32_t i : board.apply(body, by, ms))
            if (withBoard)
                t.board.push_back(ArchiveBoardRow::of(board.at(i)));
        return t;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    long long total = 10'000'000;
    int trains = 20'000;
    int positionCount = 5'000;
    std::string path = "archivebench.sqlite";
    bool keep = false;
    bool withBoard = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--telegrams")
            total = std::atoll(value().c_str());
        else if (a == "--trains")
            trains = std::atoi(value().c_str());
        else if (a == "--positions")
            positionCount = std::atoi(value().c_str());
        else if (a == "--path")
            path = value();
        else if (a == "--keep")
            keep = true;
        else if (a == "--no-board")
            withBoard = false;
        else {
            std::fprintf(
                stderr,
                "usage: archivebench [--telegrams N] [--trains N] [--positions N] [--path FILE] [--keep] [--no-board]\n");
            return 2;
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);

    Archive::Options o;
    o.path = path;
    o.maxBytes = std::uint64_t{1} << 40;
    Archive archive(o);
    Generator gen;
    gen.trains = trains;
    gen.positions = positionCount;
    gen.withBoard = withBoard;
    const std::int64_t startMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();

    // 1. Sustained: telegrams handed over at 200,000/s for ten seconds, with the
    // hub's queue bound; every drop counts.
    const long long paced = std::min<long long>(total, 2'000'000);
    const double rate = 200'000;
    long long n = 0;
    auto t0 = Clock::now();
    // What the hub's thread pays per telegram: the board and the hand-over.
    Clock::duration busy{};
    while (n < paced) {
        const long long due = static_cast<long long>(seconds(Clock::now() - t0) * rate) + 1;
        const auto b = Clock::now();
        for (; n < std::min(due, paced); ++n)
            archive.add(gen.next(startMs + n));
        busy += Clock::now() - b;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    archive.flush(Clock::now() + std::chrono::minutes(5));
    const double pacedSeconds = seconds(Clock::now() - t0);
    const auto afterPaced = archive.stats();

    // 2. The rest as fast as the writer takes them (the producer waits when
    // half the bound is queued): the writer's ceiling.
    t0 = Clock::now();
    const long long before = static_cast<long long>(afterPaced.telegrams);
    for (; n < total; ++n) {
        if ((n & 1023) == 0)
            while (archive.stats().waiting > (Archive::Options{}.queueBound / 2))
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        archive.add(gen.next(startMs + n));
    }
    archive.flush(Clock::now() + std::chrono::minutes(10));
    const double fullSeconds = seconds(Clock::now() - t0);
    const auto done = archive.stats();
    const double ceiling = fullSeconds > 0 ? (static_cast<double>(done.telegrams) - before) / fullSeconds : 0;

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

    std::printf("| Measure | Value |\n|---|---|\n");
    std::printf("| telegrams archived | %llu (%d trains, %d positions, one board change each) |\n",
                static_cast<unsigned long long>(done.telegrams), trains, positionCount);
    std::printf("| handed over at 200,000/s for %.1f s | %lld telegrams, %llu dropped |\n", pacedSeconds, paced,
                static_cast<unsigned long long>(afterPaced.dropped));
    std::printf("| writer ceiling (as fast as it takes them) | %.0f telegrams/s |\n", ceiling);
    std::printf("| hub thread per telegram (board, record, hand-over) | %.2f us |\n",
                seconds(busy) * 1e6 / static_cast<double>(paced));
    std::printf("| dropped in all | %llu |\n", static_cast<unsigned long long>(done.dropped));
    std::printf("| history of one train, limit 100 (200 queries) | median %.2f ms, p99 %.2f ms, max %.2f ms |\n",
                pct(trainMs, 0.5), pct(trainMs, 0.99), pct(trainMs, 1.0));
    std::printf("| first query after the writes (reader opens, cold) | %.2f ms |\n", firstMs);
    std::printf("| history of one position, limit 100 | median %.2f ms, p99 %.2f ms, max %.2f ms |\n",
                pct(positionMs, 0.5), pct(positionMs, 0.99), pct(positionMs, 1.0));
    std::printf("| file size | %.1f MB, %.1f MB per million telegrams |\n", static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / 1e6 / (static_cast<double>(done.telegrams) / 1e6));
    std::printf("| rows returned (check) | %zu |\n", rows);
    if (!keep)
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
    return 0;
}
