#pragma once
// What an upgrade sends, worked out once from the job's range. At the
// wake-up speed: the wake-up frame until the printer answers, then the range
// frame. At the transfer speed: the banks from the highest down, each bank's
// pages of the job rising, each page in blocks, each bank closed by its
// checksum. The senders walk it; the check, the console and the
// several-printers view read it.

#include <cstdint>
#include <vector>

namespace kelvane {

// Units of the image.
inline constexpr std::int32_t BLOCK_SIZE = 1024;
inline constexpr std::int32_t BLOCKS_PER_PAGE = 16;
inline constexpr std::int32_t PAGE_SIZE = BLOCK_SIZE * BLOCKS_PER_PAGE;  // 16384
inline constexpr std::int32_t PAGES_PER_BANK = 4;
inline constexpr std::int32_t BLOCKS_PER_BANK = BLOCKS_PER_PAGE * PAGES_PER_BANK;  // 64
inline constexpr std::int32_t BANK_SIZE = PAGE_SIZE * PAGES_PER_BANK;              // 65536

// The checksum that closes a bank, in bytes.
inline constexpr std::int32_t CHECKSUM_SIZE = 2;

// What goes out at the wake-up speed before the range frame, again and
// again until the printer answers: Escape, '}', '{'.
inline const std::vector<std::uint8_t> WAKE_UP_FRAME = {0x1B, 0x7D, 0x7B};

struct PlannedBank {
    std::int32_t bank = 0;
    std::int32_t firstPage = 0;  // the pages of the job in this bank
    std::int32_t lastPage = 0;

    std::int32_t Pages() const;
    std::int32_t Blocks() const;
    // Where the bank's first block starts in the image.
    std::int64_t FirstByte() const;
};

class SendPlan {
public:
    SendPlan() = default;  // nothing to send
    // The job's pages `fromPage` to `toPage`, either way round.
    SendPlan(std::int32_t fromPage, std::int32_t toPage);

    const std::vector<PlannedBank>& Banks() const { return m_banks; }
    bool Empty() const { return m_banks.empty(); }
    std::int32_t LowPage() const;
    std::int32_t HighPage() const;
    std::int32_t Pages() const;
    // The image's blocks that go out, and their bytes.
    std::int64_t Blocks() const;
    std::int64_t ImageBytes() const;
    // What goes out at the wake-up speed once the printer has answered: the
    // job's first and last page as the job gives them, then 'V'.
    std::vector<std::uint8_t> RangeFrame() const;
    // What goes out at the transfer speed: the blocks and every bank's
    // checksum.
    std::int64_t TransferBytes() const;

private:
    std::int32_t m_fromPage = 0;
    std::int32_t m_toPage = 0;
    std::vector<PlannedBank> m_banks;
};

}  // namespace kelvane
