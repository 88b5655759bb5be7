// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What zlv prints and what it puts on the wire. Pure: no Qt, no I/O.
#include "telegram/Framer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zlv {

// "HH:MM:SS.mmm", the time column of zlv listen.
std::string clockText(int h, int m, int s, int ms);

// One received telegram (a framed line, without its line end) for people:
//   ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42"   (+ Rest="..." when the filler is not blank)
//   UHR 10:03:00
//   PONG
//   ID Name="..."          an old-format type 92
//   KEY "VALUE"            any other new-format line; ? "LINE" without a colon
// Quoted texts are escaped like the record file, '"' as \x22.
std::string describe(telegram::Format f, std::string_view text);

// The same telegram as one JSON object on one line (no line end), for
// zlv listen --json: "time" (as given), "format", "key" (ZLV, UHR, ID, PONG or
// the line's own; none for a line without a colon), for ZLV telegrams the
// fields "Vorsatz", "Typ", "ZugNr", "Adresse" (and "Rest" as describe shows
// it), else "value"; and "line", the telegram as it came. Bytes are read as
// Windows-1252.
std::string jsonLine(telegram::Format f, std::string_view text, std::string_view time);

// Windows-1252 bytes as UTF-8; the five unassigned bytes keep their code point.
std::string utf8FromCp1252(std::string_view bytes);

// One station telegram on the wire. New: the station's 22-byte line. Old: its
// 16-character body filled with blanks to 20, CR LF.
std::string stationLine(telegram::Format f, std::string_view Typ, std::string_view ZugNr, std::string_view Adresse);

// Why fields given to `zlv send` cannot go out as they stand, or nothing: TYP
// is 1 or 2 digits; ZUGNR and ADRESSE are at most 6 characters, each a digit,
// an upper-case A-F or a blank, the characters a station's telegram holds.
// stationLine would otherwise fit and clean them in silence.
std::optional<std::string> stationFieldsError(std::string_view Typ, std::string_view ZugNr, std::string_view Adresse);

// Why a line of standard input (without its line end) cannot go out as it
// stands, or nothing: a control character (the hub drops it, a CR would split
// the line), more than 256 characters (the hub keeps no more), or in the old
// format more than 20 (inputLine would cut it).
std::optional<std::string> inputLineError(telegram::Format f, std::string_view line);

// Why the hub drops a line of standard input (without its line end) without
// passing it on, or nothing: in the new format a line without ":" or with a
// key other than ZLV, UHR, ID and PING. (ID and PING lines are taken by the
// hub itself.) The old format drops nothing.
std::optional<std::string> hubDropsLine(telegram::Format f, std::string_view line);

// A line of standard input (without its line end) on the wire: as it stands
// plus CR LF; the old format fills it with blanks or cuts it to 20 first. Empty
// for an empty line, which is not sent.
std::string inputLine(telegram::Format f, std::string_view line);

// The announcement for --id VALUE. New: "ID:" VALUE CR LF. Old: a type-92
// telegram "4292  " + 14 name characters: SHORT filled to 5, then LONG. The
// hub reads characters 7-11 as the short name and 7-20 as the long one, so the
// long name it shows is SHORT (filled to 5) + LONG, cut to 14: "AB,Long Name"
// gives "AB   Long Name". A VALUE without comma fills all 14.
std::string idLine(telegram::Format f, std::string_view id);

std::string pingLine(long number);
bool isPong(std::string_view line);

// Cuts a byte stream into pieces that end after an LF, or at MaxPiece bytes, so
// that the pieces put together give the stream back. For --raw and for
// reading standard input.
class LineSplitter {
public:
    static constexpr std::size_t MaxPiece = 4096;

    template <class Piece>
    void push(std::string_view bytes, Piece&& piece)
    {
        for (char c : bytes) {
            buffer_ += c;
            if (c == '\n' || buffer_.size() >= MaxPiece)
                deliver(piece);
        }
    }
    // The unfinished piece, if any (end of stream or of connection).
    template <class Piece>
    void flush(Piece&& piece)
    {
        if (!buffer_.empty())
            deliver(piece);
    }

private:
    template <class Piece>
    void deliver(Piece& piece)
    {
        std::string s;
        s.swap(buffer_);
        piece(std::string_view(s));
    }
    std::string buffer_;
};

// A piece of standard input without its LF and a CR before it.
std::string_view withoutLineEnd(std::string_view piece);

}  // namespace zlv
