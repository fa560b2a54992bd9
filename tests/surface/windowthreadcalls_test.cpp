// Posting to the window thread: what is posted runs there, in the order it
// came among the calls handed over, never at once; a close drops it.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventpump.h"
#include "surface/windowthreadcalls.h"

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

class Ran {
public:
    // An operation that notes `what` and the thread it ran on.
    std::function<void()> Note(const std::string& what) {
        return [this, what] {
            std::lock_guard lock(m_mutex);
            m_ran.push_back(what + (std::this_thread::get_id() == m_windowThread ? " here" : " elsewhere"));
        };
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(m_mutex);
        return m_ran;
    }

private:
    const std::thread::id m_windowThread = std::this_thread::get_id();
    std::mutex m_mutex;
    std::vector<std::string> m_ran;  // under m_mutex
};

TEST(WindowThreadCalls, Posted_RunOnTheWindowThreadInTheirOrderAmongTheCalls) {
    WindowThreadCalls calls;
    Ran ran;
    calls.Post(ran.Note("posted here"));
    EXPECT_TRUE(ran.Seen().empty());  // not at once, also on the window thread
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        calls.Post(ran.Note("posted by a worker"));
        EXPECT_TRUE(calls.Run(ran.Note("run for a worker")));
        returned = true;
    });
    const bool done = Pump([&] { return returned.load(); }, 20s);
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(ran.Seen(), std::vector<std::string>({"posted here here", "posted by a worker here",
                                                    "run for a worker here"}));
}

TEST(WindowThreadCalls, Posted_IsDroppedOnceClosed) {
    WindowThreadCalls calls;
    Ran ran;
    calls.Post(ran.Note("before the close"));
    calls.Close();
    std::thread worker([&] { calls.Post(ran.Note("after the close")); });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran.Seen().empty());
}

}  // namespace
}  // namespace kelvane::test
