#pragma once
// The exit statuses of the terminal front ends, as scripts test them: the
// same rule for one printer and for several.

#include <vector>

#include "surface/displaysurface.h"  // UpgradeOutcome

namespace kelvane {

inline constexpr int EXIT_COMPLETE = 0;      // every upgrade completed; --check: it could start
inline constexpr int EXIT_NOT_COMPLETE = 1;  // one failed or was aborted (or ended without saying)
inline constexpr int EXIT_REFUSED = 2;       // refused before a byte went out: the command line,
                                             // the job, or every printer's port

// The status of a run whose printers ended so: 0 when every one completed,
// 2 when every one was refused before a byte went to it, 1 otherwise (also
// for none, which no run has).
inline int ExitStatusOf(const std::vector<UpgradeOutcome>& outcomes) {
    bool allCompleted = !outcomes.empty();
    bool allRefused = !outcomes.empty();
    for (const UpgradeOutcome outcome : outcomes) {
        allCompleted = allCompleted && outcome == UpgradeOutcome::Completed;
        allRefused = allRefused && outcome == UpgradeOutcome::Refused;
    }
    if (allCompleted) return EXIT_COMPLETE;
    if (allRefused) return EXIT_REFUSED;
    return EXIT_NOT_COMPLETE;
}

}  // namespace kelvane
