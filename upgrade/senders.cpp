// Stopping, counting and waiting for the sender threads, and a sender's
// failure handed to the window thread.

#include "upgrade/senders.h"

#include <cstdio>
#include <cstdlib>

#include "upgrade/endupgrade.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace detail {

void FailFromWorker(UpgradeState& s, std::uint32_t generation, const char* status,
                    const std::string& cause) {
    DisplaySurface* surface = nullptr;
    const bool current = ChangeIfCurrent(s, generation, [&] {
        surface = s.g_surface;
        s.g_sending = 0;
        s.g_busy = false;
        s.g_phase = PHASE_IDLE;  // the upgrade is over; later answers are ignored
        std::lock_guard lock(s.m_wakeMutex);
        s.g_wakeRunning = false;
    });
    if (!current) return;
    s.m_wakeCv.notify_all();
    {
        std::lock_guard lock(s.m_failMutex);
        s.m_failStatus = status;
        s.m_failCause = cause;
    }
    // The text crosses under m_failMutex; the surface's crossing only
    // brings the window thread to it.
    surface->Post([&s, generation] {
        std::string shown;
        std::string cause;
        {
            std::lock_guard lock(s.m_failMutex);
            shown.swap(s.m_failStatus);
            cause.swap(s.m_failCause);
        }
        if (shown.empty() || !IsCurrent(s, generation) || !s.g_surface) return;
        // The port's account of a failed write is the window thread's to read.
        if (cause.empty()) cause = WriteFailureCause(s);
        EndUpgrade(s, *s.g_surface, UpgradeOutcome::Failed, shown.c_str(), cause);
    });
}

}  // namespace detail

void StopSenders(UpgradeState& s) {
    {
        std::lock_guard writeLock(s.m_writeMutex);
        std::lock_guard wakeLock(s.m_wakeMutex);
        ++s.m_generation;
    }
    s.m_wakeCv.notify_all();
    // Release a block sender of the old generation wherever it waits.
    s.g_sendDone.Set();
    s.g_bankAck.Set();
}

bool WaitForSenders(UpgradeState& s, std::chrono::milliseconds timeout) {
    std::unique_lock lock(s.m_workerMutex);
    return s.m_workerCv.wait_for(lock, timeout, [&s] { return s.m_workers == 0; });
}

int LiveSenders(UpgradeState& s) {
    std::lock_guard lock(s.m_workerMutex);
    return s.m_workers;
}

bool EndSenders(UpgradeState& s, DisplaySurface& d, std::chrono::milliseconds timeout) {
    StopSenders(s);
    d.BeginClose();  // a sender in a progress call must not wait for this thread
    return WaitForSenders(s, timeout);
}

void EndSendersOrExit(UpgradeState& s, DisplaySurface& d, int status) {
    if (!EndSenders(s, d, SENDER_GRACE)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    s.g_surface = nullptr;
    s.g_comm = nullptr;
}

}  // namespace kelvane
