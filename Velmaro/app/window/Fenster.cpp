#include "Velmaro/app/window/Fenster.h"

#include "Velmaro/app/window/TMainForm.h"

#include <QApplication>

int starteFenster(int& argc, char** argv)
{
    QApplication app(argc, argv);
    // The title heads the message boxes (passed to each) and names the program
    // to the desktop (WM_CLASS). No display name: Qt would append it to the
    // window caption.
    QApplication::setApplicationName(velmaro::AnwendungsTitel);
    QApplication::setWindowIcon(velmaro::FensterSymbol());
    velmaro::TMainForm fenster;
    fenster.show();
    return app.exec();
}
