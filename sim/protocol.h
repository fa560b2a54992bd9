#pragma once
// The printer's end of the upgrade line: frames, answers, units of the
// image and the order in which the banks arrive. Kept apart from the tool's
// own definitions so that the simulator cannot share a mistake with it.

#include <cstdint>
#include <vector>

namespace kelvane::sim {

inline constexpr std::uint8_t WAKE_FRAME[3] = {0x1B, 0x7D, 0x7B};
inline constexpr std::uint8_t RANGE_MARK = 0x56;  // third byte of the range frame

inline constexpr std::uint8_t ANSWER_READY = 0x05;
inline constexpr std::uint8_t ANSWER_PROGRAMMING = 0x03;
inline constexpr std::uint8_t ANSWER_FLASH_BAD = 0x07;

inline constexpr int WAKE_BAUD = 9600;    // wake-up and range frames
inline constexpr int DATA_BAUD = 115200;  // blocks and checksums

inline constexpr int BLOCK_BYTES = 1024;
inline constexpr int BLOCKS_PER_PAGE = 16;
inline constexpr int PAGE_BYTES = BLOCK_BYTES * BLOCKS_PER_PAGE;  // 16384
inline constexpr int PAGES_PER_BANK = 4;
inline constexpr int MAX_PAGE = 255;  // only the low byte of a page number travels
inline constexpr int MAX_BANK = MAX_PAGE / PAGES_PER_BANK;

// One bank as it travels: its pages in rising order, then two checksum bytes.
struct BankPlan {
    int bank = 0;
    int firstPage = 0;
    int lastPage = 0;

    int Pages() const { return lastPage - firstPage + 1; }
    int Bytes() const { return Pages() * PAGE_BYTES; }
    bool operator==(const BankPlan&) const = default;
};

// The banks of a range frame, highest bank first. The two page bytes may come
// in either order.
std::vector<BankPlan> PlanBanks(std::uint8_t fromPage, std::uint8_t toPage);

// Whether the two checksum bytes (low, high) complete the 16-bit sum of a
// bank to zero.
bool ChecksumMatches(std::uint32_t byteSum, std::uint8_t low, std::uint8_t high);

}  // namespace kelvane::sim
