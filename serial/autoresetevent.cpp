// The auto-reset event's sleep on Linux: a futex on the state word.

#include "serial/autoresetevent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace kelvane {

namespace {

long Futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* timeout) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

}  // namespace

void AutoResetEvent::Sleep(std::chrono::nanoseconds timeout) {
    timespec ts{};
    const timespec* limit = nullptr;
    if (timeout.count() >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
        limit = &ts;
    }
    // Returns at once when a Set() came first (the word is no longer CLEAR).
    Futex(m_state, FUTEX_WAIT_PRIVATE, CLEAR, limit);
}

void AutoResetEvent::WakeOne() {
    Futex(m_state, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

}  // namespace kelvane
