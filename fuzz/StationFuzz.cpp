// SPDX-License-Identifier: GPL-3.0-or-later
// The station's line receiving and state machine. The input is a script of
// steps; each step's first byte says what happens:
//   bit 0 = 0   bytes from the hub: the next byte is a length, then the bytes
//   bit 0 = 1   a button press: type code, then train number and address as
//               length-prefixed texts
// Two stations run the same script: one gets the hub's bytes in the chunks of
// the script, the other whole lines only. Their positions must stay equal,
// and every telegram either sends must be a valid 22-byte line.
#include "Tessora/core/Fields.h"
#include "Tessora/core/Interlocking.h"
#include "Tessora/core/ZlvReceiver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace tessora;

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size)
        : p_(data),
          end_(data + size)
    {
    }
    bool done() const { return p_ == end_; }
    std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    std::string_view text(std::size_t most)
    {
        const std::size_t n = std::min<std::size_t>(byte() % (most + 1), static_cast<std::size_t>(end_ - p_));
        const std::string_view t(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return t;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

bool isFieldText(std::string_view s)
{
    for (const char c : s)
        if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

void checkSent(std::string_view type, std::string_view train, std::string_view address)
{
    const std::string line = telegram::zlvLine(type, train, address);
    if (line.size() != 22 || !line.starts_with("ZLV:42") || !line.ends_with("\r\n")
        || !isFieldText(std::string_view(line).substr(6, 14)))
        std::abort();
}

void checkPosition(const TQJDaten& d, std::string_view address)
{
    if (d.GleisAdresse != address || d.AngebotAdresse != address || d.VorschauAdresse != address)
        std::abort();
    for (const std::string* number : {&d.GleisZugNr, &d.AngebotZugNr, &d.VorschauZugNr})
        if ((number->size() != 0 && number->size() != 6) || !isFieldText(*number))
            std::abort();
    for (const std::string* text : {&d.trackCaption, &d.offerCaption, &d.previewCaption})
        if (text->size() > 6 || !isFieldText(*text))
            std::abort();
    if (d.Fuellwert < -1 || d.Fuellwert > 2)
        std::abort();
}

bool samePosition(const TQJDaten& a, const TQJDaten& b)
{
    return a.GleisZugNr == b.GleisZugNr && a.AngebotZugNr == b.AngebotZugNr && a.VorschauZugNr == b.VorschauZugNr
           && a.AngebotLokal == b.AngebotLokal && a.Fuellwert == b.Fuellwert && a.trackCaption == b.trackCaption
           && a.offerCaption == b.offerCaption && a.previewCaption == b.previewCaption;
}

void checkStations(const Interlocking& a, const Interlocking& b)
{
    checkPosition(a.DatenLU, "420100");
    checkPosition(a.DatenLO, "420200");
    checkPosition(a.DatenRU, "430100");
    checkPosition(a.DatenRO, "430200");
    if (!samePosition(a.DatenLU, b.DatenLU) || !samePosition(a.DatenLO, b.DatenLO)
        || !samePosition(a.DatenRU, b.DatenRU) || !samePosition(a.DatenRO, b.DatenRO))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    std::string sentByChunked, sentByWhole;
    Interlocking chunked([&](std::string_view t, std::string_view z, std::string_view a) {
        checkSent(t, z, a);
        sentByChunked += telegram::zlvLine(t, z, a);
    });
    Interlocking whole([&](std::string_view t, std::string_view z, std::string_view a) {
        checkSent(t, z, a);
        sentByWhole += telegram::zlvLine(t, z, a);
    });
    ZlvReceiver chunkedLink(chunked);
    // The second station sees only complete lines, cut by a plain search for
    // the line ends; empty lines and control bytes are the receiver's business.
    std::string pending;
    const auto wholeLines = [&](std::string_view bytes) {
        for (const char c : bytes) {
            if (c == '\r' || c == '\n') {
                std::string line;
                for (const char k : pending)
                    if (static_cast<unsigned char>(k) >= 32 && line.size() < 256)
                        line.push_back(k);
                pending.clear();
                if (line.empty())
                    continue;
                if (auto f = telegram::EmpfangeZLV(line))
                    whole.Verteile(false, f->Vorsatz, f->Typ, f->ZugNr, f->Adresse);
            } else {
                pending.push_back(c);
            }
        }
    };

    Script s(data, size);
    while (!s.done()) {
        const std::uint8_t step = s.byte();
        if ((step & 1) == 0) {
            const std::string_view bytes = s.text(255);
            chunkedLink.receive(bytes);
            wholeLines(bytes);
        } else {
            const std::string type(s.text(3));
            const std::string train(s.text(8));
            const std::string address(s.text(8));
            chunked.Verteile(true, "42", type, train, address);
            whole.Verteile(true, "42", type, train, address);
        }
        checkStations(chunked, whole);
        if (sentByChunked != sentByWhole)
            std::abort();
    }
    return 0;
}
