// SPDX-License-Identifier: GPL-3.0-or-later
// The test dial-in station: one window that finds the hub by itself.
#include "Tessora/app/StationOptions.h"
#include "Tessora/app/TessoraF.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Options first: --help, --version and a wrong option need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const tessora::StationOptions options = tessora::parseStationOptions(arguments);
    switch (options.action) {
    case tessora::StationOptions::Action::Help:
        std::fputs(tessora::stationHelp().c_str(), stdout);
        return 0;
    case tessora::StationOptions::Action::Version:
        std::fputs(tessora::stationVersion().c_str(), stdout);
        return 0;
    case tessora::StationOptions::Action::Fail:
        std::fprintf(stderr, "tessora: %s\nTry 'tessora --help'.\n", options.message.c_str());
        return 2;
    case tessora::StationOptions::Action::Run:
        break;
    }

    QApplication app(argc, argv);
    // The application's own name; a display name would be appended to the
    // window caption on X11.
    QApplication::setApplicationName(QStringLiteral("Einwahlstelle"));
    tessora::TClientForm ClientForm;
    if (options.idGiven)
        ClientForm.setStationId(options.id);
    ClientForm.show();
    return app.exec();
}
