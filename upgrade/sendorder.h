#pragma once
// Which pages go to the printer in which order: the banks from the highest
// down, each bank's pages of the job rising, each bank closed by its
// checksum. The block sender walks this order; a check shows it beforehand.

#include <cstdint>
#include <vector>

#include "upgrade/sendplan.h"

namespace kelvane {

struct BankToSend {
    std::int32_t bank = 0;
    std::int32_t firstPage = 0;  // the pages of the job in this bank
    std::int32_t lastPage = 0;
};

// Banks a job of pages lowPage..highPage (lowPage <= highPage) touches.
std::int32_t BanksToSend(std::int32_t lowPage, std::int32_t highPage);

// The banks of a job of pages `fromPage` to `toPage` (either way round), in
// the order they are sent.
std::vector<BankToSend> SendOrder(std::int32_t fromPage, std::int32_t toPage);

// The bytes that go out for them: every page's blocks and every bank's
// checksum.
std::int64_t BytesToSend(const std::vector<BankToSend>& banks);

}  // namespace kelvane
