#include "serial/portlock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>

#include "serial/tooltexts.h"

namespace kelvane {
namespace {

// Where lock files live: FHS 3.0 puts them in /run/lock, older systems in
// /var/lock (on Debian a link to the first).
constexpr const char* LOCK_DIRECTORIES[] = {"/run/lock", "/var/lock"};
// Attempts to make the lock file when a stale one is removed under our feet.
constexpr int LOCK_ATTEMPTS = 3;
// The second line of our lock files. Other programs read only the first;
// with it, our own stale lock is known by its flock being gone, whoever has
// been given its pid since.
constexpr std::string_view LOCK_OWNER = "kelvane";

// The device's name under /dev, '/' turned into '_' ("pts/3" is "pts_3"),
// as other programs name the same lock.
std::string LockName(const std::string& device) {
    std::string path = device;
    char resolved[PATH_MAX];
    if (::realpath(device.c_str(), resolved)) path = resolved;
    if (path.rfind("/dev/", 0) == 0) path.erase(0, 5);
    for (char& c : path)
        if (c == '/') c = '_';
    return "LCK.." + path;
}

// What a lock file says of its owner: the process id as ten ASCII digits
// (the convention) or as the first line of a library's own form
// ("1234\nprogram\nhost\n"), and whether the owner is this tool, which
// holds an flock on its lock file while it runs.
struct LockFileOwner {
    bool readable = false;
    bool exists = true;
    bool notAFile = false;  // a FIFO, socket, device, directory or link is there
    pid_t pid = 0;  // 0 when the file holds none
    bool ours = false;
    bool flockHeld = false;
};

// Anyone may make an entry in the lock directory: it is opened without
// waiting (a FIFO would wait for a writer for good) and without following
// a link, and read only when it is a regular file.
LockFileOwner OwnerOf(const std::string& path) {
    LockFileOwner owner;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        owner.exists = errno != ENOENT;
        // A link (O_NOFOLLOW), or a socket or a device without its driver.
        owner.notAFile = errno == ELOOP || errno == ENXIO || errno == ENODEV;
        return owner;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        owner.notAFile = true;
        ::close(fd);
        return owner;
    }
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    owner.flockHeld = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (n < 0) return owner;
    owner.readable = true;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    owner.pid = pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
    if (end && *end == '\n') owner.ours = std::string_view(end + 1).substr(0, LOCK_OWNER.size() + 1) ==
                                          std::string(LOCK_OWNER) + "\n";
    return owner;
}

// A process of that id runs: not merely a thread of another process that
// has been given the id since.
bool ProcessRuns(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Tgid:", 0) == 0) return std::strtol(line.c_str() + 5, nullptr, 10) == pid;
    }
    return true;  // no /proc to ask: take it as running
}

// The lock files this process holds: a lock with our own pid that is not
// among them was left by an earlier process whose pid we were given.
std::mutex g_heldMutex;
std::set<std::string> g_held;

bool HeldHere(const std::string& path) {
    std::lock_guard lock(g_heldMutex);
    return g_held.count(path) > 0;
}

// Whether the lock's owner still holds it.
bool StillHeld(const LockFileOwner& owner, const std::string& path) {
    if (owner.flockHeld) return true;
    if (owner.ours || owner.pid == 0) return false;  // our own lock whose flock is gone; or nobody's
    if (owner.pid == ::getpid()) return HeldHere(path);
    return ProcessRuns(owner.pid);
}

}  // namespace

std::string PortLock::PathFor(const std::string& device) {
    const char* dir = LOCK_DIRECTORIES[0];
    for (const char* candidate : LOCK_DIRECTORIES) {
        struct stat st {};
        if (::stat(candidate, &st) == 0 && S_ISDIR(st.st_mode)) {
            dir = candidate;
            break;
        }
    }
    return std::string(dir) + "/" + LockName(device);
}

std::optional<std::int64_t> PortLock::HolderOf(const std::string& device, bool* notALockFile) {
    const std::string path = PathFor(device);
    const LockFileOwner owner = OwnerOf(path);
    if (notALockFile) *notALockFile = owner.notAFile;
    if (!owner.exists) return std::nullopt;
    if (!owner.readable || StillHeld(owner, path)) return owner.pid;
    return std::nullopt;
}

PortLock::Outcome PortLock::Acquire(const std::string& device) {
    Release();
    Outcome out;
    out.path = PathFor(device);
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        const int fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[32];
            const int length = std::snprintf(text, sizeof text, "%10d\n%s\n", static_cast<int>(::getpid()),
                                             std::string(LOCK_OWNER).c_str());
            if (::write(fd, text, static_cast<std::size_t>(length)) != length) {
                const int err = errno ? errno : ENOSPC;
                ::close(fd);
                ::unlink(out.path.c_str());
                out.result = Result::CannotLock;
                out.detail = std::strerror(err);
                return out;
            }
            // Held while we run: a checker then knows it is live whatever
            // its pid has become.
            ::flock(fd, LOCK_EX | LOCK_NB);
            m_fd = fd;
            m_path = out.path;
            {
                std::lock_guard held(g_heldMutex);
                g_held.insert(m_path);
            }
            if (out.result != Result::TookOver) out.result = Result::Locked;
            return out;
        }
        if (errno != EEXIST) {
            out.result = Result::CannotLock;
            out.detail = std::strerror(errno);
            return out;
        }
        const LockFileOwner owner = OwnerOf(out.path);
        if (!owner.exists) continue;  // gone meanwhile: try again
        if (owner.notAFile) {
            out.result = Result::NotALockFile;
            return out;
        }
        if (!owner.readable || StillHeld(owner, out.path)) {
            // A lock we cannot read is taken for a live one.
            out.result = Result::InUse;
            out.holder = owner.pid;
            return out;
        }
        // Stale: its process is gone, or it is ours and nobody holds its
        // flock (its pid may name a live process all the same).
        const bool pidRuns = owner.ours && owner.pid > 0 && ProcessRuns(owner.pid);
        if (::unlink(out.path.c_str()) == 0 || errno == ENOENT) {
            out.result = Result::TookOver;
            out.note = pidRuns ? tooltext::UnheldLockRemoved(out.path, owner.pid)
                               : tooltext::StaleLockRemoved(out.path, owner.pid);
            continue;
        }
        // In the sticky lock directory only its owner may remove it.
        out.result = Result::TookOver;
        out.note = pidRuns ? tooltext::UnheldLockTakenOver(out.path, owner.pid)
                           : tooltext::StaleLockTakenOver(out.path, owner.pid);
        return out;
    }
    out.result = Result::InUse;
    return out;
}

void PortLock::Release() {
    if (m_fd < 0) return;
    // Only while it is still ours: a stale-lock takeover elsewhere may have
    // replaced it.
    if (OwnerOf(m_path).pid == ::getpid()) ::unlink(m_path.c_str());
    {
        std::lock_guard held(g_heldMutex);
        g_held.erase(m_path);
    }
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

std::string ProcessName(std::int64_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace kelvane
