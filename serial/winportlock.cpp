// Windows has no lock files: a serial port opens for one handle at a time
// (the line opens it with no sharing), and that open is the lock. Who
// holds a port the system does not tell without a driver's help.

#include "serial/portlock.h"

#include <windows.h>

#include <iterator>
#include <string_view>

#include "serial/winsystem.h"

namespace kelvane {

PortLock::Outcome PortLock::Acquire(const std::string&) {
    Release();
    return Outcome{};  // Locked, and no file
}

void PortLock::Release() {}

std::string PortLock::PathFor(const std::string&) {
    return {};
}

std::optional<std::int64_t> PortLock::HolderOf(const std::string&, bool* notALockFile) {
    if (notALockFile) *notALockFile = false;
    return std::nullopt;
}

// The program's file name ("putty.exe"); empty when the process cannot be
// looked at.
std::string ProcessName(std::int64_t pid) {
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return {};
    wchar_t path[MAX_PATH * 4];
    DWORD chars = static_cast<DWORD>(std::size(path));
    const bool named = ::QueryFullProcessImageNameW(process, 0, path, &chars);
    ::CloseHandle(process);
    if (!named) return {};
    std::wstring_view name(path, chars);
    if (const std::size_t slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos)
        name.remove_prefix(slash + 1);
    return ToUtf8(name);
}

}  // namespace kelvane
