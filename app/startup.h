#pragma once
// What main settles before a front end starts: the folder to work in, and
// whether the window has a display to open on.

#include <string>

namespace kelvane {

// The folder of FOLDER as given: a directory stays itself, a file (a job
// file opened from the desktop or a file manager) gives the folder it is in.
std::string JobFolder(const std::string& folder);

// Whether Qt can open the window with these values of QT_QPA_PLATFORM,
// DISPLAY and WAYLAND_DISPLAY (null: not set). Without a display Qt would
// abort instead of telling the operator.
bool DisplayAvailable(const char* platform, const char* display, const char* waylandDisplay);

}  // namespace kelvane
