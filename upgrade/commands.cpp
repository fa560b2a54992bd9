// The Upgrade and Abort commands.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "job/jobcheck.h"
#include "job/jobfile.h"
#include "job/jobparse.h"
#include "serial/cmscomm.h"
#include "serial/configureport.h"
#include "serial/tooltexts.h"
#include "surface/displaysurface.h"
#include "upgrade/endupgrade.h"
#include "upgrade/senders.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace {

// A folder on a file system that cannot lock a file exclusively (NFS on a
// read-only file, a mount without a lock service) keeps no second Kelvane
// out of it: the operator is told, and the upgrade goes on.
void LogWeakLock(DisplaySurface& d, const LockedFile& file, const std::string& name) {
    if (file.HeldAs() == LockedFile::Lock::Exclusive) return;
    d.AppendLog(tooltext::WeakFileLock(name));
}

// A refused Upgrade changes nothing: its box says why.
void Refuse(DisplaySurface& d, const std::string& why) {
    d.MessageBox(why);
    d.UpgradeEnded(UpgradeOutcome::Refused);
}

std::int32_t JobNumber(const UpgradeState& s, const char* key, std::size_t count) {
    const auto pos = FindKey(s.g_jobText, static_cast<std::size_t>(s.g_jobTextLength), key, count);
    return pos ? ParseNumber(s.g_jobText, *pos, static_cast<std::size_t>(s.g_jobTextLength)) : 0;
}

}  // namespace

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
        Refuse(d, text::JOB_MISSING);
        return;
    }
    LogWeakLock(d, s.g_jobFile, jobName);
    const int length = ReadJobText(s.g_jobFile, s.g_jobText);
    if (length < 0) {
        d.ErrorBox(std::string(text::JOB_READ_FAILED) + jobName + ": " + std::strerror(errno));
        d.UpgradeEnded(UpgradeOutcome::Refused);
        return;
    }
    s.g_jobTextLength = length;
    const auto textLength = static_cast<std::size_t>(length);

    // A job that cannot run is refused before anything is changed.
    if (const auto refusal = CheckJob(s.g_jobText, textLength)) {
        Refuse(d, *refusal);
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
        Refuse(d, IMAGE_NOT_IN_FOLDER);
        return;
    }
    if (!s.g_programFile.Open(s.g_programName, nullptr, false)) {
        Refuse(d, text::IMAGE_MISSING);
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
        const std::string why = e.what();
        detail::EndUpgrade(s, d, UpgradeOutcome::Refused, text::OPEN_FAILED);
        d.ErrorBox(why);
        return;
    }
    // The phase moves to PHASE_WAKE with the first wake-up frame.
    s.g_sendWait = 0;
    detail::StartSender(s, WakeUpProc);
}

void OnAbort(UpgradeState& s, DisplaySurface& d) {
    detail::EndUpgrade(s, d, UpgradeOutcome::Aborted, text::ABORTED);
}

}  // namespace kelvane
