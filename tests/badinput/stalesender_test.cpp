// A block sender of an aborted upgrade that is still on its way out must not
// touch the upgrade started after it.
//
// The window's progress bar calls from a sender wait for the window thread
// (see DisplaySurface), so a sender can sit inside one, past its generation
// check, while the window thread handles Abort and Upgrade. The surface here
// holds the sender there on purpose.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "badinput.h"

namespace kelvane::test {
namespace {

class HoldingSurface : public RecordingSurface {
public:
    explicit HoldingSurface(int holdAtBlock) : m_holdAt(holdAtBlock) {}
    ~HoldingSurface() override { Release(); }

    void SetPos(ProgressBar bar, int pos) override {
        if (bar == ProgressBar::Block && pos == m_holdAt && std::this_thread::get_id() != m_window) {
            std::unique_lock lock(m_mutex);
            if (!m_used) {
                m_used = true;
                m_holding = true;
                m_cv.notify_all();
                m_cv.wait(lock, [&] { return m_released; });
                m_holding = false;
            }
        }
        RecordingSurface::SetPos(bar, pos);
    }
    bool Holding() const {
        std::lock_guard lock(m_mutex);
        return m_holding;
    }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }

private:
    const int m_holdAt;
    const std::thread::id m_window = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_used = false;
    bool m_holding = false;
    bool m_released = false;
};

struct HoldRow {
    const char* where;
    int holdAtBlock;  // the block bar position the sender is held at
};

class StaleSender : public BadInput {};

TEST_F(StaleSender, HeldInAProgressCallDuringAbortAndUpgrade_LeavesTheNewUpgradeAlone) {
    const HoldRow rows[] = {
        {"before a block of the page", 5},
        {"after the last block of the job", BLOCKS_PER_PAGE},
    };
    const auto image = MakeImage(PAGE_SIZE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        WriteImage(image);
        WriteJob(0, 0);  // one page: its end is the end of the job
        HoldingSurface held(row.holdAtBlock);
        StartPrinter();
        OnUpgrade(s, comm, held);
        ASSERT_TRUE(Pump([&] { return held.Holding(); }, 20s)) << held.LastStatus();

        // The operator presses Abort, then Upgrade, against a printer that answers.
        OnAbort(s, held);
        auto& second = StartPrinter();
        OnUpgrade(s, comm, held);
        ASSERT_TRUE(s.g_busy);
        held.Release();
        ASSERT_TRUE(Pump(
            [&] {
                std::lock_guard lock(s.m_workerMutex);
                return s.m_blockSenders == 0;
            },
            10s));

        EXPECT_TRUE(s.g_busy) << "the old sender cleared the new upgrade's busy flag";
        EXPECT_EQ(s.g_phase, PHASE_WAKE) << "the old sender changed the new upgrade's phase";
        EXPECT_TRUE(s.g_programFile.IsOpen()) << "the old sender closed the new upgrade's image";
        EXPECT_TRUE(Pump([&] { return held.LastStatus() == facts::text::COMPLETE && !comm.PortOpen(); }, 20s))
            << "the new upgrade did not complete: " << held.LastStatus() << "; " << Describe(second);

        OnAbort(s, held);
        StopSenders(s);
        ASSERT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, 10s));
    }
}

// An Upgrade right after an Abort that came between the ready byte and the
// start of the block sender: that sender, which then ends at once, and the
// new Upgrade must share no state without synchronisation. Only
// ThreadSanitizer sees the difference.
TEST_F(StaleSender, UpgradeRightAfterAbortingAStartingSender_IsFreeOfDataRaces) {
    const auto image = MakeImage(PAGE_SIZE);
    WriteImage(image);
    WriteJob(0, 0);
    StartPrinter();
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(Pump([&] { return s.g_phase == PHASE_CONNECT && comm.PortOpen(); }, 20s));
    {
        // Keep the new sender at its start, as an older one still finishing would.
        std::lock_guard lock(s.m_workerMutex);
        ++s.m_blockSenders;
    }
    OnPrinterReply(s, "\x05");
    OnAbort(s, surface);
    StartPrinter();
    OnUpgrade(s, comm, surface);
    {
        std::lock_guard lock(s.m_workerMutex);
        --s.m_blockSenders;
        s.m_workerCv.notify_all();
    }
    EXPECT_TRUE(Pump([&] { return Completed(); }, 20s)) << surface.LastStatus();
}

}  // namespace
}  // namespace kelvane::test
