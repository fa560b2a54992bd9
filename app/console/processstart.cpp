#include "app/console/processstart.h"

namespace kelvane {

namespace {

// Set while the program's own statics are made, before main runs.
const std::chrono::steady_clock::time_point g_started = std::chrono::steady_clock::now();

}  // namespace

std::chrono::steady_clock::time_point ProcessStarted() {
    return g_started;
}

}  // namespace kelvane
