// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/Output.h"

#include "telegram/Cp1252.h"
#include "telegram/Telegram.h"
#include "telegram/ZlvLine.h"
#include "zlv/core/Record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zlv {

namespace {

// A quote within the text becomes \x22, so the only bare quotes are the two around it. Going byte
// by byte keeps that \x22 from being passed through escapeBytes itself.
std::string quotedText(std::string_view s)
{
    std::string r = "\"";
    for (char c : s) {
        if (c == '"')
            r += "\\x22";
        else
            r += escapeBytes(std::string_view(&c, 1));
    }
    r += '"';
    return r;
}

// Takes a bare body: the whole telegram in the old format, or what follows the colon in the new
// one. The prefix is put in front so that EmpfangeZLV can decode both the same way.
std::string zlvFields(std::string_view body)
{
    std::string line(telegram::ZlvLinePrefix);
    line.append(body);
    // The hub passes the line as it came; decode it as a station would.
    const auto f = telegram::EmpfangeZLV(line);
    std::string r = "ZLV Typ=" + quotedText(f->Typ) + " ZugNr=" + quotedText(f->ZugNr)
                    + " Adresse=" + quotedText(f->Adresse) + " Vorsatz=" + quotedText(f->Vorsatz);
    // An old telegram is its body filled with blanks, so blanks past the body length mean nothing
    // and are left out. Rest appears only when something else stands there, and then with its
    // blanks.
    if (body.size() > telegram::NewBodyLength) {
        const std::string_view rest = body.substr(telegram::NewBodyLength);
        if (rest.find_first_not_of(' ') != std::string_view::npos)
            r += " Rest=" + quotedText(rest);
    }
    return r;
}

}  // namespace

std::string clockText(int h, int m, int s, int ms)
{
    // The text takes 12 characters and the end mark, provided the values are within the range of a
    // clock.
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", h, m, s, ms);
    return b;
}

std::string describe(telegram::Format f, std::string_view t)
{
    if (f == telegram::Format::Old) {
        // Old telegrams carry no key, so the two type characters decide. part counts from 1: in
        // "4292  " characters 3 and 4 are "92". Any type other than clock and ID is read as a
        // train telegram.
        const std::string_view Typ = telegram::part(t, 3, 2);
        if (Typ == telegram::ClockType)
            return "UHR " + escapeBytes(telegram::part(t, 5, 8));
        if (Typ == telegram::IdType)
            return "ID Name=" + quotedText(telegram::part(t, 7, 14));
        return zlvFields(t);
    }
    const auto colon = t.find(':');
    if (colon == std::string_view::npos)
        return "? " + quotedText(t);
    // Only the first colon divides, so a clock value such as 10:03:00 keeps its own colons.
    const std::string_view key = t.substr(0, colon), value = t.substr(colon + 1);
    if (key == telegram::KeyZLV)
        return zlvFields(value);
    if (key == telegram::KeyUHR)
        return "UHR " + escapeBytes(value);
    // A PONG that carries a value goes on to the general form below, so the value is not lost.
    if (key == "PONG" && value.empty())
        return "PONG";
    return escapeBytes(key) + ' ' + quotedText(value);
}

std::string utf8FromCp1252(std::string_view bytes)
{
    std::string r;
    r.reserve(bytes.size());
    for (const char c : bytes) {
        // The cast is needed because a signed char would turn the bytes from 0x80 up into negative
        // numbers.
        const char16_t u = telegram::cp1252::character(static_cast<unsigned char>(c));
        if (u < 0x80) {
            r += static_cast<char>(u);
        } else if (u < 0x800) {
            // Two bytes, for example U+00FC: FC >> 6 is 3, giving C3, and the low six bits 3C give
            // BC.
            r += static_cast<char>(0xC0 | (u >> 6));
            r += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Three bytes, for example the euro sign, byte 80, which is U+20AC: E2 82 AC. A single
            // char16_t never needs a fourth byte.
            r += static_cast<char>(0xE0 | (u >> 12));
            r += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return r;
}

std::string jsonLine(telegram::Format f, std::string_view t, std::string_view time)
{
    // The ordered kind keeps the fields in the order they are set here, so every line starts with
    // the time and the format.
    nlohmann::ordered_json j;
    j["time"] = std::string(time);
    j["format"] = f == telegram::Format::Old ? "old" : "new";
    // All telegram text goes through this conversion, because dump throws on a string that is not
    // valid UTF-8, and a lone Windows-1252 umlaut is not.
    const auto text = [](std::string_view s) { return utf8FromCp1252(s); };
    // Sets its fields directly in j and serves both formats. It follows the rules of zlvFields,
    // including when Rest appears, so the two outputs have to be changed together.
    const auto zlvFieldsOf = [&](std::string_view body) {
        j["key"] = telegram::KeyZLV;
        const auto fields = telegram::EmpfangeZLV(std::string(telegram::ZlvLinePrefix) + std::string(body));
        j["Vorsatz"] = text(fields->Vorsatz);
        j["Typ"] = text(fields->Typ);
        j["ZugNr"] = text(fields->ZugNr);
        j["Adresse"] = text(fields->Adresse);
        if (body.size() > telegram::NewBodyLength) {
            const std::string_view rest = body.substr(telegram::NewBodyLength);
            if (rest.find_first_not_of(' ') != std::string_view::npos)
                j["Rest"] = text(rest);
        }
    };
    if (f == telegram::Format::Old) {
        const std::string_view Typ = telegram::part(t, 3, 2);
        if (Typ == telegram::ClockType) {
            j["key"] = telegram::KeyUHR;
            j["value"] = text(telegram::part(t, 5, 8));
        } else if (Typ == telegram::IdType) {
            j["key"] = telegram::KeyID;
            j["value"] = text(telegram::part(t, 7, 14));
        } else {
            zlvFieldsOf(t);
        }
    } else if (const auto colon = t.find(':'); colon != std::string_view::npos) {
        const std::string_view key = t.substr(0, colon), value = t.substr(colon + 1);
        if (key == telegram::KeyZLV) {
            zlvFieldsOf(value);
        } else {
            j["key"] = text(key);
            j["value"] = text(value);
        }
    }
    // Set for every telegram. For a new-format line without a colon it is the only field after the
    // format.
    j["line"] = text(t);
    return j.dump();
}

std::string stationLine(telegram::Format f, std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    std::string line = telegram::zlvLine(Typ, ZugNr, Adresse);
    if (f == telegram::Format::New)
        return line;
    // Only a view into line, which must live until NormLaenge has made the filled copy. The old
    // format has no prefix, so just the body is cut out.
    const std::string_view body =
        std::string_view(line).substr(telegram::ZlvLinePrefix.size(), telegram::NewBodyLength);
    return telegram::NormLaenge(body, telegram::OldBodyLength) + std::string(telegram::CRLF);
}

std::optional<std::string> stationFieldsError(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    const auto quote = [](std::string_view s) { return "'" + escapeBytes(s) + "'"; };
    const auto onlyDigits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // all_of is true for an empty text, so the empty TYP needs a test of its own.
    if (Typ.empty() || Typ.size() > 2 || !onlyDigits(Typ))
        return "TYP " + quote(Typ) + " cannot be sent as given: it must be 1 or 2 digits 0-9";
    const auto stationCharacters = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(),
                           [](char c) { return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
    };
    // Both fields follow one rule and the first that breaks it is reported. Empty values pass;
    // lower-case a to f do not.
    for (const auto& [name, value] : {std::pair{"ZUGNR", ZugNr}, std::pair{"ADRESSE", Adresse}}) {
        if (value.size() > 6 || !stationCharacters(value))
            return std::string(name) + " " + quote(value)
                   + " cannot be sent as given: it must be at most 6 characters, each 0-9, A-F or a blank";
    }
    return std::nullopt;
}

std::optional<std::string> inputLineError(telegram::Format f, std::string_view line)
{
    // Checked before the length, so a line with both problems is reported for its control
    // character. Without the cast, umlauts would be negative where char is signed and would be
    // refused as well.
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 32)
            return "holds the control character " + escapeBytes(std::string_view(&c, 1))
                   + ", which the hub would not pass on";
    }
    const std::size_t most = f == telegram::Format::Old ? telegram::OldBodyLength : telegram::Framer::MaxLength;
    // A line of exactly the limit passes. The messages spell out 20 and 256, so they must change
    // along with the constants.
    if (line.size() > most)
        return "has " + std::to_string(line.size()) + " characters; "
               + (f == telegram::Format::Old ? "an old-format telegram has 20" : "the hub keeps only the first 256");
    return std::nullopt;
}

std::optional<std::string> hubDropsLine(telegram::Format f, std::string_view line)
{
    // An empty line is never sent by inputLine, so there is nothing for the hub to drop.
    if (f == telegram::Format::Old || line.empty())
        return std::nullopt;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::string("has no key (no \":\")");
    const std::string_view key = line.substr(0, colon);
    // The key must match exactly, with upper and lower case told apart; "zlv:" is reported as
    // unknown. A line that starts with a colon has an empty key and is reported too.
    for (const std::string_view known : {telegram::KeyZLV, telegram::KeyUHR, telegram::KeyID, telegram::KeyPING})
        if (key == known)
            return std::nullopt;
    return "has the key '" + escapeBytes(key) + "', which the hub does not know";
}

std::string inputLine(telegram::Format f, std::string_view line)
{
    if (line.empty())
        return {};
    // The old port frames by count: more than 20 characters would start a second telegram.
    std::string r =
        f == telegram::Format::Old ? telegram::NormLaenge(line, telegram::OldBodyLength) : std::string(line);
    // Added after the filling or cutting, so that the line end neither counts towards the 20
    // characters nor gets cut off.
    r += telegram::CRLF;
    return r;
}

std::string idLine(telegram::Format f, std::string_view id)
{
    std::string r;
    if (f == telegram::Format::New) {
        // The value goes out unchanged here, comma included; only the old format has to divide it.
        r = std::string(telegram::KeyID) + ':';
        r.append(id);
    } else {
        // Characters 7-11 give the short name, 7-20 the long one.
        std::string name;
        // SHORT is fitted to 5 characters, which leaves 9 of the 14 for LONG. Only the first comma
        // divides, so later ones stay in LONG.
        if (const auto comma = id.find(','); comma != std::string_view::npos)
            name = telegram::NormLaenge(id.substr(0, comma), 5) + std::string(id.substr(comma + 1));
        else
            name = std::string(id);
        // 2 + 2 + 2 + 14 characters make the 20 of an old telegram, whatever the length of the
        // name.
        r = "42" + std::string(telegram::IdType) + "  " + telegram::NormLaenge(name, 14);
    }
    r += telegram::CRLF;
    return r;
}

std::string pingLine(long number)
{
    return std::string(telegram::KeyPING) + ':' + std::to_string(number) + std::string(telegram::CRLF);
}

// The colon is part of the test, so a bare "PONG" or a longer key that begins with it does not
// count.
bool isPong(std::string_view line) { return line.starts_with("PONG:"); }

std::string_view withoutLineEnd(std::string_view piece)
{
    // LF has to go first, since the CR stands before it. At most one of each is cut: "a\r\r\n"
    // leaves "a\r", whose CR inputLineError then reports. A last piece without LF still loses a CR
    // at its end.
    if (piece.ends_with('\n'))
        piece.remove_suffix(1);
    if (piece.ends_with('\r'))
        piece.remove_suffix(1);
    return piece;
}

}  // namespace zlv
