#pragma once
// The exit statuses of the terminal front ends, as scripts test them.

namespace kelvane {

inline constexpr int EXIT_COMPLETE = 0;      // the upgrade completed; --check: it could start
inline constexpr int EXIT_NOT_COMPLETE = 1;  // it started but did not complete
inline constexpr int EXIT_REFUSED = 2;       // it refused (or would refuse) to start

}  // namespace kelvane
