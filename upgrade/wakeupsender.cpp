// The wake-up sender: the wake-up frame every m_wakeInterval until the
// printer answers or the upgrade ends.

#include "upgrade/senders.h"
#include "upgrade/upgrade.h"

namespace kelvane {

void detail::StopWakeUp(UpgradeState& s) {
    {
        std::lock_guard lock(s.m_wakeMutex);
        s.g_wakeRunning = false;
    }
    s.m_wakeCv.notify_all();
}

void WakeUpProc(UpgradeState& s, std::uint32_t generation) {
    bool first = true;
    while (s.g_wakeRunning) {
        {
            std::unique_lock lock(s.m_wakeMutex);
            const auto until = first ? s.m_firstWakeAt : std::chrono::steady_clock::now() + s.m_wakeInterval;
            s.m_wakeCv.wait_until(lock, until, [&] {
                return !s.g_wakeRunning || !detail::IsCurrent(s, generation);
            });
        }
        if (!s.g_wakeRunning || !detail::IsCurrent(s, generation)) return;
        // A frame of its own: the range frame is built elsewhere at the same
        // time. Answers count from the first frame on: what came before it
        // (a bank of an earlier run still being programmed) answers nothing.
        const bool sent = detail::SendFrame(
            s, generation, WAKE_UP_FRAME, [&s] { return s.g_wakeRunning.load(); },
            [&s, first] {
                if (first) s.g_phase = PHASE_WAKE;
            },
            // Its send event would release nobody: the window thread sleeps on.
            SendEvent::Quiet);
        if (!sent) return;
        first = false;
    }
}

}  // namespace kelvane
