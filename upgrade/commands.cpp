// The Upgrade and Abort commands, the wake-up sender and the sender
// bookkeeping.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "app/displaysurface.h"
#include "job/jobcheck.h"
#include "job/jobfile.h"
#include "job/jobparse.h"
#include "serial/cmscomm.h"
#include "serial/configureport.h"
#include "upgrade/upgrade.h"
#include "upgrade/workers.h"

namespace kelvane {

namespace {

// Sent every m_wakeInterval until the printer answers: escape, '}', '{'.
const std::vector<std::uint8_t> WAKE_UP_FRAME = {0x1B, 0x7D, 0x7B};

constexpr int PORT_OPEN = 1;
constexpr int SPEED_9600 = 1;

// A folder on a file system that cannot lock a file exclusively (NFS on a
// read-only file, a mount without a lock service) keeps no second Kelvane
// out of it: the operator is told, and the upgrade goes on.
void LogWeakLock(DisplaySurface& d, const LockedFile& file, const std::string& name) {
    if (file.HeldAs() == LockedFile::Lock::Exclusive) return;
    d.AppendLog(name + ": the folder's file system cannot lock it; a second Kelvane is not kept out");
}

std::int32_t JobNumber(const UpgradeState& s, const char* key, std::size_t count) {
    const auto pos = FindKey(s.g_jobText, static_cast<std::size_t>(s.g_jobTextLength), key, count);
    return pos ? ParseNumber(s.g_jobText, *pos, static_cast<std::size_t>(s.g_jobTextLength)) : 0;
}

}  // namespace

namespace detail {

void StopWakeUp(UpgradeState& s) {
    {
        std::lock_guard lock(s.m_wakeMutex);
        s.g_wakeRunning = false;
    }
    s.m_wakeCv.notify_all();
}

void FailFromWorker(UpgradeState& s, std::uint32_t generation, const char* status) {
    CMSComm* comm = nullptr;
    const bool current = ChangeIfCurrent(s, generation, [&] {
        comm = s.g_comm;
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
    }
    // The queued call only wakes the window thread; the text crosses under
    // m_failMutex.
    QMetaObject::invokeMethod(
        comm,
        [&s, generation] {
            std::string shown;
            {
                std::lock_guard lock(s.m_failMutex);
                shown.swap(s.m_failStatus);
            }
            if (shown.empty() || !IsCurrent(s, generation)) return;
            if (s.g_surface) s.g_surface->ShowStatus(shown);
        },
        Qt::QueuedConnection);
}

// No sender writes again (a block already handed to the port still goes out
// whole), and what the printer answers from now on is ignored until the next
// Upgrade.
void EndUpgrade(UpgradeState& s, DisplaySurface& d, const char* status) {
    StopSenders(s);  // also releases a block sender from its waits
    s.g_sending = 0;
    s.g_busy = false;
    StopWakeUp(s);
    s.g_phase = PHASE_IDLE;
    s.g_sendWait = 0;
    d.ShowStatus(status);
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

void WakeUpProc(UpgradeState& s, std::uint32_t generation) {
    bool first = true;
    while (s.g_wakeRunning) {
        {
            std::unique_lock lock(s.m_wakeMutex);
            s.m_wakeCv.wait_for(lock, s.m_wakeInterval, [&] {
                return !s.g_wakeRunning || !detail::IsCurrent(s, generation);
            });
        }
        if (!s.g_wakeRunning || !detail::IsCurrent(s, generation)) return;
        // A frame of its own: the range frame is built elsewhere at the same
        // time. Answers count from the first frame on: what came before it
        // (a bank of an earlier run still being programmed) answers nothing.
        const auto result = detail::WriteFrame(
            s, generation, WAKE_UP_FRAME, [&s] { return s.g_wakeRunning.load(); },
            [&s, first] {
                if (first) s.g_phase = PHASE_WAKE;
            });
        first = false;
        if (result == detail::WriteResult::Stale) return;
        if (result == detail::WriteResult::Failed) {
            detail::FailFromWorker(s, generation, text::WRITE_FAILED);
            return;
        }
    }
}

void OnUpgrade(UpgradeState& s, CMSComm& comm, DisplaySurface& d) {
    const std::string jobName = FindJobFileName(".");
    d.AppendLog(jobName);
    if (s.g_busy) {
        d.MessageBox(text::BUSY);
        return;
    }
    // Senders of an aborted upgrade end before anything of this one starts.
    StopSenders(s);
    s.g_programFile.Close();
    s.g_jobFile.Close();

    if (!s.g_jobFile.Open(jobName)) {
        d.MessageBox(text::JOB_MISSING);
        return;
    }
    LogWeakLock(d, s.g_jobFile, jobName);
    const int length = ReadJobText(s.g_jobFile, s.g_jobText);
    if (length < 0) {
        d.ErrorBox(std::string(text::JOB_READ_FAILED) + jobName + ": " + std::strerror(errno));
        return;
    }
    s.g_jobTextLength = length;
    const auto textLength = static_cast<std::size_t>(length);

    // A job that cannot run is refused before anything is changed.
    if (const auto refusal = CheckJob(s.g_jobText, textLength)) {
        d.MessageBox(*refusal);
        return;
    }
    const std::string name =
        ParseFileName(s.g_jobText, *FindKey(s.g_jobText, textLength, "file", 4), textLength);
    std::memset(s.g_programName, 0, sizeof s.g_programName);
    std::memcpy(s.g_programName, name.data(), name.size());  // fits: checked above
    d.AppendLog(s.g_programName);

    // The image is a file of the job's folder itself, not a link to some
    // other file of the user's; the open refuses a link put in its place
    // after this look.
    struct stat link {};
    if (::lstat(s.g_programName, &link) == 0 && S_ISLNK(link.st_mode)) {
        d.MessageBox(IMAGE_NOT_IN_FOLDER);
        return;
    }
    if (!s.g_programFile.Open(s.g_programName, nullptr, false)) {
        d.MessageBox(text::IMAGE_MISSING);
        return;
    }
    LogWeakLock(d, s.g_programFile, s.g_programName);
    d.RefreshFields();
    d.m_programFile = s.g_programName;
    d.m_jobFile = jobName;
    d.ShowStatus(text::FILE_OPENED);

    s.g_busy = true;
    s.g_wakeRunning = true;
    d.RefreshFields();

    s.g_fromPage = JobNumber(s, "from", 4);
    s.g_toPage = JobNumber(s, "to", 2);
    s.g_portIndex = JobNumber(s, "port", 4);
    s.g_highPage = std::max(s.g_fromPage, s.g_toPage);
    s.g_lowPage = std::min(s.g_fromPage, s.g_toPage);

    s.g_comm = &comm;
    s.g_surface = &d;

    d.SetPos(ProgressBar::Block, 0);
    d.SetPos(ProgressBar::Bank, 0);
    d.SetRange(ProgressBar::Bank,
               static_cast<std::uint16_t>(s.g_highPage / PAGES_PER_BANK -
                                          s.g_lowPage / PAGES_PER_BANK + 1));
    d.SetStep(ProgressBar::Bank, 1);

    s.g_sendWait = 0;
    s.g_phase = PHASE_IDLE;
    try {
        ConfigurePort(comm, d, s.g_portIndex + 1, PORT_OPEN, SPEED_9600);
    } catch (const DispatchError& e) {
        // Nothing runs, so the tool is ready for another try; the status no
        // longer says it waits for the printer.
        detail::EndUpgrade(s, d, text::OPEN_FAILED);
        d.ErrorBox(e.what());
        return;
    }
    // The phase moves to PHASE_WAKE with the first wake-up frame.
    s.g_sendWait = 0;
    detail::StartSender(s, WakeUpProc);
}

void OnAbort(UpgradeState& s, DisplaySurface& d) {
    detail::EndUpgrade(s, d, text::ABORTED);
}

}  // namespace kelvane
