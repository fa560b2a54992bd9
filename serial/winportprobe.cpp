// What opening a serial device would meet on Windows, found without opening
// it: whether the COM device exists. There is no lock file to look at, and
// whether another program has the port only an open can tell.

#include "serial/portprobe.h"

namespace kelvane {

PortProbe ProbePort(const std::string& device) {
    PortProbe probe;
    const DeviceCheck check(device);
    probe.refusal = check.Refusal();
    // Serial ports are open to every user; the one refusal an open meets is
    // another program's open.
    probe.mayReadWrite = !probe.refusal;
    return probe;
}

}  // namespace kelvane
