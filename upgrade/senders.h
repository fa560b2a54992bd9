#pragma once
// The sender threads' bookkeeping: each belongs to the generation of the
// upgrade it was started in, writes under one lock against the other
// writers and a new Upgrade, and hands a failure to the window thread.

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/cmscomm.h"
#include "upgrade/upgrade.h"
#include "upgrade/upgradestate.h"

namespace kelvane::detail {

enum class WriteResult { Written, Stale, Failed };

inline bool IsCurrent(const UpgradeState& s, std::uint32_t generation) {
    return s.m_generation.load() == generation;
}

// Writes one frame unless the sender's generation has passed or `stillWanted`
// says no; the check, `before` and the write are one step against the other
// writers and against a new Upgrade (which moves the generation under the
// same lock). A sender changes the shared flags in `before`, so one that was
// held up (in a progress bar call, say) never touches a newer upgrade's.
// The write goes to the port from the calling thread (see CMSComm::Output);
// `event` says whether its send event is wanted.
template <class Condition, class Before>
WriteResult WriteFrame(UpgradeState& s, std::uint32_t generation,
                       const std::vector<std::uint8_t>& frame, Condition stillWanted, Before before,
                       SendEvent event = SendEvent::Wanted) {
    std::lock_guard lock(s.m_writeMutex);
    if (!IsCurrent(s, generation) || !stillWanted()) return WriteResult::Stale;
    before();
    return s.g_comm->Output(frame, event) ? WriteResult::Written : WriteResult::Failed;
}

template <class Condition>
WriteResult WriteFrame(UpgradeState& s, std::uint32_t generation,
                       const std::vector<std::uint8_t>& frame, Condition stillWanted) {
    return WriteFrame(s, generation, frame, stillWanted, [] {});
}

// A sender's write: as WriteFrame, and a write that fails ends the upgrade.
// True if the frame was written.
template <class Condition, class Before>
bool SendFrame(UpgradeState& s, std::uint32_t generation, const std::vector<std::uint8_t>& frame,
               Condition stillWanted, Before before, SendEvent event = SendEvent::Wanted);

// Runs `change` only if the sender's generation is still current, as one
// step against a new Upgrade.
template <class Change>
bool ChangeIfCurrent(UpgradeState& s, std::uint32_t generation, Change change) {
    std::lock_guard lock(s.m_writeMutex);
    if (!IsCurrent(s, generation)) return false;
    change();
    return true;
}

// Starts `proc(state, generation)` on a thread of its own and counts it
// among the live senders until it returns; the last to leave says so.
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
        if (s.m_workers == 0 && s.m_sendersGone) s.m_sendersGone();
    }).detach();
}

// Ends the upgrade from a sender: the flags cleared and the phase idle at
// once, the end (with `status`, and `cause` in the log) on the window
// thread, unless a newer upgrade has started by then. Without a cause the
// failure is a write's, and the port says why.
void FailFromWorker(UpgradeState& s, std::uint32_t generation, const char* status,
                    const std::string& cause = {});

// Clears g_wakeRunning and cuts the wake-up sender's sleep short.
void StopWakeUp(UpgradeState& s);

template <class Condition, class Before>
bool SendFrame(UpgradeState& s, std::uint32_t generation, const std::vector<std::uint8_t>& frame,
               Condition stillWanted, Before before, SendEvent event) {
    const WriteResult result = WriteFrame(s, generation, frame, stillWanted, before, event);
    if (result == WriteResult::Failed) FailFromWorker(s, generation, text::WRITE_FAILED);
    return result == WriteResult::Written;
}

}  // namespace kelvane::detail
