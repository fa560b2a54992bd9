#pragma once
// Lock files that a killed process left behind in /run/lock.

#include <string>

namespace kelvane::test {

// The lock file of a device under /dev: /run/lock/LCK..pts_3 for /dev/pts/3.
std::string LockFileOf(const std::string& device);

// Removes the lock file of `device` when the process it names is gone. A
// pseudo-terminal's number is reused at once, so a lock left by a killed
// process of an earlier test would otherwise show up as a stale-lock notice
// in the log of the next test that gets the same number.
void RemoveStaleLock(const std::string& device);

}  // namespace kelvane::test
