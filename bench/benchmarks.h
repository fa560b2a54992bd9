#pragma once
// Registration of the benchmark groups; main() decides which run.

#include <chrono>

namespace kelvane::bench {

// The smoke's whole run: below the 120 s ctest gives it (bench/CMakeLists.txt).
inline constexpr std::chrono::seconds SMOKE_TIME_LIMIT{100};
// Any one wait of the smoke: each of its runs takes a few seconds.
inline constexpr std::chrono::seconds SMOKE_WAIT{10};

struct Settings {
    // How long a run or a wait may take: `full` in the long groups, short in
    // the smoke, so that a run that hangs fails with what it waited for.
    std::chrono::seconds Bound(std::chrono::seconds full) const {
        return smoke ? SMOKE_WAIT : full;
    }

    bool smoke = false;
    double idleSeconds = 10;
    int costIterations = 10;
    int costWakeMs = 20;  // longer under valgrind, or the wake-up answer comes after the next frame
    int startupIterations = 20;
    int stationRounds = 2;  // 1 printer, then 8: as many times as this
};

// Whole upgrades against a printer that reads at a line's pace (minutes).
// With `smoke`, each group registers one small, short case instead.
void RegisterLine(const Settings& settings);
// What the Goals table needs of each group, in a few minutes (--goals).
void RegisterLineGoals(const Settings& settings);
void RegisterCostGoals(const Settings& settings);
void RegisterIdleGoals(const Settings& settings);
void RegisterStationGoals(const Settings& settings);
// The tool's own cost beside a bare loop, unpaced (seconds).
void RegisterCost(const Settings& settings);
// CPU of the tool as a process while it waits (about 25 s).
void RegisterIdle(const Settings& settings);
// Start-up of the tool as a process beside `true` (about a second).
void RegisterStartup(const Settings& settings);
// Several printers at once beside one, the tool and the printers as
// processes (about 6 minutes).
void RegisterStation(const Settings& settings);
// The watch of ports plugged in: a link's delay to Appeared, idle CPU of a
// folder watch and of udev's (about 10 s; in the smoke about 1 s).
void RegisterPortWatch(const Settings& settings);
// The tool's upgrades alone, for a profiler.
void RegisterProfile(const Settings& settings);

}  // namespace kelvane::bench
