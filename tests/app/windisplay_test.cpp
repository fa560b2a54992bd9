// On Windows the window opens on the desktop it was started on: no DISPLAY
// or WAYLAND_DISPLAY is set there, and none is needed.
#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"

namespace kelvane {
namespace {

TEST(DisplayAvailableOnWindows, TheDesktopIsThereUnlessOnlyXOrWaylandIsAskedFor) {
    const struct {
        const char* platform;
        const char* display;
        bool available;
    } cases[] = {
        {nullptr, nullptr, true},
        {"", nullptr, true},
        {"windows", nullptr, true},
        {"windows:darkmode=1", nullptr, true},
        {"offscreen", nullptr, true},
        {"xcb", nullptr, false},
        {"wayland", nullptr, false},
        {"xcb", ":0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "(unset)"));
        EXPECT_EQ(DisplayAvailable(c.platform, c.display, nullptr), c.available);
    }
}

}  // namespace
}  // namespace kelvane
