// kernlast: the hub core alone, without sockets: one new-format publisher's
// bytes in 64 KiB pieces through framing, the protocol log text and the
// fan-out to N receivers whose queues are emptied after every piece, as the
// socket layer does once per loop turn. Prints nanoseconds per telegram, the
// best of several rounds, so changes to the core compare without network noise.
//   kernlast [receivers] [old-format receivers] [telegrams]
#include "Velmaro/core/Hub.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Leer final : public velmaro::Transport {
public:
    void ausgabeWartet(velmaro::TInternerClient&) override {}
    void abbrechen(velmaro::TInternerClient&) override {}
};

// Like the headless log: lines gathered into one buffer, emptied at 1 MiB.
class Puffer final : public velmaro::ProtokollSenke {
public:
    void Protokoll(std::string_view zeile) override
    {
        velmaro::ZeileFuerAusgabe(puffer, zeile);
        if (puffer.size() >= (1u << 20)) {
            bytes += puffer.size();
            puffer.clear();
        }
    }
    std::string puffer;
    std::size_t bytes = 0;
};

class Uhr final : public velmaro::Uhr {
public:
    std::int64_t jetztMs() const override { return 0; }
};

}  // namespace

int main(int argc, char** argv)
{
    const int neu = argc > 1 ? std::atoi(argv[1]) : 10;
    const int alt = argc > 2 ? std::atoi(argv[2]) : 0;
    const long anzahl = argc > 3 ? std::atol(argv[3]) : 2'000'000;

    Leer transport;
    Puffer log;
    Uhr uhr;
    velmaro::Hub hub(transport, log, uhr);
    auto& quelle = hub.ClientConnect(telegram::Format::Neu, "127.0.0.1", 40000);
    std::vector<velmaro::TInternerClient*> empfaenger;
    for (int i = 0; i < neu; ++i)
        empfaenger.push_back(&hub.ClientConnect(telegram::Format::Neu, "127.0.0.1", static_cast<std::uint16_t>(40001 + i)));
    for (int i = 0; i < alt; ++i)
        empfaenger.push_back(&hub.ClientConnect(telegram::Format::Alt, "127.0.0.1", static_cast<std::uint16_t>(41001 + i)));

    // One round's input: numbered station lines, cut into 64 KiB reads.
    std::string strom;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (long i = 0; i < anzahl; ++i) {
        char z[] = "ZLV:4210 00000420100\r\n";
        for (int k = 0; k < 6; ++k)
            z[4 + 4 + k] = hex[(i >> (4 * (5 - k))) & 15];
        strom.append(z, 22);
    }
    constexpr std::size_t Stueck = 64 * 1024;

    double best = 1e30;
    for (int runde = 0; runde < 5; ++runde) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t pos = 0; pos < strom.size(); pos += Stueck) {
            hub.ClientDataAvailable(quelle, std::string_view(strom).substr(pos, Stueck));
            for (auto* c : empfaenger)
                c->geschrieben(c->wartend());
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, ns / static_cast<double>(anzahl));
    }
    std::printf("receivers=%d old=%d telegrams=%ld ns_per_telegram=%.1f log_bytes=%zu\n", neu, alt, anzahl, best,
                log.bytes + log.puffer.size());
    return 0;
}
