#pragma once
// Whether the window platform Qt takes when none is named needs a display
// the environment points to (X's DISPLAY, Wayland's WAYLAND_DISPLAY). Each
// system answers in a file of its own.

namespace kelvane {

bool DefaultPlatformNeedsDisplay();

}  // namespace kelvane
