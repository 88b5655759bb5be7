// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tessora/core/ZlvReceiver.h"

#include "Tessora/core/Interlocking.h"

#include <utility>

namespace tessora {

// Feeds stream bytes to a framer and hands each line that decodes as a telegram to one handler,
// either the caller's own or one that forwards to an Interlocking.
ZlvReceiver::ZlvReceiver(Handler handler)
    : handler_(std::move(handler))
{
}

ZlvReceiver::ZlvReceiver(Interlocking& s)
    : handler_([&s](const telegram::ZlvFields& f) { s.Verteile(false, f.Vorsatz, f.Typ, f.ZugNr, f.Adresse); })
{
}

void ZlvReceiver::receive(std::string_view bytes)
{
    framer_.feed(telegram::Format::New, bytes, [this](std::string_view line, std::string_view) {
        // Calling an empty std::function would throw, so without a handler decoded lines are
        // dropped.
        if (auto fields = telegram::EmpfangeZLV(line); fields && handler_)
            handler_(*fields);
    });
}

void ZlvReceiver::newConnection() { framer_.reset(); }

}  // namespace tessora
