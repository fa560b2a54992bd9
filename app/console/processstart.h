#pragma once
// When this process started, as near as the program can tell: once its
// libraries were loaded, before main.

#include <chrono>

namespace kelvane {

std::chrono::steady_clock::time_point ProcessStarted();

}  // namespace kelvane
