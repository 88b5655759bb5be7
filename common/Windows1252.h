// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows-1252 text for the windows. Texts stay bytes everywhere; they are
// decoded only to be shown, and what an operator types is encoded back to
// bytes before it goes anywhere.
#include <QString>

#include <string>
#include <string_view>

namespace common {

// What a control character or an unassigned byte shows in a list: the hollow
// box a list box draws for a character its font has no glyph for.
inline constexpr char16_t ReplacementBox = u'\u25A1';

// Every byte to its Windows-1252 character; the five bytes the code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep the code point of
// their value.
QString fromWindows1252(std::string_view bytes);

// For drawing: as fromWindows1252, but bytes 0-31, 127 and the unassigned
// ones become ReplacementBox, so nothing invisible or layout-changing reaches
// the painter.
QString displayWindows1252(std::string_view bytes);

// For drawing a text already decoded with fromWindows1252: the characters
// that displayWindows1252 would show as ReplacementBox become it here too.
QString boxInvisible(QString text);

// The inverse of fromWindows1252; a character the code page cannot hold
// becomes '?', which the field cleaning turns into a blank like any other
// character outside 0-9, A-F.
std::string toWindows1252(const QString& text);

}  // namespace common
