#include "app/windowmodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelvane {

namespace {

// The running program's own file, links resolved: the kernel's word, not
// argv[0], the working folder or PATH.
std::string ProgramFile(std::string* error) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            *error = std::string("/proc/self/exe: ") + std::strerror(errno);
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Installed in LIBDIR/kelvane, the build tree keeping the same place
// relative to its bin folder.
std::string ModulePath(const std::string& program) {
    return program.substr(0, program.rfind('/') + 1) + KELVANE_WINDOW_MODULE_DIR "/" KELVANE_WINDOW_MODULE_FILE;
}

}  // namespace

int RunWindowModule(int& argc, char** argv, const Options& options, Language language) {
    std::string error;
    const std::string program = ProgramFile(&error);
    if (program.empty() || program.front() != '/')
        return WindowModuleRefused(KELVANE_WINDOW_MODULE_FILE,
                                   error.empty() ? "the program's own folder is unknown" : error);
    const std::string path = ModulePath(program);
    // Bound at once: a module that lacks a library fails here, not midway.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return WindowModuleRefused(path, ::dlerror());
    auto* entry = reinterpret_cast<WindowEntry*>(::dlsym(module, WINDOW_ENTRY_NAME));
    if (!entry) return WindowModuleRefused(path, ::dlerror());
    // Never unloaded: Qt's and the window's state live until the process ends.
    return RunWindowEntry(entry, path, argc, argv, options, language);
}

}  // namespace kelvane
