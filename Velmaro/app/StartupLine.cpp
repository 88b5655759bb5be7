// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/StartupLine.h"

namespace velmaro {

// Builds the text in one pass: an empty console URL turns into the word "off", while an empty
// archive path drops its whole part.
std::string startupLine(const StartupFacts& f)
{
    std::string z = "velmaro " + f.version + ": old format tcp " + f.oldFormat + ", new format tcp " + f.newFormat
                    + ", discovery udp " + f.discovery + ", console " + (f.consoleUrl.empty() ? "off" : f.consoleUrl);
    if (!f.archivePath.empty())
        z += ", archive " + f.archivePath;
    z += ", role " + f.role + '\n';
    return z;
}

}  // namespace velmaro
