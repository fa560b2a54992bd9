// A block sender of an aborted upgrade that is still on its way out must not
// touch the upgrade started after it.
//
// A sender's progress bar calls wait for the window thread (see
// DisplaySurface), so a sender can sit inside one, past its generation check,
// while the window thread handles Abort and Upgrade. The surface here runs
// the operator's Abort and Upgrade inside such a call on purpose.
#include <functional>
#include <thread>

#include "badinput.h"
#include "upgrade/senders.h"

namespace kelvane::test {
namespace {

class HoldingSurface : public RecordingSurface {
public:
    explicit HoldingSurface(int holdAtBlock) : m_holdAt(holdAtBlock) {}

    // Runs once, on the window thread, while the sender waits in its call
    // that sets the block bar to the hold position.
    std::function<void()> whileHeld;
    bool Held() const { return m_used; }

protected:
    void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) override {
        if (bar == ProgressBar::Block && call.kind == BarCall::Pos && call.value == m_holdAt &&
            FromWorker() && !m_used) {
            m_used = true;
            if (whileHeld) whileHeld();
        }
        RecordingSurface::BarChanged(bar, call, before);
    }

private:
    const int m_holdAt;
    bool m_used = false;  // window thread only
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
        sim::SimulatedPrinter* second = nullptr;
        held.whileHeld = [&] {
            // The operator presses Abort, then Upgrade, against a printer that answers.
            OnAbort(s, held);
            second = &StartPrinter();
            OnUpgrade(s, comm, held);
        };
        OnUpgrade(s, comm, held);
        ASSERT_TRUE(Pump([&] { return held.Held(); }, 20s)) << held.LastStatus();
        ASSERT_TRUE(s.g_busy);
        ASSERT_TRUE(Pump(
            [&] {
                std::lock_guard lock(s.m_workerMutex);
                return s.m_blockSenders == 0;
            },
            10s));

        EXPECT_TRUE(s.g_busy) << "the old sender cleared the new upgrade's busy flag";
        EXPECT_NE(s.g_phase, PHASE_LAST_SENT) << "the old sender changed the new upgrade's phase";
        EXPECT_TRUE(s.g_programFile.IsOpen()) << "the old sender closed the new upgrade's image";
        EXPECT_TRUE(Pump([&] { return held.LastStatus() == facts::text::COMPLETE && !comm.PortOpen(); }, 20s))
            << "the new upgrade did not complete: " << held.LastStatus() << "; " << Describe(*second);

        OnAbort(s, held);
        StopSenders(s);
        ASSERT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, 10s));
    }
}

// A sender's failure reaches the window thread as a queued call. When the
// operator has started the next Upgrade before that call runs, the failure
// is the ended upgrade's and the next one goes on.
TEST_F(StaleSender, FailureHandedOverBeforeTheNextUpgrade_LeavesTheNextUpgradeAlone) {
    const auto image = MakeImage(PAGE_SIZE);
    WriteImage(image);
    WriteJob(0, 0);
    sim::Options silent;
    silent.wakeAfter = 1000000;
    StartPrinter(silent);
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(s.g_busy);
    // A sender of this upgrade fails a write; no event is handled until the
    // next Upgrade has started, so its handed-over failure is still queued.
    const std::uint32_t generation = s.m_generation.load();
    std::thread([&] { detail::FailFromWorker(s, generation, text::WRITE_FAILED); }).join();
    ASSERT_FALSE(s.g_busy);
    auto& second = StartPrinter();
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(s.g_busy);

    EXPECT_TRUE(Pump([&] { return Completed(); }, 20s))
        << "the next upgrade did not complete: " << surface.LastStatus() << "; " << Describe(second);
    EXPECT_EQ(surface.Outcomes(), std::vector<UpgradeOutcome>{UpgradeOutcome::Completed});
    const auto statuses = surface.Statuses();
    EXPECT_EQ(std::find(statuses.begin(), statuses.end(), std::string("status: ") + facts::text::WRITE_FAILED),
              statuses.end());
    ExpectFlashed(second, image, 0, 0);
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
