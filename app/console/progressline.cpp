#include "app/console/progressline.h"

#include <sys/ioctl.h>

namespace kelvane {

int ProgressStep(long sent, long jobBlocks) {
    return jobBlocks > 0 ? static_cast<int>(sent * PROGRESS_STEPS / jobBlocks) : 0;
}

TerminalSize TerminalSizeOf(std::FILE* stream) {
    TerminalSize size;
    winsize ws{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &ws) != 0) return size;
    if (ws.ws_col > 0) size.columns = ws.ws_col;
    if (ws.ws_row > 0) size.rows = ws.ws_row;
    return size;
}

}  // namespace kelvane
