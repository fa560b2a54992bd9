/*
 * The constructor cuts the job into banks once, and the totals are derived from that list on
 * request. They rely on its order, highest bank first with no gaps.
 */
#include "upgrade/sendplan.h"

#include <algorithm>

namespace kelvane {

namespace {

// The range frame ends with 'V'.
constexpr std::uint8_t RANGE_FRAME_END = 0x56;

}  // namespace

std::int32_t PlannedBank::Pages() const {
    return lastPage - firstPage + 1;
}

std::int32_t PlannedBank::Blocks() const {
    return Pages() * BLOCKS_PER_PAGE;
}

std::int64_t PlannedBank::FirstByte() const {
    // Widened before multiplying, since page 131072 already starts at 2^31, past 32 bits.
    return std::int64_t{firstPage} * PAGE_SIZE;
}

SendPlan::SendPlan(std::int32_t fromPage, std::int32_t toPage) : m_fromPage(fromPage), m_toPage(toPage) {
    const std::int32_t low = std::min(fromPage, toPage);
    const std::int32_t high = std::max(fromPage, toPage);
    for (std::int32_t bank = high / PAGES_PER_BANK; bank >= low / PAGES_PER_BANK; --bank) {
        const std::int32_t first = bank * PAGES_PER_BANK;
        // Pages 3 to 8 become bank 2 (8 to 8), bank 1 (4 to 7) and bank 0 (3 to 3).
        m_banks.push_back({bank, std::max(first, low), std::min(first + PAGES_PER_BANK - 1, high)});
    }
}

std::int32_t SendPlan::LowPage() const {
    return m_banks.empty() ? 0 : m_banks.back().firstPage;
}

std::int32_t SendPlan::HighPage() const {
    // With LowPage at 0, the -1 makes Pages, and so every total, 0 for an empty plan.
    return m_banks.empty() ? -1 : m_banks.front().lastPage;
}

std::int32_t SendPlan::Pages() const {
    return HighPage() - LowPage() + 1;
}

std::int64_t SendPlan::Blocks() const {
    return std::int64_t{Pages()} * BLOCKS_PER_PAGE;
}

std::int64_t SendPlan::ImageBytes() const {
    return Blocks() * BLOCK_SIZE;
}

std::vector<std::uint8_t> SendPlan::RangeFrame() const {
    // Unsorted, unlike the banks; only the low byte of each page number goes out.
    return {static_cast<std::uint8_t>(m_fromPage & 0xFF), static_cast<std::uint8_t>(m_toPage & 0xFF),
            RANGE_FRAME_END};
}

std::int64_t SendPlan::TransferBytes() const {
    return ImageBytes() + static_cast<std::int64_t>(m_banks.size()) * CHECKSUM_SIZE;
}

}  // namespace kelvane
