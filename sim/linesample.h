#pragma once
// One look at the line as the printer would feel it, read from the
// pseudo-terminal: speed, character frame and whether the tool's side leaves
// the bytes alone (raw). A Linux pseudo-terminal always keeps 8 data bits
// without parity, whatever the tool asks for, so of the frame only the stop
// bits can be wrong there.

#include <termios.h>

#include <string>

namespace kelvane::sim {

struct LineSample {
    int baud = 0;  // 0 when the speed is not one we know, or the line is gone
    int dataBits = 8;
    char parity = 'N';  // N, E or O
    int stopBits = 1;
    // Flags that alter bytes on their way (what cfmakeraw clears), or empty.
    std::string cooked;

    static LineSample FromTermios(const termios& t);

    bool IsRaw() const { return cooked.empty(); }
    // The speed, 8N1 and raw.
    bool Matches(int expectedBaud) const;
    // "115200 8N1 raw", "9600 7E1 not raw (ICANON ECHO)".
    std::string Describe() const;
    bool operator==(const LineSample&) const = default;
};

// Speed constants to numbers and back; 0 or B0 for a speed not in the table.
int BaudFromSpeed(speed_t speed);
speed_t SpeedFromBaud(int baud);

}  // namespace kelvane::sim
