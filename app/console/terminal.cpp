/*
 * Asks the system about the stream's descriptor; a failed ioctl keeps both default sizes, a zero
 * count only its own.
 */
#include "app/console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvane {

TerminalSize TerminalSizeOf(std::FILE* stream) {
    TerminalSize size;
    winsize ws{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &ws) != 0) return size;
    if (ws.ws_col > 0) size.columns = ws.ws_col;
    if (ws.ws_row > 0) size.rows = ws.ws_row;
    return size;
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(fileno(stream)) == 1;
}

}  // namespace kelvane
