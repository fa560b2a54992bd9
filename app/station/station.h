#pragma once
// Several printers at once: one job, one process a printer, one screen. This
// process opens the job once, starts `kelvane --console` for each device
// with the job handed over, shows their progress and ends with a table.

#include "app/options.h"

namespace kelvane {

// Exit status: 0 every printer completed, 1 any did not, 2 the job (or the
// list of devices) was refused and no printer was touched.
int RunStation(int& argc, char** argv, const Options& options);

}  // namespace kelvane
