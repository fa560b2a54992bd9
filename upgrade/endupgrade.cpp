/*
 * Brings a running upgrade to its end and works out the reason kept for it. Callers hand
 * EndUpgrade an outcome and a status text, with a cause built by the helpers here where there is
 * one. It settles the reason, stops the senders and resets the shared state before it logs, shows
 * the status and reports through TellEnd. A completed upgrade passes through ShowCompletion on the
 * way, which closes the port.
 */
#include "upgrade/endupgrade.h"

#include <string_view>
#include <thread>

#include "serial/cmscomm.h"
#include "serial/configureport.h"
#include "serial/portdevice.h"
#include "upgrade/senders.h"
#include "upgrade/upgrade.h"

namespace kelvane::detail {

namespace {

// The last bank is programmed: both bars full for a moment (the window is
// held meanwhile), then the bank bar empty and the port closed.
void ShowCompletion(UpgradeState& s, DisplaySurface& d) {
    d.SetBank(0);
    // The last bank never reaches BankProgrammed, so its step is taken here: with three banks, two
    // steps came from there and this is the third.
    d.StepIt(ProgressBar::Bank);
    d.SetPos(ProgressBar::Block, s.g_blockInBank);
    std::this_thread::sleep_for(s.m_completionPause);
    d.SetPos(ProgressBar::Bank, 0);
    // The printer has answered the last checksum, and the window was held
    // since, so nobody wrote after it: the close has nothing to let settle
    // on the line.
    s.g_comm->DiscardOutput();
    ConfigurePort(*s.g_comm, d, s.g_portIndex + 1, PORT_CLOSE, 0);
}

// The reason each end's status stands for.
EndReason ReasonOfStatus(const UpgradeState& s, std::string_view status) {
    struct Entry {
        const char* status;
        EndReason reason;
    };
    static const Entry table[] = {
        {text::COMPLETE, EndReason::None},
        {text::PROGRAMMING_FLASH_BAD, EndReason::FlashFault},
        {text::PROGRAMMED_FLASH_BAD, EndReason::FlashFault},
        {text::PROGRAMMING_UNKNOWN, EndReason::UnknownAnswer},
        {text::PROGRAMMED_UNKNOWN, EndReason::UnknownAnswer},
        {text::READ_FAILED, EndReason::ImageReadFailed},
        {text::WRITE_FAILED, EndReason::WriteFailed},
        {text::LINE_FAILED, EndReason::LineLost},
        {text::REOPEN_FAILED, EndReason::LineLost},
        {text::OPEN_FAILED, EndReason::PortFailed},
    };
    // Not in the table, because an abort's reason varies and is kept in the state. The comparison
    // is by content, not by pointer.
    if (status == text::ABORTED) return s.m_abortReason;
    for (const Entry& e : table)
        if (status == e.status) return e.reason;
    return EndReason::PortFailed;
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

// A refused job comes here without passing through EndUpgrade. Both paths set m_endReason first,
// so it is already in place when the listeners run.
void TellEnd(UpgradeState& s, DisplaySurface& d, UpgradeOutcome outcome) {
    d.UpgradeEnded(outcome);
    if (s.m_onEnd) s.m_onEnd(outcome);
}

EndReason ReasonOfOpenRefusal(const DispatchError& e) {
    const auto* refused = dynamic_cast<const PortRefused*>(&e);
    if (!refused) return EndReason::PortFailed;
    return ReasonOfOpenRefusal(static_cast<OpenRefusal>(refused->Why()));
}

EndReason ReasonOfOpenRefusal(OpenRefusal why) {
    switch (why) {
        case OpenRefusal::NoPortNumber:
        case OpenRefusal::NotFound: return EndReason::PortNotFound;
        case OpenRefusal::NotSerial: return EndReason::NotASerialPort;
        case OpenRefusal::InUse:
        case OpenRefusal::NotALockFile: return EndReason::PortInUse;
        case OpenRefusal::PermissionDenied: return EndReason::PermissionDenied;
        case OpenRefusal::CannotLock:
        case OpenRefusal::Failed: return EndReason::PortFailed;
    }
    // Reached by a number that matches no enumerator, since the overload above casts Why()
    // unchecked.
    return EndReason::PortFailed;
}

void EndUpgrade(UpgradeState& s, DisplaySurface& d, UpgradeOutcome outcome, const char* status,
                const std::string& cause, std::optional<EndReason> reason) {
    // Must come before the next line, which resets the m_abortReason that ReasonOfStatus reads for
    // an abort.
    s.m_endReason = reason ? *reason : ReasonOfStatus(s, status);
    s.m_abortReason = EndReason::Interrupted;
    StopSenders(s);  // also releases a block sender from its waits
    s.g_sending = 0;
    s.g_busy = false;
    StopWakeUp(s);
    s.g_phase = PHASE_IDLE;
    s.g_sendWait = 0;
    s.m_printerFault = nullptr;
    if (!cause.empty()) d.AppendLog(cause);
    d.ShowStatus(status);
    // If the close throws, the reply handler's caller catches it and ends the upgrade again as
    // failed, which replaces the reason set above.
    if (outcome == UpgradeOutcome::Completed) ShowCompletion(s, d);
    TellEnd(s, d, outcome);
}

}  // namespace kelvane::detail
