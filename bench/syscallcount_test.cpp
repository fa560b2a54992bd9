// The count of system calls a block from an strace -f trace.

#include "syscallcount.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvane::bench {
namespace {

// One trace with the figures expected from it. The `threads` texts must match exactly, including
// the order of names and the two decimals.
struct TraceCase {
    const char* name;
    const char* trace;
    int blocks;
    double perBlock;
    std::vector<std::string> threads;  // busiest first
};

class CountSyscallsTest : public ::testing::TestWithParam<TraceCase> {};

// Stops at a failed count and prints its reason, as the figures would mean nothing. The number
// paired with a thread's text is not compared itself; it shows through the order of the texts.
TEST_P(CountSyscallsTest, CountsTheCallsAfterTheFirstBlockUpToTheLast) {
    const TraceCase& c = GetParam();
    std::istringstream trace(c.trace);
    const SyscallCount count = CountSyscalls(trace, "trace");
    ASSERT_TRUE(count.ok) << count.failure;
    EXPECT_EQ(count.blocks, c.blocks);
    EXPECT_DOUBLE_EQ(count.perBlock, c.perBlock);
    std::vector<std::string> threads;
    for (const auto& [perBlock, text] : count.threads) threads.push_back(text);
    EXPECT_EQ(threads, c.threads);
}

// In the first trace six calls start after the first block write, up to and including the last: 6
// / 2 blocks = 3.0. Both threads make 1.5 calls a block, and the tie goes to the greater text,
// thread 101. In the second, futex, write, poll and write give 4 / 2 = 2.0; the resumed lines add
// no calls, but the resumed write still marks a block. In the third, the writes returning 512
// count as calls but not as blocks, so 3 / 1 = 3.0.
INSTANTIATE_TEST_SUITE_P(
    Traces, CountSyscallsTest,
    ::testing::Values(
        TraceCase{"TwoThreads_AReadOf1024IsNoBlock",
                  "100 poll([{fd=3, events=POLLIN}], 1, -1) = 1\n"
                  "100 write(5, \"\"..., 1024) = 1024\n"
                  "101 pread64(7, \"\"..., 1024, 1024) = 1024\n"
                  "101 futex(0x7f00, FUTEX_WAKE_PRIVATE, 1) = 1\n"
                  "100 read(3, \"\"..., 8) = 8\n"
                  "100 write(5, \"\"..., 1024) = 1024\n"
                  "101 pread64(7, \"\"..., 1024, 2048) = 1024\n"
                  "100 write(5, \"\"..., 1024) = 1024\n"
                  "100 write(1, \"\"..., 20) = 20\n",
                  2, 3.0,
                  {"thread 101: pread64 1.00 futex 0.50", "thread 100: write 1.00 read 0.50"}},
        TraceCase{"ACallResumedAfterAnother_CountedOnceWhereItBegan",
                  "100 write(5, \"\"..., 1024) = 1024\n"
                  "101 futex(0x7f00, FUTEX_WAIT_PRIVATE, 0, NULL <unfinished ...>\n"
                  "100 write(5, \"\"..., 1024 <unfinished ...>\n"
                  "101 <... futex resumed>) = 0\n"
                  "100 <... write resumed>) = 1024\n"
                  "100 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---\n"
                  "100 poll([{fd=3, events=POLLOUT}], 1, -1) = 1\n"
                  "100 write(5, \"\"..., 1024) = 1024\n"
                  "101 +++ exited with 0 +++\n",
                  2, 2.0, {"thread 100: write 1.00 poll 0.50", "thread 101: futex 0.50"}},
        TraceCase{"AShortWriteIsNoBlock",
                  "100 write(5, \"\"..., 1024) = 1024\n"
                  "100 write(5, \"\"..., 1024) = 512\n"
                  "100 write(5, \"\"..., 512) = 512\n"
                  "100 write(5, \"\"..., 1024) = 1024\n",
                  1, 3.0, {"thread 100: write 3.00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A single block write leaves no interval to measure, so the read after it must not yield a
// figure. The failure text carries the source name passed in.
TEST(CountSyscalls, OneBlockOnly_SaysThereIsNothingToCount) {
    std::istringstream trace("100 write(5, \"\"..., 1024) = 1024\n100 read(3, \"\"..., 8) = 8\n");
    const SyscallCount count = CountSyscalls(trace, "t.strace");
    EXPECT_FALSE(count.ok);
    EXPECT_EQ(count.failure, "fewer than two 1024-byte writes in t.strace");
}

// Goes through the file name overload, whose own message must name the path instead of reporting
// too few writes.
TEST(CountSyscalls, NoFile_SaysWhichIsMissing) {
    const SyscallCount count = CountSyscalls(std::string("/nonexistent/t.strace"));
    EXPECT_FALSE(count.ok);
    EXPECT_EQ(count.failure, "no trace in /nonexistent/t.strace");
}

}  // namespace
}  // namespace kelvane::bench
