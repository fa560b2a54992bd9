// kelvane_test_childsetup [--lock-dir=read-only|full|private] [--lock-entry=KIND:NAME]...
//                         [--nofile=N] [--user=UID:GID] -- PROGRAM [ARG...]
//
// What a test wants done to the tool's process before it runs, done here,
// in a program of its own, rather than in the test between fork and exec
// (where the child runs on a borrowed stack in its parent's memory): a
// /run/lock of its own in a mount namespace of its own (the machine's stays
// untouched), read-only, with no room left, or writable and holding the
// entries another user would plant there (KIND fifo, socket, dir, or
// fifo-link: a link to a FIFO beside it); a lower open-file limit; then
// another user. Then it becomes PROGRAM. Needs root for the lock directory
// and the user. Exits 125 when the lock directory cannot be set up, 126 when
// the user or the limit cannot be changed, 127 when PROGRAM cannot be run,
// 64 on a bad command line.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Fail(const char* what) {
    std::fprintf(stderr, "kelvane_test_childsetup: %s: %s\n", what, std::strerror(errno));
    return false;
}

enum class Kind { ReadOnly, Full, Private };

// An entry in the lock directory that is no lock file.
bool Plant(const std::string& entry) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos) {
        errno = EINVAL;
        return Fail(("--lock-entry=" + entry).c_str());
    }
    const std::string kind = entry.substr(0, colon);
    const std::string path = "/run/lock/" + entry.substr(colon + 1);
    if (kind == "fifo") return ::mkfifo(path.c_str(), 0666) == 0 || Fail(path.c_str());
    if (kind == "dir") return ::mkdir(path.c_str(), 0777) == 0 || Fail(path.c_str());
    if (kind == "fifo-link") {
        const std::string fifo = path + ".fifo";
        if (::mkfifo(fifo.c_str(), 0666) != 0) return Fail(fifo.c_str());
        return ::symlink(fifo.c_str(), path.c_str()) == 0 || Fail(path.c_str());
    }
    if (kind == "socket") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return Fail(path.c_str());
        }
        std::strcpy(address.sun_path, path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Fail("socket");
        // The socket file stays once its descriptor is closed.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound || Fail(path.c_str());
    }
    errno = EINVAL;
    return Fail(("--lock-entry=" + entry).c_str());
}

bool PrivateLockDir(Kind kind, const std::vector<std::string>& entries) {
    const bool full = kind == Kind::Full;
    if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Fail("making / private");
    if (::mount("tmpfs", "/run/lock", "tmpfs", 0, "size=8k,nr_inodes=64,mode=1777") != 0)
        return Fail("mounting a tmpfs on /run/lock");
    if (kind == Kind::Private) {
        for (const std::string& entry : entries)
            if (!Plant(entry)) return false;
        return true;
    }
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

bool LowerFileLimit(const std::string& value) {
    rlimit limit{};
    char* end = nullptr;
    const unsigned long n = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') {
        errno = EINVAL;
        return Fail(("--nofile=" + value).c_str());
    }
    limit.rlim_cur = limit.rlim_max = n;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 || Fail("setrlimit(RLIMIT_NOFILE)");
}

int Usage() {
    std::fputs(
        "usage: kelvane_test_childsetup [--lock-dir=read-only|full|private] [--lock-entry=KIND:NAME]... "
        "[--nofile=N] [--user=UID:GID] -- PROGRAM [ARG...]\n",
        stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lockDir, user, nofile;
    std::vector<std::string> entries;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.rfind("--lock-dir=", 0) == 0) {
            lockDir = arg.substr(11);
        } else if (arg.rfind("--lock-entry=", 0) == 0) {
            entries.push_back(arg.substr(13));
        } else if (arg.rfind("--nofile=", 0) == 0) {
            nofile = arg.substr(9);
        } else if (arg.rfind("--user=", 0) == 0) {
            user = arg.substr(7);
        } else {
            return Usage();
        }
    }
    if (i + 1 >= argc ||
        (!lockDir.empty() && lockDir != "read-only" && lockDir != "full" && lockDir != "private") ||
        (!entries.empty() && lockDir != "private"))
        return Usage();
    const Kind kind = lockDir == "full" ? Kind::Full : lockDir == "private" ? Kind::Private : Kind::ReadOnly;
    if (!lockDir.empty() && !PrivateLockDir(kind, entries)) return 125;
    if (!nofile.empty() && !LowerFileLimit(nofile)) return 126;
    if (!user.empty() && !BecomeUser(user)) return 126;
    ::execv(argv[i + 1], argv + i + 1);
    Fail(argv[i + 1]);
    return 127;
}
