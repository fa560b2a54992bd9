#include <cstdio>

#include "app/window.h"

namespace kelvane {

// Until the dialog exists the window front end says so.
int RunWindow(int&, char**, const Options&) {
    std::fputs("kelvane: the window is not built yet; use --console\n", stderr);
    return 2;
}

}  // namespace kelvane
