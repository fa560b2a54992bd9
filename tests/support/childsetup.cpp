// kelvane_test_childsetup [--lock-dir=read-only|full] [--user=UID:GID] -- PROGRAM [ARG...]
//
// What a test wants done to the tool's process before it runs, done here,
// in a program of its own, rather than in the test between fork and exec
// (where the child runs on a borrowed stack in its parent's memory): a
// /run/lock of its own in a mount namespace of its own (the machine's stays
// untouched), read-only or with no room left; then another user. Then it
// becomes PROGRAM. Needs root for either. Exits 125 when the lock directory
// cannot be set up, 126 when the user cannot be changed, 127 when PROGRAM
// cannot be run, 64 on a bad command line.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Fail(const char* what) {
    std::fprintf(stderr, "kelvane_test_childsetup: %s: %s\n", what, std::strerror(errno));
    return false;
}

bool PrivateLockDir(bool full) {
    if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Fail("making / private");
    if (::mount("tmpfs", "/run/lock", "tmpfs", 0, "size=8k,nr_inodes=64,mode=1777") != 0)
        return Fail("mounting a tmpfs on /run/lock");
    if (!full) {
        if (::mount(nullptr, "/run/lock", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return Fail("remounting /run/lock read-only");
        return true;
    }
    const int fd = ::open("/run/lock/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("creating /run/lock/filler");
    static const char block[1024] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
    // A tmpfs counts inodes too: take the last of them.
    for (int i = 0; i < 64; ++i) {
        const std::string name = "/run/lock/f" + std::to_string(i);
        const int f = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (f < 0) break;
        ::close(f);
    }
    return true;
}

bool BecomeUser(const std::string& ids) {
    unsigned uid = 0, gid = 0;
    char end = 0;
    if (std::sscanf(ids.c_str(), "%u:%u%c", &uid, &gid, &end) != 2) {
        errno = EINVAL;
        return Fail(("--user=" + ids).c_str());
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return Fail(("becoming " + ids).c_str());
    return true;
}

int Usage() {
    std::fputs(
        "usage: kelvane_test_childsetup [--lock-dir=read-only|full] [--user=UID:GID] -- PROGRAM "
        "[ARG...]\n",
        stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lockDir, user;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.rfind("--lock-dir=", 0) == 0) {
            lockDir = arg.substr(11);
        } else if (arg.rfind("--user=", 0) == 0) {
            user = arg.substr(7);
        } else {
            return Usage();
        }
    }
    if (i + 1 >= argc || (!lockDir.empty() && lockDir != "read-only" && lockDir != "full"))
        return Usage();
    if (!lockDir.empty() && !PrivateLockDir(lockDir == "full")) return 125;
    if (!user.empty() && !BecomeUser(user)) return 126;
    ::execv(argv[i + 1], argv + i + 1);
    Fail(argv[i + 1]);
    return 127;
}
