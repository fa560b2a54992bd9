#pragma once
// Gives the calling process a /run/lock of its own, in a mount namespace of
// its own (the machine's stays untouched): read-only, or with no room left.
// For a child about to run the tool; needs root. Only system calls, so it
// may run between fork and exec.

namespace kelvane::test {

bool EnterPrivateLockDir(bool full);

}  // namespace kelvane::test
