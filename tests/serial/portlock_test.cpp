#include "serial/portlock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace kelvane {
namespace {

// A device name of this test's own, so its lock files meet nobody else's.
std::string FakeDevice(const char* tag) {
    return "/dev/kelvane-test-" + std::to_string(::getpid()) + "-" + tag;
}

void LeaveLock(const std::string& path, long pid, const char* secondLine) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fprintf(f, "%10ld\n%s", pid, secondLine);
    std::fclose(f);
}

std::string Content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t GonePid() {
    // Process ids stay below pid_max: no process ever has that one, while an
    // id that has just ended may be given again at once.
    std::ifstream in("/proc/sys/kernel/pid_max");
    long max = 0;
    in >> max;
    return static_cast<pid_t>(max > 0 ? max : 4194304);
}

// A second thread of this process, running while the object lives: its id
// names a thread, not a process, as a pid given to a thread since would.
class LiveThread {
public:
    LiveThread() {
        std::promise<pid_t> id;
        std::future<pid_t> told = id.get_future();
        m_thread = std::thread([id = std::move(id), end = m_end.get_future()]() mutable {
            id.set_value(::gettid());
            end.wait();
        });
        m_id = told.get();
    }
    ~LiveThread() {
        m_end.set_value();
        m_thread.join();
    }
    LiveThread(const LiveThread&) = delete;
    LiveThread& operator=(const LiveThread&) = delete;
    pid_t Id() const { return m_id; }

private:
    std::promise<void> m_end;
    std::thread m_thread;
    pid_t m_id = 0;
};

class PortLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = PortLock::PathFor("/dev/x");
        if (::access(path.substr(0, path.rfind('/')).c_str(), W_OK) != 0)
            GTEST_SKIP() << "the lock directory is not writable here";
    }
};

TEST_F(PortLockTest, Lock_HoldsTheOwnersPidInTenDigitsAndIsRemovedOnRelease) {
    const std::string device = FakeDevice("own");
    PortLock lock;
    const auto out = lock.Acquire(device);
    ASSERT_EQ(out.result, PortLock::Result::Locked) << out.detail;
    // The convention's ten digits first; other programs read no further.
    char expected[32];
    std::snprintf(expected, sizeof expected, "%10d\nkelvane\n", static_cast<int>(::getpid()));
    EXPECT_EQ(Content(out.path), expected);
    EXPECT_NE(out.path.find("/LCK..kelvane-test-"), std::string::npos) << out.path;
    lock.Release();
    EXPECT_NE(::access(out.path.c_str(), F_OK), 0);
}

TEST_F(PortLockTest, TableOfLocksFound_InUseOrTakenOver) {
    const LiveThread thread;
    ASSERT_NE(thread.Id(), ::getpid());
    const struct {
        const char* what;
        long pid;  // 0: our own pid, as an earlier process given it would have left it
        const char* secondLine;
        PortLock::Result result;
        // The note of a lock taken over: its start, the path, this, the pid, then the end.
        const char* note = "已删除过期的锁文件 |（其进程 | 已结束）。";
    } cases[] = {
        {"another program's, of a live process (init)", 1, "", PortLock::Result::InUse},
        {"another program's, of a process that is gone", GonePid(), "", PortLock::Result::TookOver},
        {"our own pid, from an earlier process", 0, "", PortLock::Result::TookOver},
        // Its process is gone; the id has been given to a thread since.
        {"another program's, its pid now a live thread's", thread.Id(), "", PortLock::Result::TookOver},
        // A run of this tool that was killed; its pid has been given to a live
        // process since, but the lock's flock went with the run: the note
        // says what was found, not that the process has ended.
        {"this tool's, its pid now a live process's", 1, "kelvane\n", PortLock::Result::TookOver,
         "已删除无人持有的锁文件 |（进程 | 仍在运行，但未持有该锁）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string device = FakeDevice("found");
        const std::string path = PortLock::PathFor(device);
        const long pid = c.pid ? c.pid : ::getpid();
        LeaveLock(path, pid, c.secondLine);
        PortLock lock;
        const auto out = lock.Acquire(device);
        EXPECT_EQ(out.result, c.result);
        if (c.result == PortLock::Result::InUse) {
            EXPECT_EQ(out.holder, c.pid);
        } else {
            // The lock file is this test's own, so it could be removed.
            const std::string note = c.note;
            const std::size_t first = note.find('|'), second = note.find('|', first + 1);
            EXPECT_EQ(out.note, note.substr(0, first) + path + note.substr(first + 1, second - first - 1) +
                                    std::to_string(pid) + note.substr(second + 1));
        }
        lock.Release();
        ::unlink(path.c_str());
    }
}

TEST_F(PortLockTest, SecondLockInThisProcess_IsInUse) {
    const std::string device = FakeDevice("twice");
    PortLock first, second;
    ASSERT_EQ(first.Acquire(device).result, PortLock::Result::Locked);
    const auto out = second.Acquire(device);
    EXPECT_EQ(out.result, PortLock::Result::InUse);
    EXPECT_EQ(out.holder, ::getpid());
}

// A look at the lock that takes nothing: the holder of a live lock, nothing
// for a stale one or none, and the lock file left as it was.
TEST_F(PortLockTest, TableOfLocksLookedAt_HolderOnlyWhileLive) {
    const LiveThread thread;
    ASSERT_NE(thread.Id(), ::getpid());
    const struct {
        const char* what;
        long pid;  // -1: no lock file; 0: our own pid from an earlier process
        const char* secondLine;
        std::optional<pid_t> holder;
    } cases[] = {
        {"no lock file", -1, "", std::nullopt},
        {"another program's, of a live process (init)", 1, "", 1},
        {"another program's, of a process that is gone", GonePid(), "", std::nullopt},
        {"our own pid, from an earlier process", 0, "", std::nullopt},
        {"another program's, its pid now a live thread's", thread.Id(), "", std::nullopt},
        {"this tool's, its flock gone with the run", 1, "kelvane\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string device = FakeDevice("look");
        const std::string path = PortLock::PathFor(device);
        if (c.pid >= 0) LeaveLock(path, c.pid ? c.pid : ::getpid(), c.secondLine);
        const std::string before = Content(path);
        EXPECT_EQ(PortLock::HolderOf(device), c.holder);
        EXPECT_EQ(Content(path), before);
        ::unlink(path.c_str());
    }
    // A lock this process holds is live, and named by its pid.
    const std::string device = FakeDevice("held");
    PortLock lock;
    ASSERT_EQ(lock.Acquire(device).result, PortLock::Result::Locked);
    EXPECT_EQ(PortLock::HolderOf(device), ::getpid());
}

// Another program may have removed our lock while the port was open and
// put its own in its place: that one is left alone on close.
TEST_F(PortLockTest, LockThatBecameAnotherProgramsWhileOpen_StaysOnClose) {
    const std::string device = FakeDevice("replaced");
    const std::string path = PortLock::PathFor(device);
    {
        PortLock lock;
        ASSERT_EQ(lock.Acquire(device).result, PortLock::Result::Locked);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        LeaveLock(path, 1, "");
    }
    EXPECT_EQ(Content(path), "         1\n");
    ::unlink(path.c_str());
}

TEST(DescribeHolder, PidAndCommandName_AsTheOperatorReadsThem) {
    EXPECT_EQ(DescribeHolder(1234, "minicom"), "process 1234, minicom");
    EXPECT_EQ(DescribeHolder(1234, ""), "process 1234");
    EXPECT_EQ(DescribeHolder(0, "minicom"), "");
}

}  // namespace
}  // namespace kelvane
