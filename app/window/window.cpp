/*
 * Checks for a display, then builds the application object and runs it; the result is the exit
 * status.
 */
#include "app/window/window.h"

#include <cstdio>
#include <cstdlib>

#include "app/window/cupgradeapp.h"
#include "app/language.h"
#include "app/startup.h"

namespace kelvane {

int RunWindow(int& argc, char** argv, const Options& options) {
    // Comes before the application object, since Qt aborts the process when it cannot reach a
    // display.
    if (!DisplayAvailable(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                          std::getenv("WAYLAND_DISPLAY"))) {
        std::fputs(
            "kelvane: no display to open the window on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set); 'kelvane --console' works without one\n",
            stderr);
        return 2;
    }
    CUpgradeApp app(argc, argv);
    InstallQtTranslations();
    return app.Run(options);
}

}  // namespace kelvane
