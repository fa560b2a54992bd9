/*
 * Formats one line event as text: the time since the start, the baud rate, the direction, then the
 * bytes in hex, cut short when there are many.
 */
#include "app/console/linetrace.h"

#include <cstdio>

namespace kelvane {

std::string TraceLine(const LineTraceEvent& event, std::chrono::steady_clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(event.at - start).count();
    const bool sent = event.direction == LineTraceEvent::Direction::Sent;
    char head[64];
    std::snprintf(head, sizeof head, "trace: %+.1f ms %d %c", ms, static_cast<int>(event.baud),
                  sent ? '>' : '<');
    std::string line = head;
    const std::size_t n = event.bytes.size();
    // With the limits at 16 and 8, 16 bytes are shown whole, while 17 give the first 8 and "...
    // (17 bytes)".
    const std::size_t shown = n <= TRACE_WHOLE_BYTES ? n : TRACE_HEAD_BYTES;
    for (std::size_t i = 0; i < shown; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(event.bytes[i]));
        line += hex;
    }
    if (shown < n) line += " ... (" + std::to_string(n) + " bytes)";
    return line;
}

}  // namespace kelvane
