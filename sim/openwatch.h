#pragma once
// Whether the tool has the printer's device open. The printer keeps a
// descriptor of the device of its own, so that the line outlives the tool's
// closes (the tool closes and reopens it at the speed switch); the master
// then never sees a hang-up. The opens and closes of the device file are
// counted instead, from inotify, which wakes the printer's thread when one
// comes, without polling. Opens made before Start() are not counted.
// Used only by the printer's thread.

#include <string>

namespace kelvane::sim {

class OpenWatch {
public:
    OpenWatch() = default;
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Watches `path` from now on; false, with `error`, when it cannot.
    bool Start(const std::string& path, std::string* error);
    void Stop();

    // Readable when opens or closes have come; -1 when not watching.
    int Fd() const { return m_fd; }
    // Takes what has come. Returns true when, at some moment since the last
    // call, nobody but the printer held the device open after someone had:
    // the tool closed its port (and may have opened it again since).
    bool Read();
    // Whether someone other than the printer holds the device open.
    bool Opened() const { return m_opens > 0; }

private:
    int m_fd = -1;
    int m_opens = 0;
};

}  // namespace kelvane::sim
