#pragma once
// The tool's end of the line, written by hand for the simulator's tests: a
// serial port opened on the slave device, and the frames of an upgrade
// built byte by byte. Nothing here comes from the real upgrade code.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvane::sim::test {

using Bytes = std::vector<std::uint8_t>;
// Changes to the raw 8N1 settings a port is given, for tests of bad settings.
using Tweak = std::function<void(termios&)>;

class ToolPort {
public:
    ToolPort() = default;
    ~ToolPort() { Close(); }
    ToolPort(const ToolPort&) = delete;
    ToolPort& operator=(const ToolPort&) = delete;

    // Opens `path` and sets it raw 8N1 at `speed`, then applies `tweak`.
    bool Open(const std::string& path, speed_t speed, const Tweak& tweak = {});
    bool Configure(speed_t speed, const Tweak& tweak = {});
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    bool Write(const Bytes& bytes);
    // Exactly `count` bytes, or fewer when the time runs out or the line ends.
    Bytes Read(std::size_t count, std::chrono::milliseconds timeout);
    // What one read(2) returns once anything has come.
    Bytes ReadSome(std::chrono::milliseconds timeout);
    // Whether a byte is waiting now.
    bool HasInput();
    // Waits until the far end hangs up.
    bool WaitHangUp(std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
};

// Deterministic bytes for the pages 0..pages-1 of an image.
Bytes MakeImage(int pages, std::uint32_t seed);

Bytes WakeFrame();
Bytes RangeFrame(std::uint8_t from, std::uint8_t to, std::uint8_t mark = 0x56);

// One bank as the tool sends it, written independently of the simulator's
// own planning.
struct ToolBank {
    int bank = 0;
    int firstPage = 0;
    int lastPage = 0;
};
std::vector<ToolBank> BanksToSend(std::uint8_t from, std::uint8_t to);
// The bank's pages taken from `image`.
Bytes BankBytes(const Bytes& image, const ToolBank& bank);
// Low byte, high byte of the negated sum.
Bytes Checksum(const Bytes& bankBytes);

}  // namespace kelvane::sim::test
