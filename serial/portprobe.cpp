/*
 * Tells whether a port could be opened, and if not why, without taking its lock. The facts are
 * gathered first, then the first obstacle found becomes the refusal.
 */
#include "serial/portprobe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/portlock.h"

namespace kelvane {

PortProbe ProbePort(const std::string& device) {
    PortProbe probe;
    probe.lockPath = PortLock::PathFor(device);
    probe.holder = PortLock::HolderOf(device, &probe.lockNotAFile);

    const DeviceCheck check(device);
    // The effective ids decide an open, as they decide here.
    probe.mayReadWrite = ::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    const std::string directory = probe.lockPath.substr(0, probe.lockPath.rfind('/'));
    if (check.Refusal()) {
        probe.refusal = check.Refusal();
    } else if (probe.lockNotAFile) {
        // Must come before the holder test: HolderOf also returns 0 for something that is no lock
        // file, which would read as a port in use.
        probe.refusal = DeviceRefusal{OpenRefusal::NotALockFile, probe.lockPath};
    } else if (probe.holder) {
        // A holder of 0, from an unreadable lock, still counts as in use; its description is then
        // empty.
        probe.refusal = DeviceRefusal{OpenRefusal::InUse, DescribeHolder(*probe.holder)};
    } else if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        // The open makes its lock file there first.
        probe.refusal =
            DeviceRefusal{OpenRefusal::CannotLock, probe.lockPath + ": " + std::strerror(errno)};
    } else if (!probe.mayReadWrite) {
        probe.refusal = DeviceRefusal{OpenRefusal::PermissionDenied, check.PermissionDetail()};
    }
    return probe;
}

}  // namespace kelvane
