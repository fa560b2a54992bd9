/*
 * Splits a page range into banks and checks a bank's sum, keeping no state.
 */
#include "sim/protocol.h"

#include <algorithm>

namespace kelvane::sim {

std::vector<BankPlan> PlanBanks(std::uint8_t fromPage, std::uint8_t toPage) {
    const int low = std::min(fromPage, toPage);
    const int high = std::max(fromPage, toPage);
    std::vector<BankPlan> plan;
    for (int bank = high / PAGES_PER_BANK; bank >= low / PAGES_PER_BANK; --bank) {
        BankPlan b;
        b.bank = bank;
        // Pages 6 to 9 give bank 2 with 8 to 9, then bank 1 with 6 to 7.
        b.firstPage = std::max(bank * PAGES_PER_BANK, low);
        b.lastPage = std::min(bank * PAGES_PER_BANK + PAGES_PER_BANK - 1, high);
        plan.push_back(b);
    }
    return plan;
}

bool ChecksumMatches(std::uint32_t byteSum, std::uint8_t low, std::uint8_t high) {
    // A sum of 0x1234 needs low 0xCC, high 0xED.
    return ((byteSum + low + 256u * high) & 0xFFFFu) == 0;
}

}  // namespace kelvane::sim
