#include "app/displaydefault.h"

namespace kelvane {

// Linux: X or Wayland, each found through its variable.
bool DefaultPlatformNeedsDisplay() {
    return true;
}

}  // namespace kelvane
