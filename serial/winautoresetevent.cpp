// The auto-reset event's sleep on Windows: WaitOnAddress on the state word.

#include "serial/autoresetevent.h"

#include <windows.h>

namespace kelvane {

void AutoResetEvent::Sleep(std::chrono::nanoseconds timeout) {
    DWORD ms = INFINITE;
    if (timeout.count() >= 0) {
        // Rounded up, so that a short wait does not become a spin.
        ms = static_cast<DWORD>((timeout.count() + 999999) / 1000000);
    }
    std::uint32_t clear = CLEAR;
    // Returns at once when a Set() came first (the word is no longer CLEAR).
    ::WaitOnAddress(&m_state, &clear, sizeof clear, ms);
}

void AutoResetEvent::WakeOne() {
    ::WakeByAddressSingle(&m_state);
}

}  // namespace kelvane
