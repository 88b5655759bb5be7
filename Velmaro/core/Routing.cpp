// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/core/Routing.h"

#include "telegram/Telegram.h"

#include <algorithm>

namespace velmaro {

namespace {

using namespace telegram;

// Appends NormLaenge(s, n) without building a string of its own.
void appendNormLaenge(std::string& out, std::string_view s, std::size_t n)
{
    // Also keeps n - k from wrapping: for n = 20, 3 characters get 17 spaces and 25 lose their
    // last 5.
    const std::size_t k = std::min(s.size(), n);
    out.append(s.data(), k);
    out.append(n - k, ' ');
}

// hh ":" mm ":" ss from the value's fixed positions, each cleaned to two digits.
void appendClock(std::string& out, std::string_view s, std::size_t h, std::size_t m, std::size_t sec)
{
    out += NormZiffern(part(s, h, 2), 2);
    out += ':';
    out += NormZiffern(part(s, m, 2), 2);
    out += ':';
    out += NormZiffern(part(s, sec, 2), 2);
}

// Copies the characters, because fromOld() passes views into out.TextAlt and clears that string
// right afterwards.
void names(Routing& out, std::string_view shortName, std::string_view longName)
{
    out.setNames = true;
    out.shortName.assign(shortName);
    out.longName.assign(longName);
}

// Only appends, so it relies on Vermittle() having emptied both texts. A text without a colon or
// with an unknown key sets nothing and is thus not forwarded.
void fromNew(std::string_view text, Routing& out, bool withOld)
{
    // Most telegrams are "ZLV:...": no search for the colon.
    const auto colon = text.starts_with("ZLV:") ? KeyZLV.size() : text.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view key = text.substr(0, colon);
    const std::string_view value = text.substr(colon + 1);
    if (key == KeyZLV) {  // by far the most common, so first
        out.Weiterleiten = true;
        // New-format clients get the telegram as it came, old-format ones only the value at fixed
        // length: "ZLV:AB" becomes "AB" and 18 spaces.
        out.TextNeu.append(text);
        if (withOld)
            appendNormLaenge(out.TextAlt, value, OldBodyLength);
    } else if (key == KeyID) {
        // Splits at the first comma only: "A,B,C" gives short name "A" and long name "B,C".
        // Without a comma the value serves as both.
        const auto comma = value.find(',');
        if (comma != std::string_view::npos)
            names(out, value.substr(0, comma), value.substr(comma + 1));
        else
            names(out, value, value);
    } else if (key == KeyPING) {
        out.answer = PongLine;
        out.roleQuery = value == RoleQuery;
    } else if (key == KeyUHR) {
        out.Weiterleiten = true;
        out.TextNeu.append("UHR:");
        appendClock(out.TextNeu, value, 1, 4, 7);
        if (withOld) {
            out.TextAlt.append(ClockPrefix);
            // Takes the cleaned "hh:mm:ss" from behind the four characters of "UHR:"; the offset
            // holds because TextNeu started empty.
            out.TextAlt.append(out.TextNeu, 4, 8);
            out.TextAlt.append(8, ' ');
        }
    }
}

void fromOld(std::string_view text, Routing& out)
{
    // T, the telegram filled to 20 characters, is what old-format receivers get.
    appendNormLaenge(out.TextAlt, text, OldBodyLength);
    // A view into out.TextAlt, so that string must not change until the last use of `t`.
    const std::string_view t = out.TextAlt;
    const std::string_view type = part(text, 3, 2);
    if (text.size() >= 4 && type == IdType) {
        const std::string_view name = part(t, 7, 14);
        names(out, name, name);
        out.TextAlt.clear();
        return;
    }
    // Unlike in the new format, no type is ignored: what is neither identification nor clock goes
    // out as "ZLV:" plus the filled text.
    out.Weiterleiten = true;
    if (text.size() >= 4 && type == ClockType) {
        out.TextNeu.append("UHR:");
        appendClock(out.TextNeu, t, 5, 8, 11);
    } else {
        out.TextNeu.append("ZLV:").append(t);
    }
}

}  // namespace

void Vermittle(Format source, std::string_view text, Routing& out, bool withOld)
{
    // The names are not reset, so shortName and longName may be left from an earlier telegram and
    // count only when setNames is true.
    out.Weiterleiten = false;
    out.TextNeu.clear();
    out.TextAlt.clear();
    out.answer = {};
    out.roleQuery = false;
    out.setNames = false;
    if (source == Format::New)
        fromNew(text, out, withOld);
    else
        fromOld(text, out);
    if (out.Weiterleiten) {
        out.TextNeu.append(CRLF);
        // Without withOld, a new-format telegram leaves TextAlt empty, and it must stay so rather
        // than become a bare line end. fromOld() fills it regardless of withOld, so it gets its CR
        // LF here.
        if (!out.TextAlt.empty() || withOld)
            out.TextAlt.append(CRLF);
    }
}

}  // namespace velmaro
