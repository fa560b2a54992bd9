#pragma once
// When the console's progress lines are written: by a console without a
// terminal at every tenth of the job (and by the kelvane that watches
// several printers, for each of them); and the size of the terminal the
// live lines are fitted to (terminal.h).

#include <cstdio>
#include <string>

#include "app/console/consolelines.h"
#include "app/console/terminal.h"

namespace kelvane {

// The progress steps: a line at every tenth of the job, 0 % and 100 % included.
inline constexpr int PROGRESS_STEPS = 10;

// The step `sent` of `jobBlocks` blocks has reached: 0 to PROGRESS_STEPS.
int ProgressStep(long sent, long jobBlocks);

// The line of a step: its percentage is the step's.
inline std::string ProgressStepLine(long sent, long jobBlocks) {
    return ProgressLine(ProgressStep(sent, jobBlocks) * (100 / PROGRESS_STEPS), sent, jobBlocks);
}

}  // namespace kelvane
