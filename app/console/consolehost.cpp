/*
 * On Linux the arguments and the status pass through unchanged, and only relative paths need work.
 */
#include "app/console/consolehost.h"

#include <filesystem>

namespace kelvane {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string FileFromStart(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    // Normalised as text, without following links: ../x.log given from /a/b becomes /a/x.log.
    return ec ? path : absolute.lexically_normal().string();
}

std::string DeviceFromStart(const std::string& device) {
    return FileFromStart(device);
}

void PrepareConsoleOutput() {}

void LeaveOwnConsole() {}

int EndProcess(int status) {
    return status;
}

}  // namespace kelvane
