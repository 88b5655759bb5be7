// SPDX-License-Identifier: GPL-3.0-or-later
// gtest main with a QApplication; widgets need one, and the offscreen
// platform needs no display.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QJ-Server-KT"));
    return RUN_ALL_TESTS();
}
