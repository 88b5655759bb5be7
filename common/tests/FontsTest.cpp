// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Fonts.h"
#include "common/Windows1252.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(FontsTest, ArialAndCourierNewComeFromTheMetricCompatibleFaces)
{
    struct Case {
        Face face;
        int height;
        bool bold;
        QString family;
        int pixels;
    };
    // Positive heights include the space around the letters and give fewer pixels, 16 becoming 14
    // and 12 becoming 11; negative ones give their own value, so -16 becomes 16.
    const Case cases[] = {
        {Face::Arial, 16, false, u"Liberation Sans"_qs, 14},
        {Face::Arial, 16, true, u"Liberation Sans"_qs, 14},
        {Face::Arial, 12, false, u"Liberation Sans"_qs, 11},
        {Face::CourierNew, 16, true, u"Liberation Mono"_qs, 14},
        {Face::MsSansSerif, -11, true, u"Liberation Sans"_qs, 11},
        {Face::MsSansSerif, 16, false, u"Liberation Sans"_qs, 14},
        {Face::MsSansSerif, -16, true, u"Liberation Sans"_qs, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const QFont font = windowFont(c.face, c.height, c.bold);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), c.family);
        EXPECT_EQ(info.pixelSize(), c.pixels);
        EXPECT_EQ(info.bold(), c.bold);
        EXPECT_FALSE(font.kerning());
        // The box that stands for control bytes comes from the face itself.
        EXPECT_TRUE(QFontMetrics(font).inFont(QChar(ReplacementBox)));
    }
    // A positive height is the whole cell: 16 gives a 16-pixel line.
    EXPECT_EQ(QFontMetrics(windowFont(Face::Arial, 16)).height(), 16);
}

}  // namespace
}  // namespace common
