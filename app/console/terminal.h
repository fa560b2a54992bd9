#pragma once
// What the console is written to: a terminal (a console on Windows) or not,
// and its size. Each system's part in a file of its own (terminal.cpp on
// Linux, winterminal.cpp on Windows).

#include <cstdio>

namespace kelvane {

// The columns and rows of the terminal `stream` is, 80 by 24 where that
// cannot be told.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};
TerminalSize TerminalSizeOf(std::FILE* stream);

// Whether `stream` is a terminal the live lines may redraw.
bool IsTerminal(std::FILE* stream);

}  // namespace kelvane
