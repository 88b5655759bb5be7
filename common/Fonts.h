// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The windows' fonts, mapped onto what a Debian desktop has.
//
//   "Arial", "Courier New"   asked for by name; fontconfig gives the
//                            metric-compatible Liberation Sans / Mono.
//   "MS Sans Serif"          a bitmap face that is not there; Liberation Sans
//                            (then DejaVu Sans) at the same pixel size.
//                            DejaVu Sans, fontconfig's own pick, is too wide
//                            for the fixed label boxes of the station.
//
// Heights: a negative height is the character (em) height, taken as the pixel
// size as it is (11 = 8 point, 16 = 12 point at 96 dpi). A positive height is
// the whole cell, internal leading included; the em is the cell divided by
// the face's ascent+descent ratio (Arial/Liberation Sans 1.117, Courier
// New/Liberation Mono 1.133), rounded: cell 16 -> 14 px, cell 12 -> 11 px.
//
// Kerning is off, as in the original's plain pixel text: columns of digits
// and names keep their widths.
#include <QFont>

namespace common {

enum class Face { Arial, CourierNew, MsSansSerif };

// `height` as the window toolkit gives it: > 0 cell height, < 0 character height.
QFont windowFont(Face face, int height, bool bold = false);

// The pixel size used for `height` of `face`.
int pixelSize(Face face, int height);

}  // namespace common
