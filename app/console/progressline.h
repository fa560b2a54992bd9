#pragma once
// The console's progress lines, "progress: 30% (39/128 blocks)": written by
// a console without a terminal (and by a printer's process for the kelvane
// that watches it), read back by that watcher.

#include <cstdio>
#include <optional>
#include <string>

namespace kelvane {

// The progress steps: a line at every tenth of the job, 0 % and 100 % included.
inline constexpr int PROGRESS_STEPS = 10;

// The step `sent` of `jobBlocks` blocks has reached: 0 to PROGRESS_STEPS.
int ProgressStep(long sent, long jobBlocks);

std::string ProgressLine(long percent, long sent, long jobBlocks);
// The line of a step: its percentage is the step's.
inline std::string ProgressStepLine(long sent, long jobBlocks) {
    return ProgressLine(ProgressStep(sent, jobBlocks) * (100 / PROGRESS_STEPS), sent, jobBlocks);
}

struct ProgressCount {
    long sent = 0;
    long jobBlocks = 0;
};
// The counts of a progress line; nothing for any other line.
std::optional<ProgressCount> ParseProgressLine(const std::string& line);

// The columns and rows of the terminal `stream` is, 80 by 24 where that
// cannot be told.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};
TerminalSize TerminalSizeOf(std::FILE* stream);

}  // namespace kelvane
