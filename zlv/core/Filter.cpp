// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/Filter.h"

#include "Tessora/core/Fields.h"
#include "telegram/Telegram.h"
#include "telegram/ZlvLine.h"

#include <algorithm>

namespace zlv {

namespace {

// The items of "A,B,C"; an empty item is an error.
template <class Check>
FilterValues itemsOf(std::string_view list, std::string_view option, Check check)
{
    // Only errors are written here: values stays empty on success, and the callers walk the list
    // again to fill it.
    FilterValues r;
    for (;;) {
        const auto comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        // An empty list fails here too. So does "10,": cutting behind its comma leaves nothing,
        // and the next round finds that empty item.
        if (item.empty()) {
            r.error = std::string(option) + " needs a value in front of and behind every comma";
            return r;
        }
        if (auto error = check(item)) {
            r.error = std::string(option) + " '" + std::string(item) + "' " + *error;
            return r;
        }
        if (comma == std::string_view::npos)
            return r;
        list.remove_prefix(comma + 1);
    }
}

// Capital hex digits and the blank pass; a lower-case 'a' does not.
bool stationCharacters(std::string_view s)
{
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

FilterValues typValues(std::string_view list)
{
    FilterValues r = itemsOf(list, "--typ", [](std::string_view item) -> std::optional<std::string> {
        if (item.size() > 2 || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return "must be 1 or 2 digits 0-9";
        return std::nullopt;
    });
    // Values are filled only once the whole list has passed, so "10,x" yields an error and no
    // values. Stopping on an empty rest loses no item, as itemsOf has refused a comma at the end.
    if (r.error.empty())
        for (std::string_view rest = list; !rest.empty();) {
            const auto comma = rest.find(',');
            r.values.push_back(telegram::Formatiere(rest.substr(0, comma), 2, '0'));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    return r;
}

FilterValues adresseValues(std::string_view list)
{
    FilterValues r = itemsOf(list, "--address", [](std::string_view item) -> std::optional<std::string> {
        if (item.size() > 6 || !stationCharacters(item))
            return "must be at most 6 characters, each 0-9, A-F or a blank";
        return std::nullopt;
    });
    if (r.error.empty())
        for (std::string_view rest = list; !rest.empty();) {
            const auto comma = rest.find(',');
            r.values.push_back(telegram::Formatiere(rest.substr(0, comma), 6, '0'));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    return r;
}

FilterValues zugNrValues(std::string_view list)
{
    // Length is the only check, counted in bytes; which characters occur does not matter here.
    FilterValues r = itemsOf(list, "--train", [](std::string_view item) -> std::optional<std::string> {
        if (item.size() > 6)
            return "has more than the 6 characters of a train number";
        return std::nullopt;
    });
    if (r.error.empty())
        for (std::string_view rest = list; !rest.empty();) {
            const auto comma = rest.find(',');
            // matches() puts the telegram's own field through the same NormZugNr, so both sides of
            // the comparison have one form.
            r.values.push_back(tessora::NormZugNr(rest.substr(0, comma)));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    return r;
}

// The result is a view into t and is valid only as long as the caller's text is. An old-format
// telegram comes back whole; a new one loses its prefix.
std::optional<std::string_view> zlvBody(telegram::Format f, std::string_view t)
{
    if (f == telegram::Format::Old) {
        const std::string_view Typ = telegram::part(t, 3, 2);
        if (Typ == telegram::ClockType || Typ == telegram::IdType)
            return std::nullopt;
        return t;
    }
    // The hub compares the key exactly: only "ZLV:" at the very start is a ZLV telegram.
    if (!t.starts_with(telegram::ZlvLinePrefix))
        return std::nullopt;
    return t.substr(telegram::ZlvLinePrefix.size());
}

bool TelegramFilter::matches(telegram::Format f, std::string_view t) const
{
    // With no list set even clock and identification lines pass; this has to come before zlvBody,
    // which would turn them away.
    if (!any())
        return true;
    const auto body = zlvBody(f, t);
    if (!body)
        return false;
    // Bodies arrive in two lengths, so they are brought to one before fields are cut out by
    // position. The views that field returns point into b, which must therefore stay a named
    // local.
    const std::string b = telegram::NormLaenge(*body, telegram::NewBodyLength);
    const auto field = [&b](telegram::Field x) { return std::string_view(b).substr(x.pos, x.len); };
    // An empty list sets no condition. Values within one list are alternatives, while the lists
    // must all agree: types 10 and 21 with train 4711 let through type 21 of train 4711, but not
    // type 05 of the same train.
    const auto holds = [](const std::vector<std::string>& list, std::string_view v) {
        return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
    };
    return holds(Typ, field(telegram::Typ)) && holds(Adresse, field(telegram::Adresse))
           && (ZugNr.empty() || holds(ZugNr, tessora::NormZugNr(field(telegram::ZugNr))));
}

}  // namespace zlv
