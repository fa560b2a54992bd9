#pragma once
// The window application: runs the upgrade dialog as the process's only
// window.

#include <QApplication>

#include <chrono>

#include "app/options.h"

namespace kelvane {

struct UpgradeState;

class CUpgradeApp : public QApplication {
    Q_OBJECT

public:
    CUpgradeApp(int& argc, char** argv);

    // Shows the dialog and handles events until it closes. Returns the exit
    // status.
    int Run(UpgradeState& state, const Options& options);

    // How long the end of the process waits for sender threads to notice.
    static constexpr std::chrono::seconds SENDER_GRACE{3};
};

}  // namespace kelvane
