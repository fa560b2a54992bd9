/*
 * Turns a running block count into a rate: its growth feeds a line clock, and the bytes since
 * Start are divided by the time that clock allows.
 */
#include "app/console/blockrate.h"

#include <algorithm>

#include "upgrade/upgradestate.h"

namespace kelvane {

void BlockRate::Start(Clock::time_point at, long blocks) {
    m_start = at;
    m_startBlocks = blocks;
    m_blocks = blocks;
    m_countedAt = at;
    m_line.Reset(at);
}

void BlockRate::Count(long blocks, Clock::time_point at) {
    if (!m_start) return;
    if (blocks > m_blocks) {
        // Only the growth goes on the line: after counts of 3 and 5, two blocks, dated from the
        // count of 3.
        m_line.Written(static_cast<std::int64_t>(blocks - m_blocks) * BLOCK_SIZE, TRANSFER_BAUD, m_countedAt);
        m_blocks = blocks;
    }
    // Moves on without new blocks too, or later ones would be dated too early.
    m_countedAt = at;
}

double BlockRate::BytesPerSecond(Clock::time_point until) const {
    if (!m_start || m_blocks <= m_startBlocks) return 0.0;
    const double seconds = std::chrono::duration<double>(std::max(until, m_line.Free()) - *m_start).count();
    return seconds > 0 ? static_cast<double>(m_blocks - m_startBlocks) * BLOCK_SIZE / seconds : 0.0;
}

}  // namespace kelvane
