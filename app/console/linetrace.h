#pragma once
// One trace line for a write to the line or a read from it:
// "trace: +2001.3 ms 9600 > 1B 7D 7B", a block shortened to its first bytes
// and its length.

#include <chrono>
#include <string>

#include "upgrade/lineview.h"

namespace kelvane {

// Writes of up to this many bytes are shown whole.
inline constexpr std::size_t TRACE_WHOLE_BYTES = 16;
// Of a longer one, this many bytes and its length.
inline constexpr std::size_t TRACE_HEAD_BYTES = 8;

// `start`: what the time is counted from.
std::string TraceLine(const LineTraceEvent& event, std::chrono::steady_clock::time_point start);

}  // namespace kelvane
