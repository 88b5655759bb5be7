#pragma once
// Window texts are Windows-1252 byte strings; they become QStrings only to be
// shown, and what the operator types goes back to bytes before it reaches the
// state machine.
#include <QString>

#include <string>
#include <string_view>

namespace tessora {

// Every byte maps to one character; the five bytes 1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their Latin-1 code point.
QString AnsiText(std::string_view bytes);

// Characters 1252 cannot hold become '?', which the field cleaning turns into
// a blank like any other character outside 0-9, A-F.
std::string AnsiBytes(const QString& text);

}  // namespace tessora
