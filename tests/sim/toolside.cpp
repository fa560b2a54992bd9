/*
 * Drives a serial line from the tool's side and builds the bytes that go over it. A port has to be
 * opened before use; its reads and waits poll one descriptor up to a time limit, so a silent line
 * ends them instead of blocking a test. The rest fits together in steps: an image is made from a
 * seed, a page range is cut into banks of up to four pages, a bank's bytes are copied out of the
 * image, and the checksum is taken over that copy.
 */
#include "toolside.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvane::sim::test {
namespace {

using Clock = std::chrono::steady_clock;

// poll() takes a negative timeout as no limit, so a deadline already passed has to come out as 0,
// which checks once without waiting.
int MillisLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

bool ToolPort::Open(const std::string& path, speed_t speed, const Tweak& tweak) {
    Close();
    // O_CLOEXEC keeps the descriptor out of child processes, where a stray copy would hold the
    // line open after Close().
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return m_fd >= 0 && Configure(speed, tweak);
}

bool ToolPort::Configure(speed_t speed, const Tweak& tweak) {
    termios t{};
    if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetspeed(&t, speed);
    // Runs after the defaults, so a test can override what was set above, the speed included.
    if (tweak) tweak(t);
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0;
}

void ToolPort::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool ToolPort::Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Bytes ToolPort::Read(std::size_t count, std::chrono::milliseconds timeout) {
    // One deadline for the whole call: bytes that trickle in do not extend it.
    const auto until = Clock::now() + timeout;
    Bytes out;
    while (out.size() < count) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisLeft(until));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(p.revents & POLLIN)) break;
        std::uint8_t buffer[256];
        // Asks for no more than is still missing, so later bytes stay queued for the next call.
        const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - out.size()));
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

Bytes ToolPort::ReadSome(std::chrono::milliseconds timeout) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || !(p.revents & POLLIN)) return {};
    std::uint8_t buffer[256];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
}

bool ToolPort::HasInput() {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool ToolPort::WaitHangUp(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisLeft(until));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return true;
        std::uint8_t byte;
        // Takes one pending byte away, as unread input would make poll() return at once on the
        // next round.
        const ssize_t n = ::read(m_fd, &byte, 1);
        // A hung-up terminal reads as end of file or EIO.
        if (n == 0 || (n < 0 && errno == EIO)) return true;
    }
}

Bytes MakeImage(int pages, std::uint32_t seed) {
    Bytes image(static_cast<std::size_t>(pages) * 16384);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : image) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return image;
}

Bytes WakeFrame() {
    return {0x1B, 0x7D, 0x7B};
}

Bytes RangeFrame(std::uint8_t from, std::uint8_t to, std::uint8_t mark) {
    return {from, to, mark};
}

std::vector<ToolBank> BanksToSend(std::uint8_t from, std::uint8_t to) {
    const int low = std::min(from, to);
    const int high = std::max(from, to);
    std::vector<ToolBank> banks;
    // Signed, because with low at 0 the last step takes it to -1 to end the loop. Pages 2 to 9
    // give bank 2 with 8 to 9, bank 1 with 4 to 7 and bank 0 with 2 to 3.
    int page = high;
    // Walk the pages down and group them by bank; pages inside a bank go up.
    while (page >= low) {
        const int bank = page / 4;
        const int first = std::max(low, bank * 4);
        banks.push_back({bank, first, page});
        page = first - 1;
    }
    return banks;
}

Bytes BankBytes(const Bytes& image, const ToolBank& bank) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(bank.firstPage) * 16384;
    const auto end = image.begin() + static_cast<std::ptrdiff_t>(bank.lastPage + 1) * 16384;
    return Bytes(begin, end);
}

Bytes Checksum(const Bytes& bankBytes) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bankBytes) sum += b;
    // Two's complement, so the sum and the value sent add up to 0 modulo 65536: a sum of 0x0103
    // gives 0xFD, 0xFE.
    const std::uint32_t negated = ~sum + 1;
    return {static_cast<std::uint8_t>(negated), static_cast<std::uint8_t>(negated >> 8)};
}

}  // namespace kelvane::sim::test
