#include "job/lockedfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane {

Result<Done> LockedFile::Open(const std::string& path, bool followLinks) {
    Close();
    auto fail = [&](const char* what, int err) {
        return Failure{path + ": " + what, err ? std::strerror(err) : ""};
    };
    if (path.empty()) return fail("no file name", 0);
    // O_NONBLOCK so that opening a FIFO never waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                            (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return fail("cannot open", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file", 0);
    }
    int held = fd;
    Lock kind = Lock::Exclusive;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EBADF) {
            // NFS turns flock into a byte-range write lock, which a
            // descriptor open only for reading cannot take: lock through one
            // open for writing too, when the file allows it.
            const int rw = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                                    (followLinks ? 0 : O_NOFOLLOW));
            if (rw >= 0) {
                struct stat again {};
                const bool same = ::fstat(rw, &again) == 0 && again.st_dev == st.st_dev &&
                                  again.st_ino == st.st_ino;
                const int locked = same ? ::flock(rw, LOCK_EX | LOCK_NB) : -1;
                if (locked == 0) {
                    ::close(fd);
                    held = rw;
                    err = 0;
                } else {
                    if (same && errno == EWOULDBLOCK) err = EWOULDBLOCK;
                    ::close(rw);
                }
            }
        }
        if (err == EWOULDBLOCK) {
            ::close(fd);
            return fail("in use", err);
        }
        if (err != 0) {
            // A file system that cannot lock this file exclusively (NFS on a
            // read-only file, a mount without a lock service): a shared lock
            // still keeps out an exclusive one, else go without.
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
                kind = Lock::Shared;
            } else if (errno == EWOULDBLOCK) {
                ::close(fd);
                return fail("in use", EWOULDBLOCK);
            } else {
                kind = Lock::None;
            }
        }
    }
    std::lock_guard lock(m_mutex);
    m_fd = held;
    m_lock = kind;
    return Done{};
}

Result<Done> LockedFile::Adopt(NativeFile fd) {
    Close();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Failure{"the handed file: not a regular file", ""};
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return Failure{"the handed file: cannot be kept open", std::strerror(errno)};
    // The duplicate shares the hander's open file and so its lock: several
    // processes given the same file all hold it, and keep out anyone else.
    const Lock kind = ::flock(own, LOCK_EX | LOCK_NB) == 0 ? Lock::Exclusive : Lock::None;
    std::lock_guard lock(m_mutex);
    m_fd = own;
    m_lock = kind;
    return Done{};
}

void LockedFile::Close() {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
    m_fd = -1;
    m_lock = Lock::None;
}

bool LockedFile::IsFile(NativeFile fd) const {
    std::lock_guard lock(m_mutex);
    struct stat mine {};
    struct stat theirs {};
    if (m_fd < 0 || fd < 0 || ::fstat(m_fd, &mine) != 0 || ::fstat(fd, &theirs) != 0) return false;
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::int64_t LockedFile::Size() const {
    std::lock_guard lock(m_mutex);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
    return st.st_size;
}

ssize_t LockedFile::ReadAt(std::int64_t offset, void* buffer, std::size_t size) {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) return -1;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace kelvane
