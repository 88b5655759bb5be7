// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The receive side of the bus link: cuts the hub's bytes into lines and hands
// every "ZLV" line on as a received telegram. Owns no socket.
#include "Tessora/core/Fields.h"
#include "Tessora/core/Interlocking.h"
#include "telegram/Framer.h"

#include <functional>
#include <string_view>

namespace tessora {

class ZlvReceiver {
public:
    using Handler = std::function<void(const telegram::ZlvFields&)>;

    explicit ZlvReceiver(Handler handler);
    // Received telegrams go to s.Verteile with Lokal false; s must outlive this.
    explicit ZlvReceiver(Interlocking& s);

    // Any chunk of the stream. A line is decoded once, at its CR or LF; its
    // first 256 characters are kept, bytes below 32 dropped, lines other than
    // "ZLV" ignored. An unfinished line waits for the next chunk.
    void receive(std::string_view bytes);

    // Forgets an unfinished line, so the tail of a broken connection does not
    // become the start of the next connection's first line.
    void newConnection();

private:
    telegram::Framer framer_;
    Handler handler_;
};

}  // namespace tessora
