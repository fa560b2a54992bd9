/*
 * Checks how a job's page range becomes banks, blocks and bytes, with no printer or port involved.
 * One table compares each plan's banks and totals with literal values, a second the frame that
 * announces the range, and a last test takes a plan without a range. Ranges written backwards run
 * through both tables, because their order must vanish from the banks yet survive in the frame.
 */
#include "upgrade/sendplan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

struct Bank {
    int bank, first, last;
    int blocks;
    // Offset in the image of the first planned page, not of the bank itself: page 5 gives 5 *
    // 16384 = 81920, while its bank 1 starts at 65536.
    long long firstByte;
};

// The banks from the highest down, each with the job's pages in it rising,
// and the bytes: 16 blocks of 1024 bytes a page, 2 checksum bytes a bank.
TEST(SendPlan, TableOfRanges_BanksDownPagesUpAndTheirBytes) {
    // Pages 2 to 9 touch three banks, as 8-9, 4-7 and 2-3, so their 8 pages carry three checksums:
    // 131072 + 6 = 131078 bytes.
    const struct {
        int from, to;
        std::vector<Bank> banks;
        int low, high, pages;
        long long blocks, imageBytes, bytes;
    } cases[] = {
        {0, 7, {{1, 4, 7, 64, 65536}, {0, 0, 3, 64, 0}}, 0, 7, 8, 128, 131072, 8 * 16384 + 2 * 2},
        {7, 0, {{1, 4, 7, 64, 65536}, {0, 0, 3, 64, 0}}, 0, 7, 8, 128, 131072, 131076},
        {0, 0, {{0, 0, 0, 16, 0}}, 0, 0, 1, 16, 16384, 16386},
        {2, 9, {{2, 8, 9, 32, 131072}, {1, 4, 7, 64, 65536}, {0, 2, 3, 32, 32768}}, 2, 9, 8, 128, 131072,
         8 * 16384 + 3 * 2},
        {5, 6, {{1, 5, 6, 32, 81920}}, 5, 6, 2, 32, 32768, 2 * 16384 + 2},
        {252, 255, {{63, 252, 255, 64, 4128768}}, 252, 255, 4, 64, 65536, 65538},
        {0, 255, {}, 0, 255, 256, 4096, 4194304, 256 * 16384 + 64 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        const SendPlan plan(c.from, c.to);
        const std::vector<PlannedBank>& banks = plan.Banks();
        // An empty list marks the row whose 64 banks are not spelled out, not a plan without
        // banks; there the count and both ends are checked instead.
        if (!c.banks.empty()) {
            ASSERT_EQ(banks.size(), c.banks.size());
            for (std::size_t i = 0; i < banks.size(); ++i) {
                EXPECT_EQ(banks[i].bank, c.banks[i].bank);
                EXPECT_EQ(banks[i].firstPage, c.banks[i].first);
                EXPECT_EQ(banks[i].lastPage, c.banks[i].last);
                EXPECT_EQ(banks[i].Blocks(), c.banks[i].blocks);
                EXPECT_EQ(banks[i].FirstByte(), c.banks[i].firstByte);
            }
        } else {
            ASSERT_EQ(banks.size(), 64u);
            EXPECT_EQ(banks.front().bank, 63);
            EXPECT_EQ(banks.back().bank, 0);
        }
        EXPECT_FALSE(plan.Empty());
        EXPECT_EQ(plan.LowPage(), c.low);
        EXPECT_EQ(plan.HighPage(), c.high);
        EXPECT_EQ(plan.Pages(), c.pages);
        EXPECT_EQ(plan.Blocks(), c.blocks);
        EXPECT_EQ(plan.ImageBytes(), c.imageBytes);
        EXPECT_EQ(plan.TransferBytes(), c.bytes);
    }
}

// The range frame: the job's pages in the job's order, then 'V'.
TEST(SendPlan, RangeFrame_TheJobsFromAndToThenV) {
    const struct {
        int from, to;
        std::vector<std::uint8_t> frame;
    } cases[] = {
        {0, 7, {0x00, 0x07, 0x56}},
        {7, 0, {0x07, 0x00, 0x56}},
        {9, 2, {0x09, 0x02, 0x56}},
        {0, 255, {0x00, 0xFF, 0x56}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        EXPECT_EQ(SendPlan(c.from, c.to).RangeFrame(), c.frame);
    }
}

// Differs from the range 0 to 0, which is one page of 16386 bytes.
TEST(SendPlan, NoRange_SendsNothing) {
    const SendPlan plan;
    EXPECT_TRUE(plan.Empty());
    EXPECT_EQ(plan.Pages(), 0);
    EXPECT_EQ(plan.Blocks(), 0);
    EXPECT_EQ(plan.TransferBytes(), 0);
}

}  // namespace
}  // namespace kelvane
