// The part of the auto-reset event every system shares: who takes a Set()
// and when a waiter must be woken.

#include "serial/autoresetevent.h"

namespace kelvane {

void AutoResetEvent::Set() {
    m_state.store(SIGNALLED, std::memory_order_seq_cst);
    // A waiter counts itself before it looks at the state, so either it sees
    // this Set() or this sees it.
    if (m_waiters.load(std::memory_order_seq_cst) > 0) WakeOne();
}

void AutoResetEvent::Reset() {
    m_state.store(CLEAR, std::memory_order_relaxed);
}

void AutoResetEvent::Wait() {
    if (TakeSet()) return;
    m_waiters.fetch_add(1, std::memory_order_seq_cst);
    while (!TakeSet()) Sleep(std::chrono::nanoseconds(-1));
    m_waiters.fetch_sub(1, std::memory_order_relaxed);
}

bool AutoResetEvent::WaitFor(std::chrono::milliseconds timeout) {
    if (TakeSet()) return true;
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + timeout;
    m_waiters.fetch_add(1, std::memory_order_seq_cst);
    bool taken = false;
    for (;;) {
        if ((taken = TakeSet())) break;
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) break;
        Sleep(left);
    }
    m_waiters.fetch_sub(1, std::memory_order_relaxed);
    return taken;
}

}  // namespace kelvane
