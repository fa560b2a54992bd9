// The block sender: walks the upgrade's send plan, bank by bank from the
// highest, in 1024-byte blocks, each bank closed by its checksum and
// programmed by the printer before the next one goes.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial/commevent.h"
#include "surface/displaysurface.h"
#include "upgrade/headeradjust.h"
#include "upgrade/upgrade.h"
#include "upgrade/senders.h"

namespace kelvane {

namespace {

// Erased flash: what a block is filled with past the end of the image.
constexpr std::uint8_t ERASED = 0xFF;

// Makes sure only one block sender works at a time: a released sender of an
// older upgrade finishes what it is doing before this one starts.
class SoleBlockSender {
public:
    explicit SoleBlockSender(UpgradeState& s) : m_s(s) {
        std::unique_lock lock(m_s.m_workerMutex);
        m_s.m_workerCv.wait(lock, [this] { return m_s.m_blockSenders == 0; });
        ++m_s.m_blockSenders;
    }
    ~SoleBlockSender() {
        std::lock_guard lock(m_s.m_workerMutex);
        --m_s.m_blockSenders;
        m_s.m_workerCv.notify_all();
    }
    SoleBlockSender(const SoleBlockSender&) = delete;
    SoleBlockSender& operator=(const SoleBlockSender&) = delete;

private:
    UpgradeState& m_s;
};

// The page that starts at the bank's base plus the blocks already sent of
// it, read from the image in one read: its sixteen blocks go out one by one
// from there. False: the sender stops.
bool ReadPage(UpgradeState& s, std::uint32_t generation) {
    const std::int64_t offset = s.g_bankBase + static_cast<std::int64_t>(s.g_blockInBank) * BLOCK_SIZE;
    const ssize_t got = s.g_programFile.ReadAt(offset, s.m_pageBuffer, PAGE_SIZE);
    if (got < 0) {
        const std::string why = std::strerror(errno);
        detail::FailFromWorker(s, generation, text::READ_FAILED,
                               Compose(text::READ_FAILED_CAUSE, s.g_programName, why));
        return false;
    }
    s.m_pageBytes = static_cast<std::int32_t>(got);
    return true;
}

// Block `index` of the page read last: the image's bytes at the bank's base
// plus the blocks already sent of it, added to the bank's sum and written.
// False: the sender stops.
bool SendBlock(UpgradeState& s, std::uint32_t generation, DisplaySurface& d, int index) {
    d.SetPos(ProgressBar::Block, s.g_blockInBank);
    s.g_fileOffset = s.g_bankBase + s.g_blockInBank * BLOCK_SIZE;
    const std::int32_t from = index * BLOCK_SIZE;
    const std::int32_t got = std::clamp(s.m_pageBytes - from, 0, BLOCK_SIZE);
    std::memcpy(s.g_blockBuffer, s.m_pageBuffer + from, static_cast<std::size_t>(got));
    // Past the end of the image the printer gets erased flash, never the
    // leftovers of an earlier block.
    std::memset(s.g_blockBuffer + got, ERASED, static_cast<std::size_t>(BLOCK_SIZE - got));
    if (s.g_fileOffset == 0) ApplyHeaderAdjustment(s.g_blockBuffer);

    s.g_txBuffer.assign(s.g_blockBuffer, s.g_blockBuffer + BLOCK_SIZE);
    std::uint32_t blockSum = 0;
    for (const std::uint8_t byte : s.g_txBuffer) blockSum += byte;
    s.g_sum += blockSum;
    ++s.g_blockInBank;

    const bool sent = detail::SendFrame(s, generation, s.g_txBuffer, [] { return true; }, [&s] {
        s.g_sendWait = SEND_WAIT_BLOCK;
        s.g_phase = PHASE_IDLE;
        s.g_sendDone.Reset();
    });
    if (!sent) return false;
    s.g_sendDone.Wait();
    return true;
}

}  // namespace

void SendBlocksProc(UpgradeState& s, std::uint32_t generation) {
    using detail::IsCurrent;
    auto always = [] { return true; };
    const SoleBlockSender sole(s);
    // An Abort that came before this thread got going stops it here; the
    // reply handler set g_sending before starting it. The surface and the
    // plan are taken while the upgrade is known current: a new Upgrade sets
    // them anew.
    DisplaySurface* surface = nullptr;
    SendPlan plan;
    if (!s.g_sending || !detail::ChangeIfCurrent(s, generation, [&] {
            surface = s.g_surface;
            plan = s.m_plan;
            s.g_phase = PHASE_IDLE;
            s.g_sendWait = SEND_WAIT_BLOCK;
        }))
        return;
    DisplaySurface& d = *surface;
    // Already zero from the ready byte; zeroed again now that no older
    // sender can touch them.
    s.g_fileOffset = 0;
    s.g_sum = 0;
    s.g_blockInBank = 0;
    s.g_pagesDone = 0;

    const std::vector<PlannedBank>& banks = plan.Banks();
    for (std::size_t b = 0; b < banks.size(); ++b) {
        const PlannedBank& bank = banks[b];
        s.g_bankBase = static_cast<std::int32_t>(bank.FirstByte());
        for (std::int32_t page = bank.firstPage; page <= bank.lastPage; ++page) {
            if (!IsCurrent(s, generation)) return;
            d.SetRange(ProgressBar::Block, BLOCKS_PER_BANK);
            d.SetStep(ProgressBar::Block, 1);
            if (!ReadPage(s, generation)) return;
            for (int i = 0; i < BLOCKS_PER_PAGE; ++i) {
                if (!IsCurrent(s, generation)) return;
                if (!SendBlock(s, generation, d, i)) return;
            }
            if (!IsCurrent(s, generation)) return;
            ++s.g_pagesDone;
            d.SetPos(ProgressBar::Block, s.g_blockInBank);
            // An Abort stops the sender between pages.
            if (page < bank.lastPage && !s.g_sending) return;
        }
        s.g_blockInBank = 0;

        std::uint8_t checksum[CHECKSUM_SIZE];
        BankChecksum(s.g_sum, checksum);
        s.g_txBuffer.assign(checksum, checksum + CHECKSUM_SIZE);
        s.g_sum = 0;

        if (b + 1 == banks.size()) {
            detail::SendFrame(s, generation, s.g_txBuffer, always, [&s] {
                s.g_sendWait = 0;
                s.g_phase = PHASE_LAST_SENT;
                s.g_sending = 0;
                s.g_busy = false;
                s.g_programFile.Close();
            });
            return;
        }
        const bool sent = detail::SendFrame(s, generation, s.g_txBuffer, always, [&s] {
            s.g_sendWait = 0;
            s.g_phase = PHASE_BANK_SENT;
            // Reset before the write, so a quick acknowledgement is not lost.
            s.g_bankAck.Reset();
        });
        if (!sent) return;
        s.g_bankAck.Wait();
        // And between banks.
        if (!s.g_sending) return;
    }
}

}  // namespace kelvane
