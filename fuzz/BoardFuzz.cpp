// SPDX-License-Identifier: GPL-3.0-or-later
// The board against a station: every input is a run of 16-character bodies
// (the last one filled with blanks). The board and a station's four
// positions get the same telegrams; after each one the board must show what
// the station shows at the station's addresses, and its indexes must find
// every standing train.
#include "positions/Board.h"
#include "positions/Fields.h"
#include "positions/Interlocking.h"
#include "telegram/ZlvLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace positions;

std::string shown(const std::string& n) { return n.empty() ? "      " : n; }

void same(const Board& board, const TQJDaten& s)
{
    const BoardPosition* p = board.find(s.GleisAdresse);
    if (!p)
        std::abort();
    if (shown(p->data.GleisZugNr) != shown(s.GleisZugNr) || shown(p->data.AngebotZugNr) != shown(s.AngebotZugNr)
        || shown(p->data.VorschauZugNr) != shown(s.VorschauZugNr) || p->data.Fuellwert != s.Fuellwert)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16 * 512)
        return 0;
    Board board;
    Interlocking station;
    const Origin by{"10.0.0.1", 1, "F", "Fuzz"};
    for (const char* a : {"420100", "420200", "430100", "430200"})
        board.apply(std::string("4206999999") + a, by, 0);
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at < input.size(); at += 16) {
        const std::string body = input.substr(at, 16);
        board.apply(body, by, static_cast<std::int64_t>(at));
        if (const auto f = telegram::EmpfangeZLV("ZLV:" + body))
            station.Verteile(false, f->Vorsatz, f->Typ, f->ZugNr, f->Adresse);
        for (const TQJDaten* s : {&station.DatenLU, &station.DatenLO, &station.DatenRU, &station.DatenRO})
            same(board, *s);
        // Every position is found by its standing number.
        for (std::uint32_t i = 0; i < board.size(); ++i) {
            bool found = false;
            for (std::uint32_t j : board.showing(board.at(i).data.GleisZugNr))
                found = found || j == i;
            if (!found)
                std::abort();
        }
    }
    return 0;
}
