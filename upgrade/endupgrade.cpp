#include "upgrade/endupgrade.h"

#include <thread>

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

}  // namespace

void EndUpgrade(UpgradeState& s, DisplaySurface& d, UpgradeOutcome outcome, const char* status) {
    StopSenders(s);  // also releases a block sender from its waits
    s.g_sending = 0;
    s.g_busy = false;
    StopWakeUp(s);
    s.g_phase = PHASE_IDLE;
    s.g_sendWait = 0;
    d.ShowStatus(status);
    if (outcome == UpgradeOutcome::Completed) ShowCompletion(s, d);
    d.UpgradeEnded(outcome);
}

}  // namespace kelvane::detail
