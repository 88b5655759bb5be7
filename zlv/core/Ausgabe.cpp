/*
 * Builds the lines the program prints and the lines it sends. Beschreibe turns a received telegram
 * into readable text, with ZLVFelder and Zitat doing the fields; SendeZeile, EingabeZeile,
 * KennungZeile and PingZeile build outgoing lines with CR LF at the end. The format decides the
 * layout in both directions: key:value lines for the new one, fixed character positions for the
 * old.
 */
#include "zlv/core/Ausgabe.h"

#include "Tessora/core/Felder.h"
#include "telegram/Telegramm.h"
#include "zlv/core/Aufnahme.h"

#include <cstdio>

namespace zlv {

namespace {

std::string Zitat(std::string_view s)
{
    std::string r = "\"";
    for (char c : s) {
        // Maskiere leaves the quote as it is, so it is escaped here; otherwise a quote in the data
        // would look like the end of the field.
        if (c == '"')
            r += "\\x22";
        else
            r += Maskiere(std::string_view(&c, 1));
    }
    r += '"';
    return r;
}

std::string ZLVFelder(std::string_view koerper)
{
    // The callers pass the body alone, so the prefix is put back to give EmpfangeZLV a complete
    // line.
    std::string zeile(tessora::ZLVPrefix);
    zeile.append(koerper);
    // The hub passes the line as it came; decode it as a station would.
    const auto f = tessora::EmpfangeZLV(zeile);
    std::string r = "ZLV Typ=" + Zitat(f->Typ) + " ZugNr=" + Zitat(f->ZugNr) + " Adresse=" + Zitat(f->Adresse) +
                    " Vorsatz=" + Zitat(f->Vorsatz);
    if (koerper.size() > telegram::KoerperNeu) {
        const std::string_view rest = koerper.substr(telegram::KoerperNeu);
        // Old telegrams are filled up with blanks behind the body, so a blank remainder is not
        // worth showing.
        if (rest.find_first_not_of(' ') != std::string_view::npos)
            r += " Rest=" + Zitat(rest);
    }
    return r;
}

}  // namespace

std::string Uhrzeit(int h, int m, int s, int ms)
{
    // "14:03:07.412" takes 12 characters and the terminating zero; snprintf cuts anything longer.
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", h, m, s, ms);
    return b;
}

std::string Beschreibe(telegram::Format f, std::string_view t)
{
    if (f == telegram::Format::Alt) {
        // Positions count from 1: the type is characters 3-4, matching what KennungZeile writes
        // behind "42".
        const std::string_view typ = telegram::Teil(t, 3, 2);
        if (typ == telegram::TypUhr)
            return "UHR " + Maskiere(telegram::Teil(t, 5, 8));
        if (typ == telegram::TypKennung)
            return "ID Name=" + Zitat(telegram::Teil(t, 7, 14));
        return ZLVFelder(t);
    }
    const auto doppel = t.find(':');
    if (doppel == std::string_view::npos)
        return "? " + Zitat(t);
    const std::string_view key = t.substr(0, doppel), wert = t.substr(doppel + 1);
    if (key == telegram::KeyZLV)
        return ZLVFelder(wert);
    if (key == telegram::KeyUHR)
        return "UHR " + Maskiere(wert);
    // Just the empty answer is shortened; "PONG:3" falls through and is shown as PONG "3".
    if (key == "PONG" && wert.empty())
        return "PONG";
    return Maskiere(key) + ' ' + Zitat(wert);
}

std::string SendeZeile(telegram::Format f, std::string_view typ, std::string_view zugNr, std::string_view adresse)
{
    std::string zeile = tessora::ZLVZeile(typ, zugNr, adresse);
    if (f == telegram::Format::Neu)
        return zeile;
    // Cuts the body out between the prefix and CR LF, because the old format has no key and needs
    // its own filling before the line end.
    const std::string_view koerper = std::string_view(zeile).substr(tessora::ZLVPrefix.size(), telegram::KoerperNeu);
    return telegram::NormLaenge(koerper, telegram::KoerperAlt) + std::string(telegram::CRLF);
}

std::string EingabeZeile(telegram::Format f, std::string_view zeile)
{
    // Returns nothing, not even CR LF, so an empty result tells the caller to skip the line. The
    // input must come without its line end.
    if (zeile.empty())
        return {};
    // The old port frames by count: more than 20 characters would start a second telegram.
    std::string r = f == telegram::Format::Alt ? telegram::NormLaenge(zeile, telegram::KoerperAlt) : std::string(zeile);
    r += telegram::CRLF;
    return r;
}

std::string KennungZeile(telegram::Format f, std::string_view kennung)
{
    std::string r;
    if (f == telegram::Format::Neu) {
        r = std::string(telegram::KeyID) + ':';
        r.append(kennung);
    } else {
        // Characters 7-11 give the short name, 7-20 the long one.
        std::string name;
        // Splits at the first comma; further ones stay in the long name. "AB,Long Name" becomes
        // "AB   Long Name". The line adds up to 2 + 2 + 2 + 14 = 20 characters.
        if (const auto komma = kennung.find(','); komma != std::string_view::npos)
            name = telegram::NormLaenge(kennung.substr(0, komma), 5) + std::string(kennung.substr(komma + 1));
        else
            name = std::string(kennung);
        r = "42" + std::string(telegram::TypKennung) + "  " + telegram::NormLaenge(name, 14);
    }
    r += telegram::CRLF;
    return r;
}

std::string PingZeile(long nummer)
{
    return std::string(telegram::KeyPING) + ':' + std::to_string(nummer) + std::string(telegram::CRLF);
}

bool IstPong(std::string_view zeile) { return zeile.starts_with("PONG:"); }

std::string_view OhneZeilenEnde(std::string_view stueck)
{
    // LF has to go first: in "a\r\n" the CR is at the end only after that. At most one of each is
    // removed.
    if (stueck.ends_with('\n'))
        stueck.remove_suffix(1);
    if (stueck.ends_with('\r'))
        stueck.remove_suffix(1);
    return stueck;
}

}  // namespace zlv
