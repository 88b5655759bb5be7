#pragma once
// The window's fonts, mapped onto what a Debian desktop has.
//
//   "Arial", "Courier New"   asked for by name; fontconfig gives the
//                            metric-compatible Liberation Sans / Mono.
//   "MS Sans Serif"          a bitmap face that is not there; Liberation
//                            Sans (then DejaVu Sans) at the same pixel size.
//
// Heights: a negative height is the character (em) height, taken as the pixel
// size as it is. A positive height is the whole cell, internal leading
// included; the em is the cell divided by the face's ascent+descent ratio
// (Arial/Liberation Sans 1.117, Courier New/Liberation Mono 1.133), rounded:
// cell 16 -> 14 px, cell 12 -> 11 px.
#include <QFont>

namespace velmaro::fenster {

enum class Gesicht { Arial, CourierNew, MsSansSerif };

// `hoehe` as a window toolkit gives it: > 0 cell height, < 0 character height.
QFont Schrift(Gesicht g, int hoehe, bool fett = false);

// The pixel size used for `hoehe` of `g`.
int PixelGroesse(Gesicht g, int hoehe);

}  // namespace velmaro::fenster
