#include "app/console/consolelines.h"

#include <cstdio>

namespace kelvane {

std::string ProgressLine(long percent, long sent, long jobBlocks) {
    char text[80];
    std::snprintf(text, sizeof text, "progress: %ld%% (%ld/%ld blocks)", percent, sent, jobBlocks);
    return text;
}

std::optional<ProgressCount> ParseProgressLine(const std::string& line) {
    ProgressCount count;
    if (std::sscanf(line.c_str(), "progress: %*d%% (%ld/%ld blocks)", &count.sent, &count.jobBlocks) != 2)
        return std::nullopt;
    return count;
}

const char* OutcomeName(UpgradeOutcome outcome) {
    switch (outcome) {
        case UpgradeOutcome::Completed: return "completed";
        case UpgradeOutcome::Aborted: return "aborted";
        case UpgradeOutcome::Failed: return "failed";
        case UpgradeOutcome::Refused: return "refused";
    }
    return "unknown";
}

}  // namespace kelvane
