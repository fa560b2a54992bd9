/*
 * Runs the application object on the upgrade state and passes its result back.
 */
#include "app/window.h"

#include "app/cupgradeapp.h"
#include "upgrade/upgradestate.h"

namespace kelvane {

int RunWindow(int& argc, char** argv, const Options& options) {
    CUpgradeApp app(argc, argv);
    return app.Run(TheUpgradeState(), options);
}

}  // namespace kelvane
