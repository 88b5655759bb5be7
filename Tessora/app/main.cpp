// The test dial-in station: one window that finds the hub by itself.
#include "Tessora/app/TessoraF.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The application's own name; a display name would be appended to the
    // window caption on X11.
    QApplication::setApplicationName(QStringLiteral("Einwahlstelle"));
    tessora::TClientForm ClientForm;
    ClientForm.show();
    return app.exec();
}
