// The watch of ports plugged in (app/station/portwatch.h): how soon a link
// made in the watched folder is told of, and what the watch costs while
// nothing happens, beside their targets.

#include "benchmarks.h"

#ifndef KELVANE_NO_PORTWATCH
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/station/portwatch.h"
#include "support.h"

namespace kelvane::bench {
namespace {

// In seconds, printed as 500 ms. The row sets the target beside the figure and nothing compares
// the two, so a slower watch does not fail the benchmark.
constexpr double APPEAR_TARGET_S = 0.5;
constexpr double IDLE_TARGET_PERCENT = 0.05;
// Both benchmarks hand this same title over with their rows; its last line is spaced for the
// 40-character first column they print.
const char* const TABLE =
    "Port watch (folder: inotify on a scratch folder; udev: netlink)\n"
    "what                                      figure        target";

// A pseudo-terminal's slave to link to: a character device, as a port is.
class PtyNode {
public:
    // An empty path is how a failed step shows. The slave cannot be opened before grantpt and
    // unlockpt, and ptsname returns a static buffer, so the name is copied at once.
    PtyNode() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            if (const char* name = ::ptsname(m_master)) m_path = name;
    }
    // The slave's node goes once the master is closed, so the object has to outlive the links made
    // to it.
    ~PtyNode() {
        if (m_master >= 0) ::close(m_master);
    }
    const std::string& Path() const { return m_path; }

private:
    int m_master = -1;
    std::string m_path;
};

// Runs the event loop until `done` is set by a signal, or `bound` passes.
bool RunUntil(const bool& done, std::chrono::seconds bound, QEventLoop& loop) {
    // If the signal came during an earlier run of the loop, its quit is already spent; entering
    // the loop now would wait for the whole bound.
    if (done) return true;
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    loop.exec();
    // The signal's handler and the timer both end the loop by quit, so only the flag tells an
    // arrival from a timeout.
    return done;
}

// Takes one sample per link: makes it, waits for Appeared, removes it and waits for Gone. The
// bound holds for each wait, not for the whole run.
void AppearDelay(benchmark::State& state, int links, std::chrono::seconds bound) {
    ScratchDir dir;
    const std::string folder = dir.Path() + "/by-id";
    std::filesystem::create_directory(folder);
    PtyNode pty;
    std::string error;
    std::unique_ptr<PortWatch> watch = MakePortWatch(folder, &error);
    if (pty.Path().empty() || !watch) {
        Fail(state, pty.Path().empty() ? "no pseudo-terminal to link to" : error);
        return;
    }
    QEventLoop loop;
    bool appeared = false, gone = false;
    Clock::time_point at;
    // The loop is the connection's context. It is declared after the watch and so destroyed first,
    // which drops both connections before the watch goes.
    QObject::connect(watch.get(), &PortWatch::Appeared, &loop, [&](const WatchedPort&) {
        // Read before anything else, so that leaving the event loop is not counted in the delay.
        at = Clock::now();
        appeared = true;
        loop.quit();
    });
    QObject::connect(watch.get(), &PortWatch::Gone, &loop, [&](const std::string&) {
        gone = true;
        loop.quit();
    });
    std::vector<double> ms;
    // Runs on across iterations, so no link name comes twice.
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < links; ++i, ++n) {
            const std::string link = folder + "/usb-bench-" + std::to_string(n);
            // Cleared before the link is made: a flag left true would end RunUntil at once, with
            // `at` still holding the previous link's time.
            appeared = gone = false;
            const Clock::time_point made = Clock::now();
            if (::symlink(pty.Path().c_str(), link.c_str()) != 0 || !RunUntil(appeared, bound, loop)) {
                Fail(state, "no Appeared for " + link + " within " + std::to_string(bound.count()) + " s");
                return;
            }
            ms.push_back(Seconds(at - made) * 1e3);
            ::unlink(link.c_str());
            // The removal has to be reported before the next link is made, or its handling would
            // fall into that link's delay.
            if (!RunUntil(gone, bound, loop)) {
                Fail(state, "no Gone for " + link);
                return;
            }
        }
        // The samples are in ms and the iteration time in seconds: a median of 1.5 ms is handed
        // over as 0.0015.
        state.SetIterationTime(Quantile(ms, 0.5) / 1e3);
    }
    state.counters["median_ms"] = Quantile(ms, 0.5);
    state.counters["max_ms"] = Quantile(ms, 1);
    char row[256];
    std::snprintf(row, sizeof row, "%-40s %8.3f ms   < %.0f ms (%zu links; median, max %.3f ms)",
                  "folder: link made to Appeared", Quantile(ms, 0.5), APPEAR_TARGET_S * 1e3, ms.size(),
                  Quantile(ms, 1));
    AddSummary(TABLE, row);
}

// Runs an event loop in which only the closing timer is due, and divides the CPU time the whole
// process used by the time that passed.
void IdleCpu(benchmark::State& state, bool udev, double seconds) {
    ScratchDir dir;
    std::string error;
    std::unique_ptr<PortWatch> watch;
    if (udev) {
        watch = MakeUdevPortWatch(&error);
    } else {
        std::filesystem::create_directory(dir.Path() + "/by-id");
        watch = MakePortWatch(dir.Path() + "/by-id", &error);
    }
    const char* what = udev ? "udev: idle CPU" : "folder: idle CPU";
    if (!watch) {
        // The iterations still run here, because Google Benchmark expects a benchmark that was not
        // skipped with an error to finish its loop. The row shows n/a with the reason.
        if (udev) {
            // Not the watch's fault: a container without udevd. Said, not failed.
            for (auto _ : state) state.SetIterationTime(0);
            char row[256];
            std::snprintf(row, sizeof row, "%-40s %12s   < %.2f %% (%s)", what, "n/a", IDLE_TARGET_PERCENT,
                          error.c_str());
            AddSummary(TABLE, row);
            return;
        }
        Fail(state, error);
        return;
    }
    double percent = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(seconds * 1e3)), &loop,
                           &QEventLoop::quit);
        const double cpu0 = ProcessCpuSeconds();
        const Clock::time_point t0 = Clock::now();
        loop.exec();
        const double wall = Seconds(Clock::now() - t0);
        // For example, 0.5 ms of CPU in a 5 s window is 0.01 %.
        percent = (ProcessCpuSeconds() - cpu0) / wall * 100;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent"] = percent;
    char row[256];
    std::snprintf(row, sizeof row, "%-40s %10.4f %%   < %.2f %% (%.1f s, the whole bench process)", what,
                  percent, IDLE_TARGET_PERCENT, seconds);
    AddSummary(TABLE, row);
}

}  // namespace

void RegisterPortWatch(const Settings& settings) {
    const std::string prefix = settings.smoke ? "Smoke/" : "";
    // One iteration is enough, since AppearDelay goes through its 50 links (3 with --smoke)
    // itself.
    benchmark::RegisterBenchmark((prefix + "PortWatch/FolderAppear").c_str(), AppearDelay,
                                 settings.smoke ? 3 : 50, settings.Bound(10s))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // getrusage counts whole ticks here: a few seconds, or nothing is seen.
    const double idle = settings.smoke ? 0.4 : 5;
    for (const bool udev : {false, true})
        benchmark::RegisterBenchmark((prefix + (udev ? "PortWatch/UdevIdle" : "PortWatch/FolderIdle")).c_str(),
                                     IdleCpu, udev, idle)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
}

}  // namespace kelvane::bench

#else
// Built without the front end: nothing to watch with.
void kelvane::bench::RegisterPortWatch(const Settings&) {}
#endif
