#pragma once
// What opening a serial device would meet, found without opening it: a
// check must not put a byte on the line nor take the port from anyone.

#include <cstdint>
#include <optional>
#include <string>

#include "serial/portdevice.h"

namespace kelvane {

struct PortProbe {
    std::string lockPath;                // the port's lock file
    std::optional<std::int64_t> holder;  // the live lock's process (0: one that cannot be read)
    bool lockNotAFile = false;           // the lock's place holds no lock file (then holder is 0)
    bool mayReadWrite = false;           // this user may open the device for reading and writing
    // Why an open would be refused, as far as can be seen from outside;
    // nothing when it would be expected to succeed.
    std::optional<DeviceRefusal> refusal;
};

// Looks at `device` in the order an open meets things: the device itself,
// its lock file and the lock directory, the permission to open it.
PortProbe ProbePort(const std::string& device);

}  // namespace kelvane
