#include "upgrade/endupgrade.h"

#include <thread>

#include "serial/cmscomm.h"
#include "serial/configureport.h"
#include "upgrade/senders.h"
#include "upgrade/upgrade.h"

namespace kelvane::detail {

namespace {

// The last bank is programmed: both bars full for a moment (the window is
// held meanwhile), then the bank bar empty and the port closed.
void ShowCompletion(UpgradeState& s, DisplaySurface& d) {
    d.SetBank(0);
    d.StepIt(ProgressBar::Bank);
    d.SetPos(ProgressBar::Block, s.g_blockInBank);
    std::this_thread::sleep_for(s.m_completionPause);
    d.SetPos(ProgressBar::Bank, 0);
    ConfigurePort(*s.g_comm, d, s.g_portIndex + 1, PORT_CLOSE, 0);
}

std::string DeviceOf(const UpgradeState& s) {
    return s.g_comm ? s.g_comm->Device() : std::string();
}

}  // namespace

std::string WriteFailureCause(const UpgradeState& s) {
    if (s.g_comm && !s.g_comm->ErrorText().empty()) return s.g_comm->ErrorText();
    return Compose(text::WRITE_FAILED_CAUSE, DeviceOf(s));
}

std::string PrinterFaultCause(const UpgradeState& s, const char* status) {
    return Compose(text::PRINTER_FAULT_CAUSE, DeviceOf(s), Translate(status));
}

void TellEnd(UpgradeState& s, DisplaySurface& d, UpgradeOutcome outcome) {
    d.UpgradeEnded(outcome);
    if (s.m_onEnd) s.m_onEnd(outcome);
}

void EndUpgrade(UpgradeState& s, DisplaySurface& d, UpgradeOutcome outcome, const char* status,
                const std::string& cause) {
    StopSenders(s);  // also releases a block sender from its waits
    s.g_sending = 0;
    s.g_busy = false;
    StopWakeUp(s);
    s.g_phase = PHASE_IDLE;
    s.g_sendWait = 0;
    s.m_printerFault = nullptr;
    if (!cause.empty()) d.AppendLog(cause);
    d.ShowStatus(status);
    if (outcome == UpgradeOutcome::Completed) ShowCompletion(s, d);
    TellEnd(s, d, outcome);
}

}  // namespace kelvane::detail
