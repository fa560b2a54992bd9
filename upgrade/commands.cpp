// The Upgrade and Abort commands.

#include <algorithm>
#include <cstring>

#include "job/jobfile.h"
#include "serial/cmscomm.h"
#include "serial/configureport.h"
#include "surface/displaysurface.h"
#include "upgrade/endupgrade.h"
#include "upgrade/openjob.h"
#include "upgrade/senders.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace {

// A refused Upgrade changes nothing: its box says why.
void Refuse(UpgradeState& s, DisplaySurface& d, const JobRefusal& why) {
    if (why.box == JobRefusal::Box::Error)
        d.ErrorBox(why.text);
    else
        d.MessageBox(why.text);
    s.m_endReason = EndReason::JobRefused;
    detail::TellEnd(s, d, UpgradeOutcome::Refused);
}

}  // namespace

void OnUpgrade(UpgradeState& s, CMSComm& comm, DisplaySurface& d) {
    const std::string jobName = s.m_handedJob ? s.m_handedJob->jobName : FindJobFileName(".");
    d.AppendLog(jobName);
    if (s.g_busy) {
        d.MessageBox(text::BUSY);
        return;
    }
    // Senders of an aborted upgrade end before anything of this one starts.
    StopSenders(s);
    s.g_programFile.Close();
    s.g_jobFile.Close();

    const Result<OpenedJob, JobRefusal> opened =
        OpenJob(jobName, s.g_jobFile, s.g_programFile, s.g_jobText, s.g_jobTextLength, d,
                ImageNameLog::Logged, s.m_handedJob ? &*s.m_handedJob : nullptr);
    if (!opened) {
        Refuse(s, d, opened.Error());
        return;
    }
    if (s.m_checkJobFiles) {
        const Result<Done, JobRefusal> checked = s.m_checkJobFiles(s.g_jobFile, s.g_programFile);
        if (!checked) {
            Refuse(s, d, checked.Error());
            return;
        }
    }
    const OpenedJob& job = opened.Value();
    std::memset(s.g_programName, 0, sizeof s.g_programName);
    std::memcpy(s.g_programName, job.programName.data(), job.programName.size());  // fits: checked
    d.RefreshFields();
    d.m_programFile = s.g_programName;
    d.m_jobFile = jobName;
    d.ShowStatus(text::FILE_OPENED);

    s.g_busy = true;
    s.g_wakeRunning = true;
    d.RefreshFields();

    s.g_fromPage = job.fromPage;
    s.g_toPage = job.toPage;
    s.g_portIndex = job.portIndex;
    s.g_highPage = std::max(s.g_fromPage, s.g_toPage);
    s.g_lowPage = std::min(s.g_fromPage, s.g_toPage);
    s.m_plan = SendPlan(s.g_fromPage, s.g_toPage);

    s.g_comm = &comm;
    s.g_surface = &d;

    d.SetPos(ProgressBar::Block, 0);
    d.SetPos(ProgressBar::Bank, 0);
    d.SetRange(ProgressBar::Bank, static_cast<std::uint16_t>(s.m_plan.Banks().size()));
    d.SetStep(ProgressBar::Bank, 1);

    s.g_sendWait = 0;
    s.g_phase = PHASE_IDLE;
    s.m_printerFault = nullptr;
    // What an earlier, ended upgrade left unsent (a block of an aborted one,
    // behind an adapter that stopped sending) is of no use to this one, and
    // must not hold up the close before the open.
    if (comm.PortOpen()) comm.DiscardOutput();
    try {
        ConfigurePort(comm, d, s.g_portIndex + 1, PORT_OPEN, SPEED_9600);
    } catch (const DispatchError& e) {
        // Nothing runs, so the tool is ready for another try; the status no
        // longer says it waits for the printer.
        const std::string why = e.what();
        detail::EndUpgrade(s, d, UpgradeOutcome::Refused, text::OPEN_FAILED, why,
                           detail::ReasonOfOpenRefusal(e));
        d.ErrorBox(why);
        return;
    }
    // The phase moves to PHASE_WAKE with the first wake-up frame, which
    // comes the wake-up interval after the Upgrade was asked for.
    s.g_sendWait = 0;
    {
        std::lock_guard lock(s.m_wakeMutex);
        s.m_firstWakeAt = s.m_askedAt.value_or(std::chrono::steady_clock::now()) + s.m_wakeInterval;
    }
    s.m_askedAt.reset();
    detail::StartSender(s, WakeUpProc);
}

void OnAbort(UpgradeState& s, DisplaySurface& d) {
    if (const char* fault = s.m_printerFault) {
        detail::EndUpgrade(s, d, UpgradeOutcome::Failed, fault, detail::PrinterFaultCause(s, fault));
        return;
    }
    detail::EndUpgrade(s, d, UpgradeOutcome::Aborted, text::ABORTED);
}

}  // namespace kelvane
