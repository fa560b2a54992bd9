#pragma once
// A USB serial adapter between the tool and the line, as many are: the
// host's driver counts a write as drained once the bytes are in the
// adapter, which then puts them on the wire one after another. Bytes still
// in its FIFO when the line's settings change go out garbled. The model
// only watches; it tells which bytes a change caught and how early it came.
//
// Settings are known only from looks at the line, so a change is dated at
// the last look that still showed the old settings: the earliest it can
// have happened.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "sim/linesample.h"

namespace kelvane::sim {

class AdapterFifo {
public:
    using Clock = std::chrono::steady_clock;

    explicit AdapterFifo(std::size_t capacity);

    // `count` bytes taken from the host at `now`. They went in while the
    // line was `entered`, and `line` was seen right after they were read;
    // when the two differ, the bytes came before the change. Returns what
    // a change caught, if anything: once for each change.
    std::optional<std::string> Take(std::size_t count, const LineSample& entered,
                                    const LineSample& line, Clock::time_point now);
    // A look at the line at `now`: a Take of no bytes.
    std::optional<std::string> Look(const LineSample& line, Clock::time_point now);

    std::size_t Held() const { return m_leaving.size(); }
    // When the last byte it holds leaves it, if it holds any.
    std::optional<Clock::time_point> EmptyAt() const {
        if (m_leaving.empty()) return std::nullopt;
        return m_leaving.back();
    }
    std::size_t Room() const { return m_capacity - Held(); }
    // Whether it takes more from the host now: only once a packet's worth
    // (a quarter of the FIFO) has room.
    bool Takes() const { return Room() >= m_refill; }

private:
    void DropLeft(Clock::time_point now);

    std::size_t m_capacity = 0;
    std::size_t m_refill = 1;
    std::deque<Clock::time_point> m_leaving;  // when each held byte has left, oldest first
    LineSample m_line;                        // as last seen
    Clock::time_point m_seenAt{};
    // The settings before the last change, the earliest moment of it, and
    // whether it caught bytes in the FIFO.
    LineSample m_before;
    Clock::time_point m_changedAt{};
    bool m_changeCaught = false;
};

}  // namespace kelvane::sim
