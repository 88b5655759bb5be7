/*
 * Converts telegrams to lines of the record file and back, and computes when each one is due in a
 * replay. AufnahmeZeile writes one entry with the bytes escaped by Maskiere; LeseAufnahme cuts a
 * whole file into lines, passes each to LeseZeile, which undoes the escapes with Demaskiere, and
 * stops at the first error. Zeitplan works on the entries read that way. The functions keep no
 * state and report bad input through their return values.
 */
#include "zlv/core/Aufnahme.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zlv {

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

int HexWert(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Maskiere writes upper-case digits, but files edited by hand may use lower case.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string Maskiere(std::string_view bytes)
{
    std::string r;
    r.reserve(bytes.size());
    for (char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative and b >> 4 would index outside
        // Hex. The backslash is escaped too, since Demaskiere takes each one as the start of an
        // escape.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E || b == '\\') {
            r += "\\x";
            r += Hex[b >> 4];
            r += Hex[b & 15];
        } else {
            r += c;
        }
    }
    return r;
}

std::optional<std::string> Demaskiere(std::string_view text)
{
    std::string r;
    r.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            r += text[i];
            continue;
        }
        // An escape needs three characters behind the backslash. The i += 3 below and the loop's
        // own step skip all four.
        if (i + 3 >= text.size() || text[i + 1] != 'x')
            return std::nullopt;
        const int hoch = HexWert(text[i + 2]), tief = HexWert(text[i + 3]);
        if (hoch < 0 || tief < 0)
            return std::nullopt;
        r += static_cast<char>(hoch * 16 + tief);
        i += 3;
    }
    return r;
}

std::string_view FormatName(telegram::Format f) { return f == telegram::Format::Alt ? "old" : "new"; }

std::string AufnahmeZeile(const Eintrag& e)
{
    std::string z = std::to_string(e.ms);
    z += '\t';
    z += FormatName(e.format);
    z += '\t';
    // Escaping turns tabs and line ends inside the telegram into text, so they cannot break up the
    // columns or the line.
    z += Maskiere(e.telegramm);
    z += '\n';
    return z;
}

GeleseneZeile LeseZeile(std::string_view zeile)
{
    // Done before the test for an empty line, so that a blank line with CR LF counts as empty. No
    // data is lost: a CR of the telegram itself is stored as \x0D.
    if (zeile.ends_with('\r'))
        zeile.remove_suffix(1);
    if (zeile.empty() || zeile.starts_with('#'))
        return std::monostate{};
    const auto tab1 = zeile.find('\t');
    const auto tab2 = tab1 == std::string_view::npos ? tab1 : zeile.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos)
        return std::string("expected MILLISECONDS<TAB>FORMAT<TAB>TELEGRAM");
    const std::string_view zeit = zeile.substr(0, tab1);
    const std::string_view format = zeile.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string_view text = zeile.substr(tab2 + 1);

    Eintrag e;
    const auto [ende, fehler] = std::from_chars(zeit.data(), zeit.data() + zeit.size(), e.ms);
    // from_chars accepts a minus sign for a signed type, hence the extra test; the end pointer
    // catches text such as "12x".
    if (zeit.empty() || zeit.front() == '-' || fehler != std::errc() || ende != zeit.data() + zeit.size())
        return "bad time '" + std::string(zeit) + "'";
    if (format == "new")
        e.format = telegram::Format::Neu;
    else if (format == "old")
        e.format = telegram::Format::Alt;
    else
        return "bad format '" + std::string(format) + "' (new or old)";
    auto roh = Demaskiere(text);
    if (!roh)
        return std::string("bad escape in telegram (\\xHH expected)");
    if (roh->empty())
        return std::string("empty telegram");
    e.telegramm = std::move(*roh);
    return e;
}

Aufnahme LeseAufnahme(std::string_view inhalt)
{
    Aufnahme a;
    std::size_t nummer = 0;
    while (!inhalt.empty()) {
        // Comments and empty lines count too, so the number matches what an editor shows.
        ++nummer;
        const auto lf = inhalt.find('\n');
        const std::string_view zeile = inhalt.substr(0, lf);
        inhalt = lf == std::string_view::npos ? std::string_view() : inhalt.substr(lf + 1);
        GeleseneZeile g = LeseZeile(zeile);
        if (auto* fehler = std::get_if<std::string>(&g)) {
            a.fehler = "line " + std::to_string(nummer) + ": " + *fehler;
            // A file with an error yields no entries, so a caller cannot replay half of it.
            a.eintraege.clear();
            return a;
        }
        if (auto* e = std::get_if<Eintrag>(&g)) {
            if (!a.eintraege.empty() && e->format != a.eintraege.front().format) {
                a.fehler = "line " + std::to_string(nummer) + ": format '" + std::string(FormatName(e->format)) +
                           "' differs from the first telegram's; replay one format per file";
                a.eintraege.clear();
                return a;
            }
            a.eintraege.push_back(std::move(*e));
        }
    }
    return a;
}

std::vector<std::int64_t> Zeitplan(const std::vector<Eintrag>& eintraege, double tempo)
{
    std::vector<std::int64_t> plan;
    plan.reserve(eintraege.size());
    if (eintraege.empty())
        return plan;
    const std::int64_t anfang = eintraege.front().ms;
    std::int64_t bisher = anfang;
    for (const Eintrag& e : eintraege) {
        // The running maximum keeps the plan from going back. Times 100, 350, 300, 600 at tempo 2
        // give 0, 125, 125, 250. Each value is rounded from its distance to the first entry, so
        // rounding errors do not add up. tempo must be above 0.
        bisher = std::max(bisher, e.ms);
        plan.push_back(std::llround(static_cast<double>(bisher - anfang) / tempo));
    }
    return plan;
}

}  // namespace zlv
