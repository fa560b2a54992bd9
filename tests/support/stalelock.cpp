/*
 * Works out the path of a device's lock file and deletes the file only if the process number in it
 * belongs to no process.
 */
#include "stalelock.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>

namespace kelvane::test {

std::string LockFileOf(const std::string& device) {
    const std::string dev = "/dev/";
    std::string base = device.compare(0, dev.size(), dev) == 0 ? device.substr(dev.size()) : device;
    for (char& c : base)
        if (c == '/') c = '_';
    return "/run/lock/LCK.." + base;
}

void RemoveStaleLock(const std::string& device) {
    const std::string path = LockFileOf(device);
    long pid = 0;
    {
        std::ifstream in(path);
        if (!in || !(in >> pid)) return;
    }
    // Signal 0 only checks that the process exists; an error other than ESRCH, such as EPERM,
    // keeps the file.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(path.c_str());
}

}  // namespace kelvane::test
