/*
 * Turns received telegrams into one-line texts for people and builds the bytes that zlv sends, for
 * both the new and the old format. On the receiving side describe picks the kind of telegram and
 * hands train data to zlvFields, with all foreign bytes escaped on the way. On the sending side
 * the two error functions judge the input first, because the builders after them fit, fill or cut
 * without a word. No function keeps state, so a result depends on the arguments alone.
 */
#include "zlv/core/Output.h"

#include "telegram/Telegram.h"
#include "telegram/ZlvLine.h"
#include "zlv/core/Record.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zlv {

namespace {

// escapeBytes passes '"' through as a printable character, so it is replaced here. The text a"b
// gives "a\x22b", and a bare quote can only be the start or the end of a value.
std::string quoted(std::string_view s)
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

std::string zlvFields(std::string_view body)
{
    // Both callers hand over the body alone, so the prefix goes back in front before the line is
    // decoded.
    std::string line(telegram::ZlvLinePrefix);
    line.append(body);
    // The hub passes the line as it came; decode it as a station would.
    const auto f = telegram::EmpfangeZLV(line);
    std::string r = "ZLV Typ=" + quoted(f->Typ) + " ZugNr=" + quoted(f->ZugNr) + " Adresse=" + quoted(f->Adresse) +
                    " Vorsatz=" + quoted(f->Vorsatz);
    // An old telegram has 20 characters, four more than the body. When those are blanks they are
    // plain filling and go unmentioned.
    if (body.size() > telegram::NewBodyLength) {
        const std::string_view rest = body.substr(telegram::NewBodyLength);
        if (rest.find_first_not_of(' ') != std::string_view::npos)
            r += " Rest=" + quoted(rest);
    }
    return r;
}

}  // namespace

std::string clockText(int h, int m, int s, int ms)
{
    // An ordinary time needs 12 characters and the closing zero. snprintf cuts longer output at
    // the buffer's end instead of writing past it.
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", h, m, s, ms);
    return b;
}

std::string describe(telegram::Format f, std::string_view t)
{
    if (f == telegram::Format::Old) {
        // Positions count from 1, as idLine lays them out: "42", the type at 3-4, two blanks, the
        // name at 7-20. A type that is neither clock nor name is read as train data.
        const std::string_view Typ = telegram::part(t, 3, 2);
        if (Typ == telegram::ClockType)
            return "UHR " + escapeBytes(telegram::part(t, 5, 8));
        if (Typ == telegram::IdType)
            return "ID Name=" + quoted(telegram::part(t, 7, 14));
        return zlvFields(t);
    }
    // Only the first colon separates, so KEY:10:03:00 has the value 10:03:00.
    const auto colon = t.find(':');
    if (colon == std::string_view::npos)
        return "? " + quoted(t);
    const std::string_view key = t.substr(0, colon), value = t.substr(colon + 1);
    if (key == telegram::KeyZLV)
        return zlvFields(value);
    if (key == telegram::KeyUHR)
        return "UHR " + escapeBytes(value);
    // An answer that carries a number, such as PONG:7, falls through to the general form and
    // prints PONG "7".
    if (key == "PONG" && value.empty())
        return "PONG";
    return escapeBytes(key) + ' ' + quoted(value);
}

std::string stationLine(telegram::Format f, std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    std::string line = telegram::zlvLine(Typ, ZugNr, Adresse);
    if (f == telegram::Format::New)
        return line;
    // Cut out of the new-format line, so both formats get the same field fitting from zlvLine. The
    // length limit also leaves off that line's CR LF.
    const std::string_view body = std::string_view(line).substr(telegram::ZlvLinePrefix.size(), telegram::NewBodyLength);
    return telegram::NormLaenge(body, telegram::OldBodyLength) + std::string(telegram::CRLF);
}

std::optional<std::string> stationFieldsError(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse)
{
    const auto quote = [](std::string_view s) { return "'" + escapeBytes(s) + "'"; };
    const auto onlyDigits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // TYP must not be empty, while the loop below lets an empty ZUGNR or ADRESSE pass. The first
    // field at fault ends the check.
    if (Typ.empty() || Typ.size() > 2 || !onlyDigits(Typ))
        return "TYP " + quote(Typ) + " cannot be sent as given: it must be 1 or 2 digits 0-9";
    const auto stationCharacters = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
    };
    for (const auto& [name, value] : {std::pair{"ZUGNR", ZugNr}, std::pair{"ADRESSE", Adresse}}) {
        if (value.size() > 6 || !stationCharacters(value))
            return std::string(name) + " " + quote(value) +
                   " cannot be sent as given: it must be at most 6 characters, each 0-9, A-F or a blank";
    }
    return std::nullopt;
}

std::optional<std::string> inputLineError(telegram::Format f, std::string_view line)
{
    for (char c : line) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters.
        if (static_cast<unsigned char>(c) < 32)
            return "holds the control character " + escapeBytes(std::string_view(&c, 1)) + ", which the hub would not pass on";
    }
    const std::size_t most = f == telegram::Format::Old ? telegram::OldBodyLength : telegram::Framer::MaxLength;
    if (line.size() > most)
        return "has " + std::to_string(line.size()) + " characters; " +
               (f == telegram::Format::Old ? "an old-format telegram has 20" : "the hub keeps only the first 256");
    return std::nullopt;
}

std::string inputLine(telegram::Format f, std::string_view line)
{
    // Without this exit the old format would turn an empty line into a telegram of 20 blanks.
    if (line.empty())
        return {};
    // The old port frames by count: more than 20 characters would start a second telegram.
    std::string r = f == telegram::Format::Old ? telegram::NormLaenge(line, telegram::OldBodyLength) : std::string(line);
    r += telegram::CRLF;
    return r;
}

std::string idLine(telegram::Format f, std::string_view id)
{
    std::string r;
    if (f == telegram::Format::New) {
        r = std::string(telegram::KeyID) + ':';
        r.append(id);
    } else {
        // Characters 7-11 give the short name, 7-20 the long one.
        std::string name;
        // Only the first comma splits; later ones stay in the long name. A short name over five
        // characters is cut, so "ABCDEFG,Name" becomes "ABCDEName".
        if (const auto comma = id.find(','); comma != std::string_view::npos)
            name = telegram::NormLaenge(id.substr(0, comma), 5) + std::string(id.substr(comma + 1));
        else
            name = std::string(id);
        r = "42" + std::string(telegram::IdType) + "  " + telegram::NormLaenge(name, 14);
    }
    r += telegram::CRLF;
    return r;
}

std::string pingLine(long number)
{
    return std::string(telegram::KeyPING) + ':' + std::to_string(number) + std::string(telegram::CRLF);
}

// The number behind the colon is not looked at, so an answer is not matched to a particular PING.
bool isPong(std::string_view line) { return line.starts_with("PONG:"); }

std::string_view withoutLineEnd(std::string_view piece)
{
    // LF goes first, since the CR only becomes the last character after that. At most one CR is
    // removed, also from a last piece that has no LF.
    if (piece.ends_with('\n'))
        piece.remove_suffix(1);
    if (piece.ends_with('\r'))
        piece.remove_suffix(1);
    return piece;
}

}  // namespace zlv
