#pragma once
// Helpers for tests that run many upgrades in one process: a fast event
// pump, a census of descriptors and threads, and the flash an upgrade must
// leave.

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "eventpump.h"
#include "protocolfacts.h"
#include "upgrade/upgradestate.h"

namespace kelvane::test {

// What this process holds open, by kind.
struct FdCensus {
    int ptmx = 0;     // pseudo-terminal masters (printers)
    int pts = 0;      // pseudo-terminal slaves (the tool's port, a printer's own)
    int portLocks = 0;  // lock files the port holds while open
    int inDir = 0;    // files under the test's directory (job file, image)
    int other = 0;    // everything else: must not change
    std::vector<std::string> otherTargets;
};

inline FdCensus TakeFdCensus(const std::string& dir) {
    FdCensus c;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError) continue;  // closed while we looked
        if (target.rfind("/proc/", 0) == 0) continue;  // the listing's own descriptor
        if (target == "/dev/ptmx" || target.rfind("/dev/pts/ptmx", 0) == 0) {
            ++c.ptmx;
        } else if (target.rfind("/dev/pts/", 0) == 0) {
            ++c.pts;
        } else if (target.find("/LCK..") != std::string::npos) {
            ++c.portLocks;
        } else if (!dir.empty() && target.rfind(dir + "/", 0) == 0) {
            ++c.inDir;
        } else {
            ++c.other;
            c.otherTargets.push_back(target);
        }
    }
    return c;
}

// Ends the process, saying what it was doing, when a step takes too long: a
// hang inside the tool would otherwise end the run without a word.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit) : m_limit(limit) {
        m_thread = std::thread([this] { Run(); });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // `state` runs on the watchdog's thread, under its lock.
    void Arm(std::string label, std::function<std::string()> state) {
        {
            std::lock_guard lock(m_mutex);
            m_label = std::move(label);
            m_state = std::move(state);
            m_deadline = std::chrono::steady_clock::now() + m_limit;
            m_armed = true;
        }
        m_cv.notify_all();
    }
    void Disarm() {
        std::lock_guard lock(m_mutex);
        m_armed = false;
        m_state = nullptr;
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            if (!m_armed) {
                m_cv.wait(lock);
                continue;
            }
            m_cv.wait_until(lock, m_deadline);
            if (m_quit || !m_armed || std::chrono::steady_clock::now() < m_deadline) continue;
            std::fprintf(stderr, "\nwatchdog: %s\nhas not ended after %lld s\n", m_label.c_str(),
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::seconds>(m_limit).count()));
            std::fflush(stderr);
            if (m_state) std::fprintf(stderr, "%s\n", m_state().c_str());
            std::fflush(stderr);
            std::abort();
        }
    }

    const std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_quit = false;
    bool m_armed = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_label;
    std::function<std::string()> m_state;
    std::thread m_thread;
};

inline int ThreadCount() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        ++n;
    }
    return n;
}

// Waits, without the event loop, until at most `limit` threads are left:
// a sender that has just said it is done still needs a moment to exit.
inline int WaitForThreadsAtMost(int limit, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int n = ThreadCount();
    while (n > limit && std::chrono::steady_clock::now() < until) {
        ::usleep(1000);
        n = ThreadCount();
    }
    return n;
}

// Empty when `flash` holds exactly pages low..high of `image` as flashed and
// erased flash everywhere else; otherwise where it first differs.
inline std::string CompareFlash(const std::vector<std::uint8_t>& flash,
                                const std::vector<std::uint8_t>& image, int low, int high) {
    if (flash.size() < static_cast<std::size_t>(high + 1) * PAGE_SIZE)
        return "flash holds " + std::to_string(flash.size()) + " bytes, fewer than pages 0.." +
               std::to_string(high);
    const std::vector<std::uint8_t> erased(PAGE_SIZE, 0xFF);
    for (std::size_t page = 0; page * PAGE_SIZE < flash.size(); ++page) {
        const int p = static_cast<int>(page);
        const std::vector<std::uint8_t> want =
            p >= low && p <= high ? facts::PageAsFlashed(image, p) : erased;
        const auto at = flash.begin() + static_cast<std::ptrdiff_t>(page * PAGE_SIZE);
        const std::size_t n = std::min<std::size_t>(PAGE_SIZE, flash.size() - page * PAGE_SIZE);
        const auto diff = std::mismatch(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n), at);
        if (diff.first != want.begin() + static_cast<std::ptrdiff_t>(n)) {
            const auto offset = page * PAGE_SIZE + static_cast<std::size_t>(diff.first - want.begin());
            return "flash differs at offset " + std::to_string(offset) + " (page " +
                   std::to_string(page) + ", " + (p >= low && p <= high ? "in" : "outside") +
                   " the range)";
        }
    }
    return {};
}

}  // namespace kelvane::test
