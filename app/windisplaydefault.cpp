#include "app/displaydefault.h"

namespace kelvane {

// Windows: the desktop the program was started on, always there.
bool DefaultPlatformNeedsDisplay() {
    return false;
}

}  // namespace kelvane
