// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Fonts.h"

#include <QStringList>

#include <cmath>

namespace common {

// Builds the QFont for a face and a height: the face picks the family list and style hint, and the
// height, once turned into pixels, sets the size.
int pixelSize(Face face, int height)
{
    if (height < 0)
        return -height;
    const double cellPerEm = face == Face::CourierNew ? 1.133 : 1.117;
    // Rounds to the nearest pixel instead of truncating: a cell of 20 in Arial is 20 / 1.117 =
    // 17.9, so 18.
    return static_cast<int>(std::lround(height / cellPerEm));
}

QFont windowFont(Face face, int height, bool bold)
{
    QFont f;
    switch (face) {
    case Face::Arial:
        f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
        f.setStyleHint(QFont::SansSerif);
        break;
    case Face::CourierNew:
        f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
        break;
    case Face::MsSansSerif:
        f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        f.setStyleHint(QFont::SansSerif);
        break;
    }
    f.setPixelSize(pixelSize(face, height));
    f.setBold(bold);
    f.setKerning(false);
    return f;
}

}  // namespace common
