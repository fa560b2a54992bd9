#pragma once
// The window application: runs the upgrade dialog as the process's only
// window.

#include <QApplication>

#include "app/options.h"

namespace kelvane {

class CUpgradeApp : public QApplication {
    Q_OBJECT

public:
    CUpgradeApp(int& argc, char** argv);

    // Shows the dialog and handles events until it closes. Returns the exit
    // status.
    int Run(const Options& options);
};

}  // namespace kelvane
