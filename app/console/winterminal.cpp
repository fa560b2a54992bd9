#include "app/console/terminal.h"

#include <io.h>
#include <windows.h>

namespace kelvane {

namespace {

// The console behind `stream`, or nothing. GetConsoleMode and not _isatty:
// _isatty is true for any character device, NUL among them.
HANDLE ConsoleOf(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

}  // namespace

TerminalSize TerminalSizeOf(std::FILE* stream) {
    TerminalSize size;
    const HANDLE console = ConsoleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!console || !::GetConsoleScreenBufferInfo(console, &info)) return size;
    // The window onto the buffer is what the operator sees, not the buffer.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (columns > 0) size.columns = columns;
    if (rows > 0) size.rows = rows;
    return size;
}

bool IsTerminal(std::FILE* stream) {
    return ConsoleOf(stream) != nullptr;
}

}  // namespace kelvane
