#pragma once
// How long bytes take on the line.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kelvane {

// Start, eight data bits, stop (two stop bits or parity make a byte longer,
// which the callers' margins cover).
inline constexpr std::int64_t LINE_BITS_PER_BYTE = 10;

// The line time of `bytes` at `baud`, rounded up.
inline std::chrono::microseconds LineTime(std::int64_t bytes, std::int32_t baud) {
    const std::int64_t bits = bytes * LINE_BITS_PER_BYTE;
    return std::chrono::microseconds(bits * 1000000 / std::max<std::int32_t>(baud, 1) + 1);
}

}  // namespace kelvane
