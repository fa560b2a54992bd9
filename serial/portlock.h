#pragma once
// The lock file of a serial port, as serial programs agree on them:
// /run/lock/LCK..<device name> holding the owner's process id as ten ASCII
// digits and a newline (then, in ours, the program's name on a line of its
// own, and an flock held while the port is open). A lock whose owner is gone
// is stale and taken over.
//
// The lock directory is sticky, so a stale lock of another user cannot be
// removed; the port is then used without a lock file of its own (the device
// itself is still opened exclusively).

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

class PortLock {
public:
    enum class Result {
        Locked,      // our lock file is in place
        TookOver,    // a stale lock was there; `note` says what became of it
        InUse,       // a live process holds it: `holder`
        CannotLock,  // the lock file cannot be made: `detail` says why
        NotALockFile,  // the lock's place holds no regular file (a FIFO, socket, directory, link)
    };
    struct Outcome {
        Result result = Result::Locked;
        std::string path;         // the lock file
        std::int64_t holder = 0;  // InUse: its process
        std::string detail;       // CannotLock: what the system said
        std::string note;         // TookOver: for the log
    };

    PortLock() = default;
    ~PortLock() { Release(); }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Locks `device` (a path; links are followed to the device itself).
    Outcome Acquire(const std::string& device);
    // Removes our lock file, if we made one.
    void Release();

    // The lock file's path for `device` in the lock directory.
    static std::string PathFor(const std::string& device);
    // Who holds the lock of `device`, looked at without taking it: nothing
    // when there is no lock or a stale one (an open takes that over); 0 for
    // a lock that cannot be read, which an open takes as live too, and for
    // one that is no lock file at all (then `notALockFile` is set).
    static std::optional<std::int64_t> HolderOf(const std::string& device,
                                                bool* notALockFile = nullptr);

private:
    std::string m_path;
    int m_fd = -1;  // our lock file, kept open while the port is
};

// A process's command name (/proc/PID/comm); empty when it cannot be read.
std::string ProcessName(std::int64_t pid);
// Who holds a lock, for the operator: "process 1234, minicom"; empty for no
// process. The second form takes the command name as found before.
std::string DescribeHolder(std::int64_t pid);
std::string DescribeHolder(std::int64_t pid, const std::string& name);

}  // namespace kelvane
