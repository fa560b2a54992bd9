/*
 * Pins down the text TraceLine makes of a line event: the time since the start, the baud rate, >
 * for sent or < for received, then the bytes in hex. A table of events goes through one loop that
 * compares whole lines, so a change in spacing or rounding fails too.
 */
#include "app/console/linetrace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using D = LineTraceEvent::Direction;

// The values wrap to 00 after FF, so lengths over 256 work too.
std::vector<std::uint8_t> Counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{0});
    return v;
}

// A frame whole, a block as its first eight bytes and its length, the time
// in tenths of a millisecond since the start.
TEST(TraceLine, FramesWholeAndBlocksShortened) {
    const std::chrono::steady_clock::time_point t0{};
    const struct {
        D direction;
        std::int32_t baud;
        // Shown rounded to the nearest tenth, not cut: 60 us is 0.06 ms and gives +0.1.
        std::chrono::microseconds at;
        // 16 bytes are still shown whole; 17 is the shortest run here that is cut to eight.
        std::vector<std::uint8_t> bytes;
        std::string line;
    } cases[] = {
        {D::Sent, 9600, std::chrono::microseconds(2001349), {0x1B, 0x7D, 0x7B},
         "trace: +2001.3 ms 9600 > 1B 7D 7B"},
        {D::Received, 9600, std::chrono::microseconds(2010000), {0x05}, "trace: +2010.0 ms 9600 < 05"},
        {D::Received, 115200, std::chrono::microseconds(60), {0x03, 0x05}, "trace: +0.1 ms 115200 < 03 05"},
        {D::Sent, 115200, std::chrono::microseconds(12345678), Counting(16),
         "trace: +12345.7 ms 115200 > 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
        {D::Sent, 115200, std::chrono::microseconds(3000000), Counting(17),
         "trace: +3000.0 ms 115200 > 00 01 02 03 04 05 06 07 ... (17 bytes)"},
        {D::Sent, 115200, std::chrono::microseconds(3000000), Counting(1024),
         "trace: +3000.0 ms 115200 > 00 01 02 03 04 05 06 07 ... (1024 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TraceLine({c.direction, c.baud, t0 + c.at, c.bytes}, t0), c.line);
    }
}

}  // namespace
}  // namespace kelvane
