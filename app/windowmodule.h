#pragma once
// The window lives in a module of its own (a shared object on Linux, a DLL
// on Windows) that only a window run loads: the console, the reports, the
// station and each of its printers' processes never map Qt's Gui, Widgets
// or Svg libraries. The module is found beside the running program itself,
// never through the working folder, PATH or the loader's search. Each
// system's part in a file of its own (posixwindowmodule.cpp,
// winwindowmodule.cpp).

#include <cstddef>
#include <string>

#include "app/language.h"
#include "app/options.h"

namespace kelvane {

// What the program hands the module's entry point. The module links its own
// copies of the tool's libraries, so what main settled in static state (the
// language of the texts) is handed over and settled again there.
struct WindowStart {
    // First, so that a module of another build can tell it is one.
    unsigned interfaceVersion;
    std::size_t optionsSize;
    int* argc;
    char** argv;
    const Options* options;
    Language language;
};

// Raised whenever WindowStart or Options change shape.
inline constexpr unsigned WINDOW_INTERFACE_VERSION = 1;
// What the entry returns for a start it cannot take: the module is of
// another build than the program.
inline constexpr int WINDOW_MODULE_MISMATCH = -1;

// The module's one entry point, exported under this C name.
using WindowEntry = int(const WindowStart* start);
inline constexpr char WINDOW_ENTRY_NAME[] = "KelvaneRunWindow";

// Whether a module built as this one can run `start`.
inline bool SameWindowInterface(const WindowStart& start) {
    return start.interfaceVersion == WINDOW_INTERFACE_VERSION && start.optionsSize == sizeof(Options);
}

// Loads the window's module and runs the window in it; the exit status.
// A module that is missing or cannot be loaded is told on standard error,
// EXIT_REFUSED.
int RunWindowModule(int& argc, char** argv, const Options& options, Language language);

// The common tail of both systems' loaders: runs the entry found, tells a
// mismatch as a module that cannot be loaded.
int RunWindowEntry(WindowEntry* entry, const std::string& path, int& argc, char** argv,
                   const Options& options, Language language);
// Tells the operator the window's module at `path` cannot be used, and why;
// returns EXIT_REFUSED.
int WindowModuleRefused(const std::string& path, const std::string& reason);

}  // namespace kelvane
