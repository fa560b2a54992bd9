// Handing over to the window thread: what is posted or deferred runs there,
// in the order it came; nobody waits for it; a deferred operation waits for
// the window thread's next turn; a close drops both.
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

TEST(WindowThreadCalls, Posted_RunOnTheWindowThreadInTheirOrderAmongTheDeferred) {
    WindowThreadCalls calls;
    Ran ran;
    calls.Post(ran.Note("posted here"));
    EXPECT_TRUE(ran.Seen().empty());  // not at once, also on the window thread
    std::thread worker([&] {
        calls.Defer(ran.Note("deferred by a worker"));
        calls.Post(ran.Note("posted by a worker"));
    });
    worker.join();
    ASSERT_TRUE(Pump([&] { return ran.Seen().size() == 3; }, 20s));
    EXPECT_EQ(ran.Seen(), std::vector<std::string>({"posted here here", "deferred by a worker here",
                                                    "posted by a worker here"}));
}

TEST(WindowThreadCalls, Deferred_WaitsForTheWindowThreadsNextTurnAndKeepsItsOrder) {
    WindowThreadCalls calls;
    Ran ran;
    std::thread worker([&] {
        calls.Defer(ran.Note("first"));
        calls.Defer(ran.Note("second"));
    });
    worker.join();  // the worker did not wait for the window thread
    // Nothing wakes the window thread for them.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(ran.Seen().empty());
    // A call on the window thread comes after those handed over before it.
    calls.Defer(ran.Note("third, on the window thread"));
    EXPECT_EQ(ran.Seen(), std::vector<std::string>({"first here", "second here",
                                                    "third, on the window thread here"}));
    std::thread later([&] { calls.Defer(ran.Note("fourth")); });
    later.join();
    calls.RunDeferred();
    EXPECT_EQ(ran.Seen().size(), 4u);
    EXPECT_EQ(ran.Seen().back(), "fourth here");
}

TEST(WindowThreadCalls, DeferredOnTheWindowThread_DoesNotRunAPostedOperationBeforeItsTurn) {
    WindowThreadCalls calls;
    Ran ran;
    std::thread worker([&] {
        calls.Defer(ran.Note("deferred"));
        calls.Post(ran.Note("posted"));
        calls.Defer(ran.Note("deferred after the post"));
    });
    worker.join();
    calls.Defer(ran.Note("on the window thread"));
    EXPECT_EQ(ran.Seen(), std::vector<std::string>({"deferred here", "on the window thread here"}));
    ASSERT_TRUE(Pump([&] { return ran.Seen().size() == 4; }, 20s));
    EXPECT_EQ(ran.Seen()[2], "posted here");
    EXPECT_EQ(ran.Seen()[3], "deferred after the post here");
}

TEST(WindowThreadCalls, PostedAndDeferred_AreDroppedOnceClosed) {
    WindowThreadCalls calls;
    Ran ran;
    calls.Post(ran.Note("posted before the close"));
    std::thread before([&] { calls.Defer(ran.Note("deferred before the close")); });
    before.join();
    calls.Close();
    std::thread worker([&] {
        calls.Post(ran.Note("posted after the close"));
        calls.Defer(ran.Note("deferred after the close"));
    });
    worker.join();
    QCoreApplication::processEvents();
    calls.RunDeferred();
    EXPECT_TRUE(ran.Seen().empty());
}

}  // namespace
}  // namespace kelvane::test
