#include "serial/autoresetevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelvane {
namespace {

using namespace std::chrono_literals;

TEST(AutoResetEvent, SetBeforeWait_IsNotLost) {
    AutoResetEvent e;
    e.Set();
    EXPECT_TRUE(e.WaitFor(0ms));
    EXPECT_FALSE(e.WaitFor(0ms));  // auto-reset: consumed by the first wait
}

TEST(AutoResetEvent, OneSet_ReleasesOneWaiter) {
    AutoResetEvent e;
    std::atomic<int> released{0};
    std::thread a([&] { if (e.WaitFor(5s)) ++released; });
    std::thread b([&] { if (e.WaitFor(5s)) ++released; });
    e.Set();
    // Wait until one of the two has gone through, then release the other.
    while (released.load() == 0) std::this_thread::yield();
    EXPECT_EQ(released.load(), 1);
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(AutoResetEvent, Reset_ClearsAPendingSet) {
    AutoResetEvent e;
    e.Set();
    e.Set();  // a second set does not count twice
    e.Reset();
    EXPECT_FALSE(e.WaitFor(10ms));
}

TEST(AutoResetEvent, SetFromAnotherThread_WakesABlockedWait) {
    AutoResetEvent e;
    AutoResetEvent waiting;
    std::atomic<bool> released{false};
    std::thread t([&] {
        waiting.Set();
        released = e.WaitFor(10s);  // fails rather than hangs if the set is lost
    });
    ASSERT_TRUE(waiting.WaitFor(5s));
    EXPECT_FALSE(released.load());  // nothing has set it yet
    e.Set();
    t.join();
    EXPECT_TRUE(released.load());
    EXPECT_FALSE(e.WaitFor(0ms));  // the waiter took the one set
}

}  // namespace
}  // namespace kelvane
