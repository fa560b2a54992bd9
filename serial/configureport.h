#pragma once
// Opening the printer's port the way the upgrade needs it.

#include <cstdint>

#include "serial/cmscomm.h"
#include "surface/logsink.h"

namespace kelvane {

// ConfigurePort's `open` and `speed` arguments.
inline constexpr int PORT_CLOSE = 0;
inline constexpr int PORT_OPEN = 1;
inline constexpr int SPEED_9600 = 1;
inline constexpr int SPEED_115200 = 2;
// The line speeds they stand for: the printer is woken slowly, the image
// goes fast.
inline constexpr std::int32_t WAKE_BAUD = 9600;
inline constexpr std::int32_t TRANSFER_BAUD = 115200;

// Closes the port if open; if open is PORT_OPEN, opens port `port` at 9600
// baud for SPEED_9600, else at 115200, and drops whatever arrived before the
// speed was set (what arrived after it is kept).
// May throw DispatchError. What the open has to say goes to `log`: the
// speed, the device, and a note of the open if it had one.
void ConfigurePort(CMSComm& comm, LogSink& log, int port, int open, int speed);

}  // namespace kelvane
