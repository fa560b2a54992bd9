// The Upgrade as a front end holds it: the end is told once, after every
// sender of the upgrade has gone; the plan says what it sends.
#include "upgradefixture.h"
#include "upgradeview.h"

namespace kelvane::test {
namespace {

class HeldUpgrade : public UpgradeFixture {
protected:
    // An Upgrade of pages 0..7 against a fresh printer at `baud`.
    void Make(int baud) {
        WriteImage(MakeImage(8 * PAGE_SIZE));
        WriteJob(0, 7);
        sim::Options options;
        options.baud = baud;
        UpgradeOptions upgradeOptions;
        upgradeOptions.device = StartPrinter(options).SlavePath();
        upgrade = std::make_unique<Upgrade>(surface, std::move(upgradeOptions));
        UpgradeState& state = StateOf(*upgrade);
        state.m_wakeInterval = TEST_WAKE_INTERVAL;
        state.m_completionPause = 10ms;
        upgrade->OnEnded([this, &state](UpgradeOutcome outcome) {
            told.push_back(outcome);
            liveWhenTold.push_back(LiveSenders(state));
        });
        upgrade->OnProgress([this] { ++progress; });
    }

    void Run(int baud, bool abortInFlight, UpgradeOutcome outcome, const std::string& reason) {
        Make(baud);
        EXPECT_TRUE(upgrade->Plan().Empty());
        EXPECT_FALSE(upgrade->Busy());
        upgrade->Start();
        EXPECT_TRUE(upgrade->Busy());
        EXPECT_EQ(upgrade->Plan().Blocks(), 128);
        EXPECT_EQ(upgrade->Plan().Banks().size(), 2u);
        if (abortInFlight) {
            ASSERT_TRUE(RunUntil([&] {
                return surface.Range(ProgressBar::Block) == 64 && surface.Position(ProgressBar::Block) >= 2;
            })) << Describe(*printers.back());
            ASSERT_GT(LiveSenders(StateOf(*upgrade)), 0);
            upgrade->Abort();
            EXPECT_TRUE(told.empty());
        }
        ASSERT_TRUE(RunUntil([&] { return !told.empty(); })) << Describe(*printers.back());
        EXPECT_EQ(told, std::vector<UpgradeOutcome>({outcome}));
        EXPECT_EQ(liveWhenTold, std::vector<int>({0}));
        EXPECT_EQ(surface.Outcomes().back(), outcome);
        EXPECT_EQ(ReasonCode(upgrade->Reason()), reason);
        EXPECT_FALSE(upgrade->Busy());
        EXPECT_GT(progress, 0);
    }

    std::unique_ptr<Upgrade> upgrade;
    std::vector<UpgradeOutcome> told;
    std::vector<int> liveWhenTold;
    int progress = 0;
};

// Both ends an upgrade that has begun can come to: the end is told once the
// senders have gone, and not before the event that ended it is over. (One
// upgrade per process, as a front end holds it: an Upgrade that goes lets
// its surface go with it.)
TEST_F(HeldUpgrade, Completed_ToldOnceAfterTheSendersHaveGone) {
    Run(0, false, UpgradeOutcome::Completed, "");
}
TEST_F(HeldUpgrade, AbortedWhileBlocksAreSent_ToldOnceAfterTheSendersHaveGone) {
    Run(57600, true, UpgradeOutcome::Aborted, "interrupted");
}

}  // namespace
}  // namespace kelvane::test
