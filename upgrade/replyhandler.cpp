// The printer reply handler: reads each receive event under the phase that
// was current when it arrived and moves the upgrade on.

#include "serial/configureport.h"
#include "surface/displaysurface.h"
#include "upgrade/endupgrade.h"
#include "upgrade/senders.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace {

// In phase 1 only the first 20 bytes of an event are looked at; in the
// others the first 200.
constexpr int WAKE_SCAN_LIMIT = 20;
constexpr int SCAN_LIMIT = 200;

// What a byte other than the awaited one shows while a bank is received
// (`programmed` false) or programmed: a flash fault, or a byte we do not know.
const char* FaultStatus(std::uint8_t byte, bool programmed) {
    if (byte == REPLY_FLASH_BAD) return programmed ? text::PROGRAMMED_FLASH_BAD : text::PROGRAMMING_FLASH_BAD;
    return programmed ? text::PROGRAMMED_UNKNOWN : text::PROGRAMMING_UNKNOWN;
}

// The printer answered the wake-up frame: the range frame, then the switch.
void PrinterFound(UpgradeState& s, DisplaySurface& d) {
    d.ShowStatus(text::PRINTER_FOUND);
    d.AppendLog("printer opened");
    {
        // Under the write lock: no wake-up frame can follow the range frame.
        std::lock_guard lock(s.m_writeMutex);
        detail::StopWakeUp(s);
    }
    s.g_phase = PHASE_CONNECT;
    s.g_sendWait = 0;
    const std::vector<std::uint8_t> range = s.m_plan.RangeFrame();
    if (!s.g_comm->Output(range)) {
        detail::EndUpgrade(s, d, UpgradeOutcome::Failed, text::WRITE_FAILED, detail::WriteFailureCause(s));
        return;
    }
    // Closing waits until the range frame has left the line.
    ConfigurePort(*s.g_comm, d, s.g_portIndex + 1, PORT_OPEN, SPEED_115200);
}

void PrinterReady(UpgradeState& s, DisplaySurface& d) {
    d.ShowStatus(text::CONNECTED);
    d.SetBank(s.g_highPage / PAGES_PER_BANK);
    d.AppendLog("115200 connected");
    s.g_fileOffset = 0;
    s.g_sum = 0;
    s.g_blockInBank = 0;
    s.g_pagesDone = 0;
    s.g_phase = PHASE_IDLE;
    s.g_sendWait = 0;
    // Set here, not in the thread, so that an Abort before the thread runs
    // still stops it.
    s.g_sending = 1;
    detail::StartSender(s, SendBlocksProc);
}

void BankProgrammed(UpgradeState& s, DisplaySurface& d) {
    d.SetPos(ProgressBar::Block, s.g_blockInBank);
    d.StepIt(ProgressBar::Bank);
    d.ShowStatus(text::DOWNLOADING);
    d.SetBank((s.g_highPage - s.g_pagesDone) / PAGES_PER_BANK);
    s.g_sendWait = 0;
    s.g_phase = PHASE_IDLE;
    s.m_printerFault = nullptr;
    s.g_bankAck.Set();
}

// A fault byte while the printer receives or programs a bank: shown, and
// kept until the printer moves on.
void ShowFault(UpgradeState& s, DisplaySurface& d, std::uint8_t byte, bool programmed) {
    s.m_printerFault = FaultStatus(byte, programmed);
    d.ShowStatus(s.m_printerFault);
}

// The last bank's answer from position `i` on: the first byte that is not
// its 0x05, or 0 when there is none. A fault anywhere in it fails the
// upgrade, even after the 0x05: one upgrade has one outcome.
std::uint8_t LastBankFault(const char* text, int i, int limit) {
    for (; i < limit && text[i] != '\0'; ++i)
        if (static_cast<std::uint8_t>(text[i]) != REPLY_READY) return static_cast<std::uint8_t>(text[i]);
    return 0;
}

}  // namespace

void OnPrinterReply(UpgradeState& s, const char* text) {
    // The phase is read once; every byte of the event is read under it,
    // except that the bytes after a 0x03 are read under the phase it set.
    // The switch happens once an upgrade and a bank is acknowledged once: a
    // surplus 0x05 in the same event changes nothing, while a fault byte
    // after it is still shown.
    std::int32_t phase = s.g_phase.load();
    if (phase == PHASE_IDLE || !s.g_surface || !s.g_comm) return;
    DisplaySurface& d = *s.g_surface;
    const int limit = phase == PHASE_WAKE ? WAKE_SCAN_LIMIT : SCAN_LIMIT;
    bool acknowledged = false;

    for (int i = 0; i < limit && text[i] != '\0'; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        switch (phase) {
            case PHASE_WAKE:
                if (byte == REPLY_READY) {
                    PrinterFound(s, d);
                    return;
                }
                break;
            case PHASE_CONNECT:
                if (byte == REPLY_READY) {
                    PrinterReady(s, d);
                    return;  // one sender only, however many ready bytes came
                }
                break;
            case PHASE_BANK_SENT:
            case PHASE_LAST_SENT:
                if (byte == REPLY_PROGRAMMING) {
                    d.ShowStatus(text::PROGRAMMING);
                    s.g_sendWait = 0;
                    s.m_printerFault = nullptr;
                    phase = phase == PHASE_BANK_SENT ? PHASE_BANK_PROGRAMMING : PHASE_LAST_PROGRAMMING;
                    s.g_phase = phase;
                } else {
                    ShowFault(s, d, byte, false);
                }
                break;
            case PHASE_BANK_PROGRAMMING:
                if (byte != REPLY_READY) {
                    ShowFault(s, d, byte, true);
                } else if (!acknowledged) {
                    // From here the sender owns the phase; the rest of the
                    // event is only looked at for faults.
                    BankProgrammed(s, d);
                    acknowledged = true;
                }
                break;
            case PHASE_LAST_PROGRAMMING: {
                const std::uint8_t fault = byte == REPLY_READY ? LastBankFault(text, i, limit) : byte;
                if (fault == 0) {
                    detail::EndUpgrade(s, d, UpgradeOutcome::Completed, text::COMPLETE);
                } else {
                    const char* status = FaultStatus(fault, false);
                    detail::EndUpgrade(s, d, UpgradeOutcome::Failed, status,
                                       detail::PrinterFaultCause(s, status));
                }
                return;
            }
            default:
                return;
        }
    }
}

}  // namespace kelvane
