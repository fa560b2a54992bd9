#pragma once
// A file opened for reading by one user at a time. Linux has no share modes,
// so "no sharing" is a non-blocking exclusive advisory lock (flock): a second
// instance of the tool in the same folder is refused instead of sharing.
// Windows (winlockedfile.cpp) shares the file for reading only and takes a
// byte-range lock on all of it, refused at once when another holds one.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "surface/result.h"

namespace kelvane {

// A file open in this process as the system names it: a descriptor on
// Linux, a HANDLE's value on Windows (what a child inherits and is told).
#ifdef _WIN32
using NativeFile = std::intptr_t;
#else
using NativeFile = int;
#endif
constexpr NativeFile NO_NATIVE_FILE = -1;  // also INVALID_HANDLE_VALUE's value

class LockedFile {
public:
    // How the open file is held against a second instance.
    enum class Lock {
        Exclusive,  // the normal case
        Shared,     // the file system locks only for writing; keeps out writers' locks
        None,       // the file system does not lock at all
    };

    LockedFile() = default;
    ~LockedFile() { Close(); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens a regular file without ever blocking (a FIFO or a device is
    // refused at once) and takes the lock; with `followLinks` false a
    // symbolic link is refused too. On failure the file stays closed; the
    // failure names the file and what went wrong, the cause is the system's
    // word for it (empty when it said nothing).
    Result<Done> Open(const std::string& path, bool followLinks = true);
    // Reads a regular file another process opened and handed over as the
    // descriptor (or handle) `fd`, which stays the caller's, and takes the
    // lock on it.
    Result<Done> Adopt(NativeFile fd);
    void Close();
    bool IsOpen() const {
        std::lock_guard lock(m_mutex);
        return m_fd != NO_NATIVE_FILE;
    }
    Lock HeldAs() const {
        std::lock_guard lock(m_mutex);
        return m_lock;
    }
    // True when `fd` is open on this very file, under whatever name (the
    // same device and inode); false when either is closed.
    bool IsFile(NativeFile fd) const;
    // The open file's size in bytes; -1 when closed or unknown.
    std::int64_t Size() const;

    // Reads up to `size` bytes at `offset`; returns the count, 0 at the end,
    // -1 on a read error with errno set (or when closed, errno untouched):
    // the shape of pread, kept for the block loop that needs the count and
    // says the cause itself. Safe against a concurrent Close.
    ssize_t ReadAt(std::int64_t offset, void* buffer, std::size_t size);

private:
    mutable std::mutex m_mutex;  // Close may come from another thread than ReadAt
    NativeFile m_fd = NO_NATIVE_FILE;
    Lock m_lock = Lock::None;
};

}  // namespace kelvane
