#include "Velmaro/app/window/WindowMain.h"

#include "Velmaro/app/window/TMainForm.h"

#include <QApplication>

int runWindow(int& argc, char** argv)
{
    QApplication app(argc, argv);
    // The title heads the message boxes (passed to each) and names the program
    // to the desktop (WM_CLASS). No display name: Qt would append it to the
    // window caption.
    QApplication::setApplicationName(velmaro::ApplicationTitle);
    QApplication::setWindowIcon(velmaro::hubIcon());
    velmaro::TMainForm window;
    window.show();
    return app.exec();
}
