#include "app/window/cupgradeapp.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/window/cupgradedlg.h"
#include "app/window/resourceids.h"
#include "app/window/resourceimages.h"
#include "upgrade/upgrade.h"

namespace kelvane {

CUpgradeApp::CUpgradeApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("kelvane"));
    setWindowIcon(ResourceIcon(IDR_MAINFRAME));
}

int CUpgradeApp::Run(const Options& options) {
    UpgradeOptions upgradeOptions;
    upgradeOptions.device = options.device;
    auto dlg = std::make_unique<CUpgradeDlg>(std::move(upgradeOptions));
    dlg->show();
    // Started from the desktop the working directory is seldom a job folder.
    dlg->HintIfNoJob();
    const int code = exec();

    // The senders end before the dialog and the port go away under them.
    dlg->TheUpgrade().Finish(code);
    dlg.reset();
    return code;
}

}  // namespace kelvane
