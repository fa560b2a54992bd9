#include "app/window/cupgradeapp.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/window/cupgradedlg.h"
#include "app/window/resourceids.h"
#include "app/window/resourceimages.h"
#include "serial/cmscomm.h"
#include "upgrade/upgrade.h"

namespace kelvane {

CUpgradeApp::CUpgradeApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("kelvane"));
    setWindowIcon(ResourceIcon(IDR_MAINFRAME));
}

int CUpgradeApp::Run(UpgradeState& state, const Options& options) {
    auto comm = std::make_unique<CMSComm>();
    comm->SetDeviceOverride(options.device);
    ConnectUpgrade(state, *comm);
    auto dlg = std::make_unique<CUpgradeDlg>(state, *comm);
    dlg->show();
    // Started from the desktop the working directory is seldom a job folder.
    dlg->HintIfNoJob();
    const int code = exec();

    // The senders end before the dialog and the port go away under them.
    EndSendersOrExit(state, *dlg, code);
    dlg.reset();
    comm.reset();
    return code;
}

}  // namespace kelvane
