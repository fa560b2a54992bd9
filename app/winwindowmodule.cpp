#include "app/windowmodule.h"

#include <windows.h>

#include <string>

#include "surface/winwide.h"

namespace kelvane {

namespace {

// The running program's own file, as Windows loaded it: not argv[0], the
// working folder or PATH.
std::wstring ProgramFile() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    return Utf8OfWide(message);
}

}  // namespace

int RunWindowModule(int& argc, char** argv, const Options& options, Language language) {
    const std::wstring program = ProgramFile();
    if (program.empty())
        return WindowModuleRefused(KELVANE_WINDOW_MODULE_FILE, SystemMessage(::GetLastError()));
    // The DLL beside kelvane.exe, by its full path.
    const std::wstring path =
        program.substr(0, program.find_last_of(L"\\/") + 1) + WideText(KELVANE_WINDOW_MODULE_FILE);
    const std::string shown = Utf8OfWide(path);
    // Its own DLLs (Qt's Gui and Widgets) from its folder and the system's,
    // never from the working folder or PATH.
    HMODULE module =
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return WindowModuleRefused(shown, SystemMessage(::GetLastError()));
    auto* entry = reinterpret_cast<WindowEntry*>(
        reinterpret_cast<void*>(::GetProcAddress(module, WINDOW_ENTRY_NAME)));
    if (!entry) return WindowModuleRefused(shown, SystemMessage(::GetLastError()));
    // Never unloaded: Qt's and the window's state live until the process ends.
    return RunWindowEntry(entry, shown, argc, argv, options, language);
}

}  // namespace kelvane
