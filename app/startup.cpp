#include "app/startup.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "app/displaydefault.h"

namespace kelvane {

std::string JobFolder(const std::string& folder) {
    std::error_code ec;
    // A name that is no file is left to the change of directory to report.
    if (!std::filesystem::is_regular_file(folder, ec)) return folder;
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    return parent.empty() ? "." : parent;
}

bool DisplayAvailable(const char* platform, const char* display, const char* waylandDisplay) {
    const auto set = [](const char* value) { return value && *value; };
    if (set(display) || set(waylandDisplay)) return true;
    // Qt's default: X or Wayland on Linux, the desktop itself on Windows.
    if (!set(platform)) return !DefaultPlatformNeedsDisplay();
    // A list of platforms tried in turn, each NAME[:OPTIONS]; any but X and
    // Wayland (offscreen, minimal, linuxfb, eglfs, vnc) needs neither variable.
    std::string_view rest(platform);
    while (!rest.empty()) {
        const std::string_view entry = rest.substr(0, rest.find(';'));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (!name.empty() && name != "xcb" && !name.starts_with("wayland")) return true;
    }
    return false;
}

}  // namespace kelvane
