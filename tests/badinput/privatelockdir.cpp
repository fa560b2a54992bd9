/*
 * Builds the directory in steps that each need the one before: a private mount namespace, a small
 * tmpfs over /run/lock, then either a read-only remount or files until space and inodes run out.
 */
#include "privatelockdir.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>

namespace kelvane::test {

bool EnterPrivateLockDir(bool full) {
    // Without MS_PRIVATE first, a shared root would pass the tmpfs mount on to the machine's own
    // namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run/lock", "tmpfs", 0, "size=8k,nr_inodes=64,mode=1777") != 0)
        return false;
    if (!full) return ::mount(nullptr, "/run/lock", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    const int fd = ::open("/run/lock/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    char block[1024] = {};
    while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
    }
    if (fd >= 0) ::close(fd);
    // A tmpfs counts inodes too: take the last of them.
    for (int i = 0; i < 64; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/run/lock/f%d", i);
        const int f = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // The root directory and the filler count among the 64 inodes, so creation fails before
        // the loop runs out.
        if (f < 0) break;
        ::close(f);
    }
    return true;
}

}  // namespace kelvane::test
