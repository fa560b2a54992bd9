#include "upgrade/sendorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvane {
namespace {

struct Bank {
    int bank, first, last;
};

// The banks from the highest down, each with the job's pages in it rising,
// and the bytes: 16 blocks of 1024 bytes a page, 2 checksum bytes a bank.
TEST(SendOrder, TableOfRanges_BanksDownPagesUpAndTheirBytes) {
    const struct {
        int from, to;
        std::vector<Bank> banks;
        long long bytes;
    } cases[] = {
        {0, 7, {{1, 4, 7}, {0, 0, 3}}, 8 * 16384 + 2 * 2},
        {7, 0, {{1, 4, 7}, {0, 0, 3}}, 131076},
        {0, 0, {{0, 0, 0}}, 16386},
        {2, 9, {{2, 8, 9}, {1, 4, 7}, {0, 2, 3}}, 8 * 16384 + 3 * 2},
        {5, 6, {{1, 5, 6}}, 2 * 16384 + 2},
        {252, 255, {{63, 252, 255}}, 65538},
        {0, 255, {}, 256 * 16384 + 64 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        const std::vector<BankToSend> order = SendOrder(c.from, c.to);
        if (!c.banks.empty()) {
            ASSERT_EQ(order.size(), c.banks.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                EXPECT_EQ(order[i].bank, c.banks[i].bank);
                EXPECT_EQ(order[i].firstPage, c.banks[i].first);
                EXPECT_EQ(order[i].lastPage, c.banks[i].last);
            }
        } else {
            ASSERT_EQ(order.size(), 64u);
            EXPECT_EQ(order.front().bank, 63);
            EXPECT_EQ(order.back().bank, 0);
        }
        EXPECT_EQ(BytesToSend(order), c.bytes);
        EXPECT_EQ(BanksToSend(std::min(c.from, c.to), std::max(c.from, c.to)),
                  static_cast<int>(order.size()));
    }
}

}  // namespace
}  // namespace kelvane
