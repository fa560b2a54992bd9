// Whole upgrades behind a modelled USB adapter.
#include "upgradefixture.h"

namespace kelvane::test {
namespace {

class Upgrade : public UpgradeFixture {};

// Behind a USB adapter that reports its bytes sent once they are in its
// FIFO, the range frame must have left the wire before the speed switch.
TEST_F(Upgrade, BehindAUsbAdapter_TheRangeFrameLeavesBeforeTheSwitch) {
    const auto image = MakeImage(PAGE_SIZE);
    WriteImage(image);
    WriteJob(0, 0);
    sim::Options o;
    o.adapterFifo = 64;
    auto& printer = StartPrinter(o);
    OnUpgrade(s, comm, surface);
    ASSERT_TRUE(RunToCompletion()) << Describe(printer);
    ASSERT_TRUE(printer.WaitForUpgrades(1, 5s));
    EXPECT_TRUE(printer.Results().at(0).clean) << Describe(printer);
    EXPECT_EQ(printer.Findings(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvane::test
