#include "app/console/blockrate.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Clock = BlockRate::Clock;

// 115200 baud carries 11520 bytes a second: a block of 1024 bytes takes
// 88.9 ms on the line.
TEST(BlockRate, CountsTheBlocksAsTheLineCanHaveCarriedThem) {
    const struct {
        const char* what;
        long startBlocks;
        std::vector<std::pair<std::chrono::milliseconds, long>> counts;  // when, blocks so far
        std::chrono::milliseconds until;
        double bytesPerSecond;
    } cases[] = {
        {"nothing counted", 0, {}, 1000ms, 0.0},
        {"a count that has not grown", 8, {{500ms, 8}}, 1000ms, 0.0},
        // 9216 bytes taken in 5 ms need 0.8 s on the line.
        {"taken faster than the line carries them", 0, {{5ms, 9}}, 5ms, 11520.0},
        // 11 blocks (11264 bytes) in one second: the line needed 0.978 s.
        {"at the line's pace", 8, {{1000ms, 19}}, 1000ms, 11264.0},
        {"then nothing for three seconds", 8, {{1000ms, 19}}, 4000ms, 2816.0},
        // 4 blocks gone by 0.356 s, 4 more counted after 2 s and gone by
        // 2.356 s: 8192 bytes over 2.356 s.
        {"blocks after a pause leave after it", 0, {{10ms, 4}, {2000ms, 4}, {2010ms, 8}}, 2010ms, 3477.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point t0{};
        BlockRate rate;
        rate.Start(t0, c.startBlocks);
        for (const auto& [at, blocks] : c.counts) rate.Count(blocks, t0 + at);
        EXPECT_NEAR(rate.BytesPerSecond(t0 + c.until), c.bytesPerSecond, 0.1);
    }
}

TEST(BlockRate, NothingCountsBeforeItStarts) {
    const Clock::time_point t0{};
    BlockRate rate;
    EXPECT_FALSE(rate.Started());
    rate.Count(20, t0 + 1s);
    EXPECT_EQ(rate.BytesPerSecond(t0 + 2s), 0.0);
    // The 20 blocks before the start are no part of the rate; 11 after it,
    // in one second.
    rate.Start(t0 + 2s, 20);
    EXPECT_TRUE(rate.Started());
    rate.Count(31, t0 + 3s);
    EXPECT_NEAR(rate.BytesPerSecond(t0 + 3s), 11264.0, 0.1);
}

}  // namespace
}  // namespace kelvane
