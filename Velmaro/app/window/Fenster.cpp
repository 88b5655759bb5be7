#include "Fenster.h"

#include "TMainForm.h"

#include <QApplication>

int starteFenster(int& argc, char** argv)
{
    QApplication app(argc, argv);
    // The title names the program in the task bar and heads its message boxes.
    QApplication::setApplicationName(velmaro::AnwendungsTitel);
    QApplication::setApplicationDisplayName(velmaro::AnwendungsTitel);
    QApplication::setWindowIcon(velmaro::FensterSymbol());
    velmaro::TMainForm fenster;
    fenster.show();
    return app.exec();
}
