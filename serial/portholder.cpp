// Who holds a port, for the operator: the same words on every system (the
// process name is the system's own: portlock.cpp, winportlock.cpp).

#include "serial/portlock.h"

namespace kelvane {

std::string DescribeHolder(std::int64_t pid) {
    return pid > 0 ? DescribeHolder(pid, ProcessName(pid)) : std::string();
}

std::string DescribeHolder(std::int64_t pid, const std::string& name) {
    if (pid <= 0) return {};
    std::string text = "process " + std::to_string(pid);
    if (!name.empty()) text += ", " + name;
    return text;
}

}  // namespace kelvane
