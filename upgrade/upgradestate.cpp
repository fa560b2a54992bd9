#include "upgrade/upgradestate.h"

namespace kelvane {

UpgradeState& TheUpgradeState() {
    // Never destroyed: worker threads of an unfinished upgrade may still
    // look at it while the process ends.
    static UpgradeState* const state = new UpgradeState;
    return *state;
}

}  // namespace kelvane
