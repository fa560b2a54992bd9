/*
 * The last step of opening the window module: hands main's arguments to its entry and turns a
 * mismatch into a refusal on standard error.
 */
#include "app/windowmodule.h"

#include <cstdio>

#include "app/exitstatus.h"
#include "surface/printable.h"

namespace kelvane {

int RunWindowEntry(WindowEntry* entry, const std::string& path, int& argc, char** argv,
                   const Options& options, Language language) {
    // Holds pointers to the caller's own variables, so it is good only while this call lasts.
    const WindowStart start{WINDOW_INTERFACE_VERSION, sizeof(Options), &argc, argv, &options, language};
    const int status = entry(&start);
    // Any other status is the window's own and passes through unchanged.
    if (status == WINDOW_MODULE_MISMATCH)
        return WindowModuleRefused(path, "it belongs to another build of kelvane");
    return status;
}

int WindowModuleRefused(const std::string& path, const std::string& reason) {
    std::fprintf(stderr,
                 "kelvane: the window cannot open: its module %s is missing or broken (%s); "
                 "reinstall kelvane to get the window back. 'kelvane --console' works without it\n",
                 PrintableLine(path).c_str(), PrintableLine(reason).c_str());
    return EXIT_REFUSED;
}

}  // namespace kelvane
