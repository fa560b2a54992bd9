#pragma once
// The rate of an upgrade's blocks for the live lines, as the line has
// carried them: the port takes blocks into its buffers long before the line
// has sent them, so blocks counted at a moment are taken to have been handed
// to the port since the count before, and to leave the line no sooner than
// 115200 baud lets them. The rate never exceeds what the line can carry.

#include <chrono>
#include <optional>

#include "upgrade/lineview.h"

namespace kelvane {

class BlockRate {
public:
    using Clock = std::chrono::steady_clock;

    // Counting starts at `at`, with `blocks` already counted (which are no
    // part of the rate).
    void Start(Clock::time_point at, long blocks = 0);
    bool Started() const { return m_start.has_value(); }
    // The blocks counted so far, at `at`; nothing before Start.
    void Count(long blocks, Clock::time_point at);
    // The bytes a second of the blocks counted since Start, over the time
    // from Start to `until` or to when they can have left the line, whichever
    // is later; 0 while none is counted.
    double BytesPerSecond(Clock::time_point until) const;

private:
    std::optional<Clock::time_point> m_start;
    long m_startBlocks = 0;
    long m_blocks = 0;
    Clock::time_point m_countedAt{};
    LineClock m_line;
};

}  // namespace kelvane
