#pragma once
// Window texts are Windows-1252 bytes; they are decoded only when shown.
#include <QString>

#include <string_view>

namespace velmaro::fenster {

// What a control character or an unassigned byte shows in the lists: the
// hollow box a list box draws for a character its font has no glyph for.
inline constexpr char16_t Ersatzkasten = u'\u25A1';

// Plain decoding: every byte to its Windows-1252 character; bytes that
// code page leaves unassigned become the C1 code point of the same value.
QString Aus1252(std::string_view bytes);

// For drawing: as Aus1252, but bytes 0-31, 127 and the unassigned ones
// become Ersatzkasten, so nothing invisible or layout-changing reaches the
// painter.
QString Anzeige1252(std::string_view bytes);

// For drawing a text already decoded with Aus1252: the characters that
// Anzeige1252 would show as Ersatzkasten become it here too.
QString Sichtbar(QString text);

}  // namespace velmaro::fenster
