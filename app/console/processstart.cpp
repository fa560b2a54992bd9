#include "app/console/processstart.h"

#include <time.h>

namespace kelvane {

namespace {

using Clock = std::chrono::steady_clock;

// Starting is all work, no waiting: the CPU the process has used by now is
// about as long as it has run, and never longer.
Clock::time_point Started() {
    const Clock::time_point now = Clock::now();
    timespec used{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return now;
    return now - std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(used.tv_sec) +
                                                             std::chrono::nanoseconds(used.tv_nsec));
}

// Set while the program's own statics are made, before main runs.
const Clock::time_point g_started = Started();

}  // namespace

std::chrono::steady_clock::time_point ProcessStarted() {
    return g_started;
}

}  // namespace kelvane
