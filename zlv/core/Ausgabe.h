#pragma once
// What zlv prints and what it puts on the wire. Pure: no Qt, no I/O.
#include "telegram/Framer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zlv {

// "HH:MM:SS.mmm", the time column of zlv listen.
std::string Uhrzeit(int h, int m, int s, int ms);

// One received telegram (a framed line, without its line end) for people:
//   ZLV Typ="10" ZugNr="  4711" Adresse="420100" Vorsatz="42"   (+ Rest="..." when the filler is not blank)
//   UHR 10:03:00
//   PONG
//   ID Name="..."          an old-format type 92
//   KEY "VALUE"            any other new-format line; ? "LINE" without a colon
// Quoted texts are escaped like the record file, '"' as \x22.
std::string Beschreibe(telegram::Format f, std::string_view telegramm);

// One station telegram on the wire. New: the station's 22-byte line. Old: its
// 16-character body filled with blanks to 20, CR LF.
std::string SendeZeile(telegram::Format f, std::string_view typ, std::string_view zugNr, std::string_view adresse);

// A line of standard input (without its line end) on the wire: as it stands
// plus CR LF; the old format fills it with blanks or cuts it to 20 first. Empty
// for an empty line, which is not sent.
std::string EingabeZeile(telegram::Format f, std::string_view zeile);

// The announcement for --id VALUE. New: "ID:" VALUE CR LF. Old: a type-92
// telegram "4292  " + 14 name characters: SHORT filled to 5, then LONG. The
// hub reads characters 7-11 as the short name and 7-20 as the long one, so the
// long name it shows is SHORT (filled to 5) + LONG, cut to 14: "AB,Long Name"
// gives "AB   Long Name". A VALUE without comma fills all 14.
std::string KennungZeile(telegram::Format f, std::string_view kennung);

std::string PingZeile(long nummer);
bool IstPong(std::string_view zeile);

// Cuts a byte stream into pieces that end after an LF, or at Max bytes, so
// that the pieces put together give the stream back. For --raw and for
// reading standard input.
class Zerleger {
public:
    static constexpr std::size_t Max = 4096;

    template <class Stueck>
    void schiebe(std::string_view bytes, Stueck&& stueck)
    {
        for (char c : bytes) {
            puffer_ += c;
            if (c == '\n' || puffer_.size() >= Max)
                gib(stueck);
        }
    }
    // The unfinished piece, if any (end of stream or of connection).
    template <class Stueck>
    void rest(Stueck&& stueck)
    {
        if (!puffer_.empty())
            gib(stueck);
    }

private:
    template <class Stueck>
    void gib(Stueck& stueck)
    {
        std::string s;
        s.swap(puffer_);
        stueck(std::string_view(s));
    }
    std::string puffer_;
};

// A piece of standard input without its LF and a CR before it.
std::string_view OhneZeilenEnde(std::string_view stueck);

}  // namespace zlv
