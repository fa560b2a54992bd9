#include "app/console/consolehost.h"

#include <direct.h>
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "surface/winwide.h"

namespace kelvane {

namespace {

// The console's code page before ours: the prompt's console keeps it after.
UINT g_outputCodePage = 0;

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // argv is in the ANSI code page, which cannot hold every name: the wide
    // command line can.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8OfWide(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::string FileFromStart(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(WideText(path)), ec);
    return ec ? path : Utf8OfWide(absolute.lexically_normal().wstring());
}

std::string DeviceFromStart(const std::string& device) {
    return device;
}

void PrepareConsoleOutput() {
    g_outputCodePage = ::GetConsoleOutputCP();
    if (g_outputCodePage != 0) ::SetConsoleOutputCP(CP_UTF8);
    // The live line is redrawn with "\r\033[K": the console obeys such
    // controls when asked to.
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE console = ::GetStdHandle(which);
        DWORD mode = 0;
        if (console && console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode))
            ::SetConsoleMode(console,
                             mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

void LeaveOwnConsole() {
    // One process on the console: this one, started from the desktop with a
    // console of its own; a prompt would be another.
    DWORD processes[2] = {};
    if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

int EndProcess(int status) {
    // Under Wine the process did not end once main had returned (Qt's exit
    // went round at full speed): end it here, what was written flushed.
    std::fflush(nullptr);
    if (g_outputCodePage != 0) ::SetConsoleOutputCP(g_outputCodePage);
    std::_Exit(status);
}

}  // namespace kelvane
