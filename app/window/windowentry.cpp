// The window module's entry point: the one name it exports.

#include <type_traits>

#include "app/language.h"
#include "app/window/window.h"
#include "app/windowmodule.h"

// KELVANE_WINDOW_EXPORT comes from CMake, each system's way of exporting.
extern "C" KELVANE_WINDOW_EXPORT int KelvaneRunWindow(const kelvane::WindowStart* start) {
    using namespace kelvane;
    if (!SameWindowInterface(*start)) return WINDOW_MODULE_MISMATCH;
    // This module's copy of the translation hook is its own: the language
    // main chose is settled here too (main has told of a failure already).
    UseLanguage(start->language);
    return RunWindow(*start->argc, start->argv, *start->options);
}

// The entry has the type the program calls it by.
static_assert(std::is_same_v<decltype(KelvaneRunWindow), kelvane::WindowEntry>);
