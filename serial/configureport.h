#pragma once
// Opening the printer's port the way the upgrade needs it.

#include "serial/cmscomm.h"
#include "surface/logsink.h"

namespace kelvane {

// ConfigurePort's `open` and `speed` arguments.
inline constexpr int PORT_CLOSE = 0;
inline constexpr int PORT_OPEN = 1;
inline constexpr int SPEED_9600 = 1;
inline constexpr int SPEED_115200 = 2;

// Closes the port if open; if open is PORT_OPEN, opens port `port` at 9600
// baud for SPEED_9600, else at 115200, and drops whatever arrived before.
// May throw DispatchError. What the open has to say goes to `log`: the
// speed, the device, and a note of the open if it had one.
void ConfigurePort(CMSComm& comm, LogSink& log, int port, int open, int speed);

}  // namespace kelvane
