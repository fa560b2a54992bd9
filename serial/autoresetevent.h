#pragma once
// An auto-reset event: Set() releases exactly one Wait() (or the next one, if
// nobody waits yet); Reset() drops a pending Set(). Pacing between the block
// sender, the port and the printer goes through two of these, once a block:
// a Set() with nobody waiting makes no system call, and one with a waiter
// makes one wake-up and nothing else (no lock for the woken thread to take).
// Each system sleeps on the state word its own way (autoresetevent.cpp on
// Linux, winautoresetevent.cpp on Windows).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelvane {

class AutoResetEvent {
public:
    void Set();
    void Reset();
    void Wait();
    // Returns false when the time ran out before a Set().
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    // Takes a pending Set(); true if there was one.
    bool TakeSet() {
        std::uint32_t set = SIGNALLED;
        return m_state.compare_exchange_strong(set, CLEAR, std::memory_order_acquire);
    }
    // Sleeps while the state is still CLEAR, at most `timeout` when it is
    // not negative; wakes early as the system pleases.
    void Sleep(std::chrono::nanoseconds timeout);
    void WakeOne();

    static constexpr std::uint32_t CLEAR = 0;
    static constexpr std::uint32_t SIGNALLED = 1;
    std::atomic<std::uint32_t> m_state{CLEAR};
    std::atomic<std::uint32_t> m_waiters{0};  // threads in Wait or WaitFor
};

}  // namespace kelvane
