// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Failures caught at the boundary of an event, as the protocol log shows
// them: "Server-Ausnahmefehler: " + the failure's class + ": " + its message.
#include "Velmaro/core/Hub.h"

#include <exception>
#include <string>

namespace velmaro {

// The class name of a failure, for the log line.
std::string classNameOf(const std::exception& e);

// Failure policy (common/Guard.h) of the listeners and the connection ends:
// the failure goes into the protocol log as a server failure with its class.
struct LogAsServerFailure {
    Hub& hub;
    void operator()(const std::exception* e) const
    {
        if (e)
            hub.ServerBgException(classNameOf(*e), e->what());
    }
};

}  // namespace velmaro
