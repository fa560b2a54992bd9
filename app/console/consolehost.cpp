#include "app/console/consolehost.h"

#include <unistd.h>
#include <cerrno>
#include <filesystem>

namespace kelvane {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string FileFromStart(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::string DeviceFromStart(const std::string& device) {
    return FileFromStart(device);
}

int ChangeToFolder(const std::string& folder) {
    return ::chdir(folder.c_str()) == 0 ? 0 : errno;
}

void PrepareConsoleOutput() {}

void LeaveOwnConsole() {}

int EndProcess(int status) {
    return status;
}

}  // namespace kelvane
