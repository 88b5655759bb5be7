// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tessora/app/StationOptions.h"

#include "common/Windows1252.h"

#include <QCommandLineParser>

namespace tessora {

namespace {

// Turns the argument list into one StationOptions value and builds the texts for help and version.
// parseStationOptions prints nothing and does not exit: it returns as soon as the outcome is
// decided, so the caller reads action first, then message for Fail, or id and idGiven for Run. The
// checks run in a fixed order: parser errors, stray arguments, help, version and last the station
// names.
const char* const Usage = "Usage: tessora [--id SHORT,LONG]\n";

}  // namespace

StationOptions parseStationOptions(const QStringList& arguments)
{
    StationOptions o;
    QCommandLineParser parser;
    // Lets -id and -help stand for --id and --help instead of being split into single letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption id(QStringLiteral("id"), QString(), QStringLiteral("SHORT,LONG"));
    parser.addOptions({help, version, id});
    if (!parser.parse(arguments)) {
        o.action = StationOptions::Action::Fail;
        o.message = parser.errorText().toStdString();
        return o;
    }
    // Tested before help, so "--help foo" fails instead of showing the help.
    if (!parser.positionalArguments().isEmpty()) {
        o.action = StationOptions::Action::Fail;
        o.message = "unexpected argument '" + parser.positionalArguments().constFirst().toStdString() + "'";
        return o;
    }
    if (parser.isSet(help)) {
        o.action = StationOptions::Action::Help;
        return o;
    }
    if (parser.isSet(version)) {
        o.action = StationOptions::Action::Version;
        return o;
    }
    if (parser.isSet(id)) {
        // The last --id wins, and earlier ones are not even checked: "--id A,B --id C,D" uses C,D.
        const QString value = parser.values(id).constLast();
        const std::string bytes = common::toWindows1252(value);
        std::string error;
        std::optional<StationId> parsed;
        // A character Windows-1252 cannot hold would arrive as '?'.
        if (common::fromWindows1252(bytes) != value)
            error = "a name holds a character that Windows-1252 cannot hold";
        else
            parsed = parseStationId(bytes, error);
        // Empty after either failure above; error then holds the matching reason.
        if (!parsed) {
            o.action = StationOptions::Action::Fail;
            o.message = "--id '" + value.toStdString() + "': " + error;
            return o;
        }
        o.id = *parsed;
        o.idGiven = true;
    }
    return o;
}

std::string stationHelp()
{
    return std::string(Usage)
           + "Test dial-in station for the ZLV bus: finds the hub on the local network by\n"
             "UDP broadcast, connects to it and shows four track positions of two lines.\n"
             "\n"
             "Options:\n"
             "  --id SHORT,LONG  the names the station announces to the hub (default\n"
             "                   DTN,Devezu-Vuvu-Ravoroz); SHORT has 1 to 5 characters,\n"
             "                   neither name begins or ends with a blank or holds '|'\n"
             "  -h, --help       show this help and exit\n"
             "  --version        show the version and exit\n";
}

std::string stationVersion() { return std::string("tessora ") + ZLV_VERSION + "\n"; }

}  // namespace tessora
