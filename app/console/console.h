#pragma once
// The console front end: one upgrade, as if Upgrade was pressed at start.

#include "app/options.h"

namespace kelvane {

// Exit status: 0 complete, 1 started but did not complete, 2 refused.
int RunConsole(int& argc, char** argv, const Options& options);

}  // namespace kelvane
