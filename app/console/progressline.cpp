/*
 * Converts blocks sent to a step, rounding down: 19 of 100 gives 1.
 */
#include "app/console/progressline.h"

namespace kelvane {

int ProgressStep(long sent, long jobBlocks) {
    return jobBlocks > 0 ? static_cast<int>(sent * PROGRESS_STEPS / jobBlocks) : 0;
}

}  // namespace kelvane
