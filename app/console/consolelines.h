#pragma once
// The console's lines for scripts and for the kelvane that watches several
// printers' processes, "progress: 30% (39/128 blocks)", "summary: outcome
// completed": how each is written and how it is read back.

#include <optional>
#include <string>

#include "surface/displaysurface.h"  // UpgradeOutcome

namespace kelvane {

std::string ProgressLine(long percent, long sent, long jobBlocks);

struct ProgressCount {
    long sent = 0;
    long jobBlocks = 0;
};
// The counts of a progress line; nothing for any other line.
std::optional<ProgressCount> ParseProgressLine(const std::string& line);

// "completed", "aborted", "failed" or "refused".
const char* OutcomeName(UpgradeOutcome outcome);

}  // namespace kelvane
