// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What one telegram becomes: the pure translation step of the hub, with no
// client, socket or log. The hub carries out the result (names, answer,
// fan-out).
#include "telegram/Framer.h"

#include <string>
#include <string_view>

namespace velmaro {

// The value of a "PING" that asks a hub whether it is a spare.
inline constexpr std::string_view RoleQuery = "Rolle?";

struct Routing {
    // Pass TextNeu to every other new-format client and TextAlt to every
    // other old-format client.
    bool Weiterleiten = false;
    std::string TextNeu;  // with CR LF; set when Weiterleiten
    std::string TextAlt;  // with CR LF; set when Weiterleiten
    // For the sender alone ("PONG:" CR LF), or empty.
    std::string_view answer;
    // A "PING" asking for the hub's role (RoleQuery): a spare answers it in
    // its own words; every other hub answers it as any PING.
    bool roleQuery = false;
    // An identification telegram: the sender's new names, as SetzeNamen takes them.
    bool setNames = false;
    std::string shortName;
    std::string longName;
};

// Translates one complete telegram from a client of format `source`. `out`
// is overwritten; passing the same object each time reuses its memory.
// Without `withOld` a new-format telegram's TextAlt is left empty, for a hub
// that has no old-format client to send it to.
void Vermittle(telegram::Format source, std::string_view text, Routing& out, bool withOld = true);

}  // namespace velmaro
