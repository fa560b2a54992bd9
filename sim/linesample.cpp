/*
 * Turns a terminal's termios settings into a LineSample that can be compared, checked and printed.
 * FromTermios looks the speed up in a table and reduces the frame bits to numbers and a letter. It
 * also collects the names of byte-altering flags in one string, cooked. That string being empty is
 * what counts as raw, so Matches and Describe rest on it without seeing the termios again.
 */
#include "sim/linesample.h"

#include <iterator>

namespace kelvane::sim {
namespace {

struct SpeedEntry {
    speed_t speed;
    int baud;
};

// The B constants are codes whose values POSIX leaves open, so both directions search this table
// instead of calculating. B0 is absent and so reads as 0.
constexpr SpeedEntry SPEEDS[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

struct FlagName {
    tcflag_t flag;
    const char* name;
};

// Exactly what cfmakeraw clears: any of these changes bytes in transit.
constexpr FlagName INPUT_FLAGS[] = {{IGNBRK, "IGNBRK"}, {BRKINT, "BRKINT"}, {PARMRK, "PARMRK"},
                                    {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
                                    {ICRNL, "ICRNL"},   {IXON, "IXON"}};
constexpr FlagName LOCAL_FLAGS[] = {
    {ECHO, "ECHO"}, {ECHONL, "ECHONL"}, {ICANON, "ICANON"}, {ISIG, "ISIG"}, {IEXTEN, "IEXTEN"}};

// Appends to what out already holds, with a space only between names, so successive calls build
// one list in table order: ICRNL, OPOST and ECHO give "ICRNL OPOST ECHO".
void AddNames(tcflag_t flags, const FlagName* begin, const FlagName* end, std::string& out) {
    for (const FlagName* f = begin; f != end; ++f) {
        if (flags & f->flag) {
            if (!out.empty()) out += ' ';
            out += f->name;
        }
    }
}

}  // namespace

int BaudFromSpeed(speed_t speed) {
    for (const SpeedEntry& e : SPEEDS) {
        if (e.speed == speed) return e.baud;
    }
    return 0;
}

speed_t SpeedFromBaud(int baud) {
    for (const SpeedEntry& e : SPEEDS) {
        if (e.baud == baud) return e.speed;
    }
    // As an output speed B0 means hang up, so check for it before applying the result to a line.
    return B0;
}

LineSample LineSample::FromTermios(const termios& t) {
    LineSample s;
    s.baud = BaudFromSpeed(cfgetospeed(&t));
    // An input speed of 0 means "same as output".
    const speed_t in = cfgetispeed(&t);
    // Two different speeds have no single baud: output B115200 with input B9600 gives 0, which
    // Describe prints as "unknown speed".
    if (in != B0 && BaudFromSpeed(in) != s.baud) s.baud = 0;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            s.dataBits = 5;
            break;
        case CS6:
            s.dataBits = 6;
            break;
        case CS7:
            s.dataBits = 7;
            break;
        // CS8 is the one size left.
        default:
            s.dataBits = 8;
            break;
    }
    // PARODD counts only while PARENB is set.
    s.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    AddNames(t.c_iflag, std::begin(INPUT_FLAGS), std::end(INPUT_FLAGS), s.cooked);
    if (t.c_oflag & OPOST) s.cooked += s.cooked.empty() ? "OPOST" : " OPOST";
    AddNames(t.c_lflag, std::begin(LOCAL_FLAGS), std::end(LOCAL_FLAGS), s.cooked);
    return s;
}

bool LineSample::Matches(int expectedBaud) const {
    return baud == expectedBaud && dataBits == 8 && parity == 'N' && stopBits == 1 && IsRaw();
}

std::string LineSample::Describe() const {
    std::string text = baud ? std::to_string(baud) : std::string("unknown speed");
    text += ' ';
    text += std::to_string(dataBits);
    text += parity;
    text += std::to_string(stopBits);
    text += IsRaw() ? " raw" : " not raw (" + cooked + ")";
    return text;
}

}  // namespace kelvane::sim
