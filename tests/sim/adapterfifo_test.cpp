// The adapter's FIFO on its own, on a clock of its own: which bytes a change
// of the line catches, and how early it came.

#include "sim/adapterfifo.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvane::sim::test {
namespace {

using namespace std::chrono_literals;
using Clock = AdapterFifo::Clock;

// Each step's offset is added to this fixed instant and passed in as the time, so no real time
// goes by and the milliseconds in the findings come out the same however busy the machine is.
const Clock::time_point T0 = Clock::time_point{} + 1h;

// Sets the speed alone. The other fields keep LineSample's defaults, which the findings spell out
// as 8N1 raw.
LineSample Line(int baud) {
    LineSample line;
    line.baud = baud;
    return line;
}

// What the printer's thread tells the FIFO: bytes read (count > 0), or a
// look at the line (count 0, entered == line).
struct Step {
    std::size_t count;
    // The speed the bytes were sent at, which can differ from the speed the line shows by the time
    // the printer reads them. That difference is what marks bytes caught by a switch.
    int entered;
    int line;
    std::chrono::microseconds at;
};

struct FifoCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> findings;  // all that the steps returned, in order
    std::size_t held;                   // after the last step
};

// Test names in ctest show the case, not its steps.
void PrintTo(const FifoCase& c, std::ostream* os) {
    *os << c.name;
}

class AdapterFifoCaseTest : public ::testing::TestWithParam<FifoCase> {};

// Leaving times count on from the moment the bytes came, and a switch is dated at the last look
// that still saw the old line. Bytes taken at 0 ms are gone at 3.125 ms, so a last look at 1 ms
// gives 2.125, printed 2.13. After a look at 2.5 ms two bytes have left, and the third is 0.625 ms
// short, printed 0.63.
TEST_P(AdapterFifoCaseTest, Steps_GiveTheseFindings) {
    const FifoCase& c = GetParam();
    AdapterFifo fifo(16);
    std::vector<std::string> findings;
    // A case that takes bytes at 1 ms together with the switch has them leaving by 4.125 ms and
    // the switch dated at 0, hence 4.13. Two reads of 3 bytes queue up to 6.25 ms, and with the
    // last look at 1 ms that leaves 5.25.
    for (const Step& s : c.steps) {
        const auto found = fifo.Take(s.count, Line(s.entered), Line(s.line), T0 + s.at);
        if (found) findings.push_back(*found);
    }
    // The whole list is compared, so a second finding for the same switch fails the case just as a
    // missing one does.
    EXPECT_EQ(findings, c.findings);
    // Garbled bytes are dropped from the FIFO, so the cases with a finding end at 0, while bytes
    // sent at the new speed stay held.
    EXPECT_EQ(fifo.Held(), c.held);
}

// 3 bytes at 9600 baud leave 1.042, 2.083 and 3.125 ms after they came.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterFifoCaseTest,
    ::testing::Values(
        FifoCase{"left_before_the_switch",
                 {{0, 9600, 9600, 0us},
                  {3, 9600, 9600, 0us},
                  {0, 9600, 9600, 3200us},
                  {0, 115200, 115200, 4000us}},
                 {},
                 0},
        FifoCase{"switch_dated_at_the_last_look_that_saw_the_old_line",
                 {{0, 9600, 9600, 0us},
                  {3, 9600, 9600, 0us},
                  {0, 9600, 9600, 1000us},
                  {0, 115200, 115200, 2000us}},
                 {"3 bytes garbled: the line changed from 9600 8N1 raw to 115200 8N1 raw 2.13 ms "
                  "before they had left the adapter's FIFO"},
                 0},
        FifoCase{"bytes_gone_by_that_look_do_not_count",
                 {{0, 9600, 9600, 0us},
                  {3, 9600, 9600, 0us},
                  {0, 9600, 9600, 2500us},
                  {0, 115200, 115200, 2600us}},
                 {"1 byte garbled: the line changed from 9600 8N1 raw to 115200 8N1 raw 0.63 ms "
                  "before it had left the adapter's FIFO"},
                 0},
        FifoCase{"read_with_the_switch_but_taken_to_the_old_line",
                 {{0, 9600, 9600, 0us}, {3, 9600, 115200, 1000us}},
                 {"3 bytes garbled: the line changed from 9600 8N1 raw to 115200 8N1 raw 4.13 ms "
                  "before they had left the adapter's FIFO"},
                 0},
        FifoCase{"read_after_the_switch_was_seen_but_taken_to_the_old_line",
                 {{0, 9600, 9600, 0us}, {0, 115200, 115200, 1000us}, {3, 9600, 115200, 2000us}},
                 {"3 bytes garbled: the line changed from 9600 8N1 raw to 115200 8N1 raw 5.13 ms "
                  "before they had left the adapter's FIFO"},
                 0},
        FifoCase{"read_with_the_switch_and_at_the_new_line",
                 {{0, 9600, 9600, 0us}, {3, 115200, 115200, 1000us}},
                 {},
                 3},
        FifoCase{"one_finding_for_one_switch",
                 {{0, 9600, 9600, 0us},
                  {3, 9600, 9600, 0us},
                  {0, 115200, 115200, 500us},
                  {3, 9600, 115200, 600us}},
                 {"3 bytes garbled: the line changed from 9600 8N1 raw to 115200 8N1 raw 3.13 ms "
                  "before they had left the adapter's FIFO"},
                 0},
        FifoCase{"bytes_queue_behind_what_it_holds",
                 {{0, 9600, 9600, 0us},
                  {3, 9600, 9600, 0us},
                  {3, 9600, 9600, 1000us},
                  {0, 115200, 115200, 1500us}},
                 {"6 bytes garbled: the line changed from 9600 8N1 raw to 115200 8N1 raw 5.25 ms "
                  "before they had left the adapter's FIFO"},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterFifo, SameSpeedOtherFrame_IsAChangeToo) {
    AdapterFifo fifo(16);
    LineSample twoStops = Line(115200);
    twoStops.stopBits = 2;
    EXPECT_FALSE(fifo.Look(Line(115200), T0));
    // 16 bytes at 115200 baud take 1.389 ms.
    EXPECT_FALSE(fifo.Take(16, Line(115200), Line(115200), T0));
    // The look comes 200 us after the bytes, but the last look at the old frame was at T0, so the
    // full 1.389 ms is reported and not 1.189.
    EXPECT_EQ(fifo.Look(twoStops, T0 + 200us),
              "16 bytes garbled: the line changed from 115200 8N1 raw to 115200 8N2 raw 1.39 ms "
              "before they had left the adapter's FIFO");
}

TEST(AdapterFifo, Full_TakesMoreOnlyOnceAQuarterIsFree) {
    AdapterFifo fifo(16);
    EXPECT_FALSE(fifo.Take(0, Line(9600), Line(9600), T0));
    EXPECT_FALSE(fifo.Take(13, Line(9600), Line(9600), T0));
    // 13 of 16 are held. The 3 free places are fewer than a quarter, which is 4, so the FIFO
    // refuses bytes although it has room for some.
    EXPECT_EQ(fifo.Room(), 3u);
    EXPECT_FALSE(fifo.Takes());
    // The first byte has left 1.042 ms after it came.
    EXPECT_FALSE(fifo.Look(Line(9600), T0 + 1000us));
    // At 1.000 ms the first byte is still 0.042 ms from gone, so the room is still 3.
    EXPECT_FALSE(fifo.Takes());
    EXPECT_FALSE(fifo.Look(Line(9600), T0 + 1100us));
    EXPECT_EQ(fifo.Room(), 4u);
    // At 1.100 ms one byte has left and 12 are held, which brings the room to exactly 4: the
    // boundary itself is enough to take bytes again.
    EXPECT_TRUE(fifo.Takes());
}

}  // namespace
}  // namespace kelvane::sim::test
