#pragma once
// Inside the upgrade: how sender threads are started, how they write, and
// how they hand a failure to the window thread.

#include <thread>
#include <utility>

#include "serial/cmscomm.h"
#include "upgrade/upgradestate.h"

namespace kelvane::detail {

enum class WriteResult { Written, Stale, Failed };

inline bool IsCurrent(const UpgradeState& s, std::uint32_t generation) {
    return s.m_generation.load() == generation;
}

// Writes one frame unless the sender's generation has passed or `stillWanted`
// says no; the check and the write are one step against the other writers.
template <class Condition>
WriteResult WriteFrame(UpgradeState& s, std::uint32_t generation,
                       const std::vector<std::uint8_t>& frame, Condition stillWanted) {
    std::lock_guard lock(s.m_writeMutex);
    if (!IsCurrent(s, generation) || !stillWanted()) return WriteResult::Stale;
    return s.g_comm->Output(frame) ? WriteResult::Written : WriteResult::Failed;
}

// Starts `proc(state, generation)` on a thread of its own and counts it
// among the live senders until it returns.
template <class Proc>
void StartSender(UpgradeState& s, Proc proc) {
    const std::uint32_t generation = s.m_generation.load();
    {
        std::lock_guard lock(s.m_workerMutex);
        ++s.m_workers;
    }
    std::thread([&s, proc, generation] {
        proc(s, generation);
        std::lock_guard lock(s.m_workerMutex);
        --s.m_workers;
        s.m_workerCv.notify_all();
    }).detach();
}

// Ends the upgrade from a worker: g_busy cleared, the status shown on the
// window thread (only if no newer upgrade has started by then).
void FailFromWorker(UpgradeState& s, std::uint32_t generation, const char* status);

// Clears g_wakeRunning and cuts the wake-up sender's sleep short.
void StopWakeUp(UpgradeState& s);

}  // namespace kelvane::detail
