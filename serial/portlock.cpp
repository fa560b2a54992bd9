#include "serial/portlock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace kelvane {
namespace {

// Where lock files live: FHS 3.0 puts them in /run/lock, older systems in
// /var/lock (on Debian a link to the first).
constexpr const char* LOCK_DIRECTORIES[] = {"/run/lock", "/var/lock"};
// Attempts to make the lock file when a stale one is removed under our feet.
constexpr int LOCK_ATTEMPTS = 3;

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

// The process id in a lock file: ten ASCII digits (the convention), or the
// first line as some libraries write it ("1234\nprogram\nhost\n"). 0 when
// the file holds none, -1 when it cannot be read.
pid_t HolderOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n < 0) return -1;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// The lock files this process holds: a lock with our own pid that is not
// among them was left by an earlier process whose pid we were given.
std::mutex g_heldMutex;
std::set<std::string> g_held;

bool HeldHere(const std::string& path) {
    std::lock_guard lock(g_heldMutex);
    return g_held.count(path) > 0;
}

bool IsAlive(pid_t pid, const std::string& path) {
    if (pid == ::getpid()) return HeldHere(path);
    return ::kill(pid, 0) == 0 || errno == EPERM;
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

PortLock::Outcome PortLock::Acquire(const std::string& device) {
    Release();
    Outcome out;
    out.path = PathFor(device);
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        const int fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            if (::write(fd, text, static_cast<std::size_t>(length)) != length) {
                const int err = errno ? errno : ENOSPC;
                ::close(fd);
                ::unlink(out.path.c_str());
                out.result = Result::CannotLock;
                out.detail = std::strerror(err);
                return out;
            }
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
        const pid_t holder = HolderOf(out.path);
        if (holder < 0 && errno == ENOENT) continue;  // gone meanwhile: try again
        if (holder != 0 && (holder < 0 || IsAlive(holder, out.path))) {
            // A lock we cannot read is taken for a live one.
            out.result = Result::InUse;
            out.holder = holder > 0 ? holder : 0;
            return out;
        }
        // Stale: its process is gone.
        const std::string was = holder > 0 ? "of process " + std::to_string(holder) + ", which has ended"
                                           : "holding no process";
        if (::unlink(out.path.c_str()) == 0 || errno == ENOENT) {
            out.result = Result::TookOver;
            out.note = "stale lock " + out.path + " (" + was + ") removed";
            continue;
        }
        // In the sticky lock directory only its owner may remove it.
        out.result = Result::TookOver;
        out.note = "stale lock " + out.path + " (" + was + ") taken over; only its owner or root can remove it";
        return out;
    }
    out.result = Result::InUse;
    return out;
}

void PortLock::Release() {
    if (m_fd < 0) return;
    // Only while it is still ours: a stale-lock takeover elsewhere may have
    // replaced it.
    if (HolderOf(m_path) == ::getpid()) ::unlink(m_path.c_str());
    {
        std::lock_guard held(g_heldMutex);
        g_held.erase(m_path);
    }
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

}  // namespace kelvane
