#include "Fenster.h"

#include <QApplication>
#include <QWidget>

// Placeholder until the real window lands.
int starteFenster(int& argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("QJ-Server   Version 1.01"));
    w.resize(715, 302);
    w.show();
    return app.exec();
}
