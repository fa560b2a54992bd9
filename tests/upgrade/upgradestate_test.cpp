/*
 * Pins what an upgrade builds on: the values a fresh state starts from, the block, page and bank
 * sizes, the one state shared by the process, and the two bytes of a bank's checksum.
 */
#include "upgrade/upgradestate.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(UpgradeState, FreshState_IsAllZeroAndClosed) {
    UpgradeState s;
    EXPECT_FALSE(s.g_busy);
    EXPECT_FALSE(s.g_wakeRunning);
    EXPECT_EQ(s.g_phase, PHASE_IDLE);
    EXPECT_EQ(s.g_sending, 0);
    EXPECT_EQ(s.g_sendWait, 0);
    EXPECT_EQ(s.g_sum, 0u);
    EXPECT_FALSE(s.g_jobFile.IsOpen());
    EXPECT_FALSE(s.g_programFile.IsOpen());
    EXPECT_EQ(s.g_programName[0], '\0');
    EXPECT_EQ(s.g_comm, nullptr);
    // A zero timeout only polls, so false means that neither event starts out signalled.
    EXPECT_FALSE(s.g_bankAck.WaitFor(std::chrono::milliseconds(0)));
    EXPECT_FALSE(s.g_sendDone.WaitFor(std::chrono::milliseconds(0)));
}

TEST(UpgradeState, Units_AreBlocksPagesBanks) {
    EXPECT_EQ(BLOCK_SIZE, 1024);
    EXPECT_EQ(PAGE_SIZE, 16384);
    EXPECT_EQ(BANK_SIZE, 65536);
    EXPECT_EQ(BLOCKS_PER_BANK, 64);
}

TEST(UpgradeState, TheInstance_IsOneForTheProcess) {
    EXPECT_EQ(&TheUpgradeState(), &TheUpgradeState());
}

struct ChecksumCase {
    std::uint32_t sum;
    std::uint8_t lo, hi;
};

// 0x1234 negated modulo 65536 is 0xEDCC, stored as 0xCC, 0xED.
TEST(BankChecksum, TableOfSums_NegatedLowByteFirst) {
    const ChecksumCase cases[] = {
        {0x1234, 0xCC, 0xED},
        {255u * 65536u, 0x00, 0x00},  // a full bank of 0xFF
        {0, 0x00, 0x00},
        {1, 0xFF, 0xFF},
        {0xFFFFFFFFu, 0x01, 0x00},  // wraps without a check
    };
    for (const auto& c : cases) {
        std::uint8_t out[2];
        BankChecksum(c.sum, out);
        EXPECT_EQ(out[0], c.lo) << c.sum;
        EXPECT_EQ(out[1], c.hi) << c.sum;
        // The rule behind the table: sum plus checksum is 0 modulo 65536. Wrapping at 32 bits does
        // no harm, as 2^32 is a multiple of 65536.
        EXPECT_EQ((c.sum + out[0] + 256u * out[1]) % 65536u, 0u);
    }
}

}  // namespace
}  // namespace kelvane
