#include "app/console/progressline.h"

#include <sys/ioctl.h>

namespace kelvane {

int ProgressStep(long sent, long jobBlocks) {
    return jobBlocks > 0 ? static_cast<int>(sent * PROGRESS_STEPS / jobBlocks) : 0;
}

std::string ProgressLine(long percent, long sent, long jobBlocks) {
    char text[80];
    std::snprintf(text, sizeof text, "progress: %ld%% (%ld/%ld blocks)", percent, sent, jobBlocks);
    return text;
}

std::optional<ProgressCount> ParseProgressLine(const std::string& line) {
    ProgressCount count;
    if (std::sscanf(line.c_str(), "progress: %*d%% (%ld/%ld blocks)", &count.sent, &count.jobBlocks) != 2)
        return std::nullopt;
    return count;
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
