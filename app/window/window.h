#pragma once
// The window front end: CUpgradeApp running CUpgradeDlg.

#include "app/options.h"

namespace kelvane {

int RunWindow(int& argc, char** argv, const Options& options);

}  // namespace kelvane
