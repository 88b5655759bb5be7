/*
 * Builds the QFont for a face and a height: Schrift picks the families and style hint, and
 * PixelGroesse turns the height into the pixel size it sets.
 */
#include "Schriften.h"

#include <QStringList>

#include <cmath>

namespace velmaro::fenster {

int PixelGroesse(Gesicht g, int hoehe)
{
    if (hoehe < 0)
        return -hoehe;
    // MsSansSerif shares the Arial ratio, since it is drawn with Liberation Sans: a cell of 20
    // gives 20 / 1.117 = 17.9, so 18 px.
    const double zelleProEm = g == Gesicht::CourierNew ? 1.133 : 1.117;
    return static_cast<int>(std::lround(hoehe / zelleProEm));
}

QFont Schrift(Gesicht g, int hoehe, bool fett)
{
    QFont f;
    switch (g) {
    case Gesicht::Arial:
        // Qt tries the families in this order.
        f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
        f.setStyleHint(QFont::SansSerif);
        break;
    case Gesicht::CourierNew:
        f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
        break;
    case Gesicht::MsSansSerif:
        f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        f.setStyleHint(QFont::SansSerif);
        break;
    }
    f.setPixelSize(PixelGroesse(g, hoehe));
    f.setBold(fett);
    // Plain pixel rendering like the original lists; no kerning surprises in columns.
    f.setKerning(false);
    return f;
}

}  // namespace velmaro::fenster
