#include "app/console/processstart.h"

#include <windows.h>

namespace kelvane {

namespace {

using Clock = std::chrono::steady_clock;

// Windows keeps the time the process was created.
Clock::time_point Started() {
    const Clock::time_point now = Clock::now();
    FILETIME created, exited, kernel, user, current;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return now;
    ::GetSystemTimePreciseAsFileTime(&current);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const std::int64_t since = ticks(current) - ticks(created);  // in 100 ns
    if (since <= 0) return now;
    return now - std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(since * 100));
}

// Set while the program's own statics are made, before main runs.
const Clock::time_point g_started = Started();

}  // namespace

std::chrono::steady_clock::time_point ProcessStarted() {
    return g_started;
}

}  // namespace kelvane
