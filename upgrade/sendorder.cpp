/*
 * Splits a page range at bank boundaries by integer division and clips the end banks to the range.
 * The byte total is summed from that list.
 */
#include "upgrade/sendorder.h"

#include <algorithm>

namespace kelvane {

// Counts both end banks: pages 3 to 8 give 8/4 - 3/4 + 1 = 3.
std::int32_t BanksToSend(std::int32_t lowPage, std::int32_t highPage) {
    return highPage / PAGES_PER_BANK - lowPage / PAGES_PER_BANK + 1;
}

std::vector<BankToSend> SendOrder(std::int32_t fromPage, std::int32_t toPage) {
    const std::int32_t low = std::min(fromPage, toPage);
    const std::int32_t high = std::max(fromPage, toPage);
    std::vector<BankToSend> banks;
    // The index is signed, so stepping below bank 0 ends the loop.
    for (std::int32_t bank = high / PAGES_PER_BANK; bank >= low / PAGES_PER_BANK; --bank) {
        const std::int32_t first = bank * PAGES_PER_BANK;
        banks.push_back({bank, std::max(first, low), std::min(first + PAGES_PER_BANK - 1, high)});
    }
    return banks;
}

std::int64_t BytesToSend(const std::vector<BankToSend>& banks) {
    std::int64_t bytes = 0;
    for (const BankToSend& b : banks)
        bytes +=
            static_cast<std::int64_t>(b.lastPage - b.firstPage + 1) * PAGE_SIZE + CHECKSUM_SIZE;
    return bytes;
}

}  // namespace kelvane
