// SPDX-License-Identifier: GPL-3.0-or-later
// corebench: the hub core alone, without sockets: one new-format publisher's
// bytes in 64 KiB pieces through framing, the protocol log text and the
// fan-out to N receivers whose queues are emptied after every piece, as the
// socket layer does once per loop turn. Prints nanoseconds per telegram, the
// best of several rounds, so changes to the core compare without network
// noise (also under callgrind, whose instruction counts do not depend on the
// machine's load).
//   corebench [receivers] [old-format receivers] [telegrams] [rounds]
//   corebench accept N [N...]   N accepts, then N releases in accept order: the core's cost of each
// COREBENCH_FEED=board: with the board fed as the hub feeds it (no archive);
// COREBENCH_FEED=boardonly: the board alone, without the board service;
// COREBENCH_FEED=PATH: the board and an archive at PATH. COREBENCH_BODY=gen:
// bodies of hex sequence number and a time that names a new address with
// nearly every telegram; COREBENCH_BODY=writes: as zlvbench sends them, the
// time (and so the address) the same for the 4,096 telegrams of one write.
#include "Velmaro/archive/BoardService.h"
#include "Velmaro/archive/HubFeed.h"
#include "Velmaro/core/Hub.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Like the headless log: lines gathered into one buffer, emptied at 1 MiB.
class BufferLog final : public velmaro::LogSink {
public:
    void Protokoll(std::string_view line) override
    {
        velmaro::appendEscapedLine(buffer_, line);
        if (buffer_.size() >= (1u << 20)) {
            bytes_ += buffer_.size();
            buffer_.clear();
        }
    }
    // As the text log takes a telegram line: the client's part escaped once.
    void logTelegram(std::string_view, std::string_view telegram, std::string_view escapedClientPart,
                     const velmaro::NameFields*) override
    {
        buffer_.append(escapedClientPart);
        velmaro::appendEscapedLine(buffer_, telegram);
        if (buffer_.size() >= (1u << 20)) {
            bytes_ += buffer_.size();
            buffer_.clear();
        }
    }
    // Bytes of log text written so far.
    std::size_t logged() const { return bytes_ + buffer_.size(); }

private:
    std::string buffer_;
    std::size_t bytes_ = 0;
};

// The board alone, fed as the hub feeds it, without the board service.
class BoardOnly final : public velmaro::TelegramObserver {
public:
    void telegram(const velmaro::TInternerClient&, std::string_view, const velmaro::Routing& r) noexcept override
    {
        const std::string_view neu = r.TextNeu;
        if (r.Weiterleiten && neu.starts_with("ZLV:") && neu.size() >= 6)
            board_.apply(neu.substr(4, neu.size() - 6), by_, 0);
    }
    void connected(const velmaro::TInternerClient&) noexcept override {}
    void disconnected(const velmaro::TInternerClient&) noexcept override {}

private:
    positions::Board board_;
    positions::OriginRef by_{positions::Origin{"127.0.0.1", 40000, "", ""}};
};

class ZeroClock final : public velmaro::Clock {
public:
    std::int64_t nowMs() const override { return 0; }
};

// The core's share of accepting and closing n connections: no sockets, no log file.
void acceptRelease(long n)
{
    BufferLog log;
    ZeroClock clock;
    velmaro::Hub hub(log, clock);
    std::vector<velmaro::ClientId> ids;
    ids.reserve(static_cast<std::size_t>(n));
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i)
        ids.push_back(hub.accept(telegram::Format::New,
                                 "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                                 static_cast<std::uint16_t>(40000 + i % 20000)));
    const auto t1 = std::chrono::steady_clock::now();
    for (velmaro::ClientId id : ids) {
        hub.ended(id);
        hub.release(id);
    }
    const auto t2 = std::chrono::steady_clock::now();
    const auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf("connections=%ld accept_s=%.4f release_s=%.4f us_per_accept=%.2f us_per_release=%.2f\n", n, s(t1 - t0),
                s(t2 - t1), s(t1 - t0) * 1e6 / static_cast<double>(n), s(t2 - t1) * 1e6 / static_cast<double>(n));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "accept") {
        for (int i = 2; i < argc; ++i)
            acceptRelease(std::atol(argv[i]));
        return 0;
    }
    const int receiversNew = argc > 1 ? std::atoi(argv[1]) : 10;
    const int receiversOld = argc > 2 ? std::atoi(argv[2]) : 0;
    const long telegrams = argc > 3 ? std::atol(argv[3]) : 2'000'000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;

    BufferLog log;
    ZeroClock clock;
    velmaro::Hub hub(log, clock);
    std::unique_ptr<velmaro::BoardService> board;
    std::unique_ptr<velmaro::HubFeed> feed;
    BoardOnly boardOnly;
    if (const char* f = std::getenv("COREBENCH_FEED"); f && std::string(f) == "boardonly") {
        hub.setTelegramObserver(&boardOnly);
    } else if (f && *f) {
        std::unique_ptr<velmaro::Archive> archive;
        if (std::string(f) != "board") {
            velmaro::Archive::Options o;
            o.path = f;
            archive = std::make_unique<velmaro::Archive>(std::move(o));
        }
        board = std::make_unique<velmaro::BoardService>(std::move(archive));
        feed = std::make_unique<velmaro::HubFeed>(*board, clock);
        hub.setTelegramObserver(feed.get());
    }
    const std::string bodies = std::getenv("COREBENCH_BODY") ? std::getenv("COREBENCH_BODY") : "";
    const bool genBodies = bodies == "gen" || bodies == "writes";
    const velmaro::ClientId source = hub.accept(telegram::Format::New, "127.0.0.1", 40000);
    for (int i = 0; i < receiversNew; ++i)
        hub.accept(telegram::Format::New, "127.0.0.1", static_cast<std::uint16_t>(40001 + i));
    for (int i = 0; i < receiversOld; ++i)
        hub.accept(telegram::Format::Old, "127.0.0.1", static_cast<std::uint16_t>(41001 + i));

    // One round's input: numbered station lines, cut into 64 KiB reads.
    std::string stream;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (long i = 0; i < telegrams; ++i) {
        char line[] = "ZLV:4210 00000420100\r\n";
        if (genBodies) {
            const unsigned long t = bodies == "writes" ? static_cast<unsigned long>(i / 4096) * 37ul
                                                       : static_cast<unsigned long>(i) * 2654435761ul;
            for (int k = 0; k < 8; ++k) {
                line[4 + k] = hex[(i >> (4 * (7 - k))) & 15];
                line[12 + k] = hex[(t >> (4 * (7 - k))) & 15];
            }
        } else {
            for (int k = 0; k < 6; ++k)
                line[4 + 4 + k] = hex[(i >> (4 * (5 - k))) & 15];
        }
        stream.append(line, 22);
    }
    constexpr std::size_t Piece = 64 * 1024;

    double best = 1e30;
    std::vector<velmaro::ClientId> writable;
    for (int round = 0; round < rounds; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t pos = 0; pos < stream.size(); pos += Piece) {
            hub.dataAvailable(source, std::string_view(stream).substr(pos, Piece));
            hub.takeWritable(writable);
            for (velmaro::ClientId id : writable)
                hub.written(id, hub.waiting(id).size());
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, ns / static_cast<double>(telegrams));
    }
    std::printf("receivers=%d old=%d telegrams=%ld ns_per_telegram=%.1f log_bytes=%zu\n", receiversNew, receiversOld,
                telegrams, best, log.logged());
    if (feed)
        std::printf("feed_waits=%llu feed_most_queued_kb=%zu\n", static_cast<unsigned long long>(feed->waits()),
                    feed->mostQueuedBytes() >> 10);
    if (board && board->archive()) {
        // How many of them were recorded: a dropped telegram costs the bus thread less.
        board->archive()->flush(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        const velmaro::Archive::Stats s = board->archive()->stats();
        std::printf("archived=%llu dropped=%llu\n", static_cast<unsigned long long>(s.telegrams),
                    static_cast<unsigned long long>(s.dropped));
    }
    return 0;
}
