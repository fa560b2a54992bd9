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

// When the bytes handed to a port can have left its line at the earliest:
// each write goes out after the writes before it, at the line's speed. The
// port takes a write long before the line has carried it (the kernel's and
// an adapter's buffers), so the time a write was handed over says little.
class LineClock {
public:
    using Clock = std::chrono::steady_clock;

    // `bytes` were handed to the port at `at` at `baud`.
    void Written(std::int64_t bytes, std::int32_t baud, Clock::time_point at) {
        m_free = std::max(m_free, at) + LineTime(bytes, baud);
    }
    // When the last of them can have left; the clock's epoch before the first.
    Clock::time_point Free() const { return m_free; }
    // Nothing is on the line from `at` on.
    void Reset(Clock::time_point at = {}) { m_free = at; }

private:
    Clock::time_point m_free{};
};

}  // namespace kelvane
