#pragma once
// An auto-reset event: Set() releases exactly one Wait() (or the next one, if
// nobody waits yet); Reset() drops a pending Set(). Pacing between the block
// sender, the port and the printer goes through two of these.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvane {

class AutoResetEvent {
public:
    void Set();
    void Reset();
    void Wait();
    // Returns false when the time ran out before a Set().
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

}  // namespace kelvane
