#pragma once
// When this process started, as near as the program can tell: the program's
// own statics are made once its libraries are loaded, and the time the
// process spent getting there is taken off (each system knows it its own
// way: processstart.cpp, winprocessstart.cpp). Never later than the statics,
// never before the process began.

#include <chrono>

namespace kelvane {

std::chrono::steady_clock::time_point ProcessStarted();

}  // namespace kelvane
