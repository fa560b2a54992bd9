/*
 * Opens a pseudo-terminal pair and plays the far end of the line on its master. A reader thread
 * moves bytes from the master into m_received under m_mutex, and the receive calls take them from
 * the front. One byte in m_stopPipe ends that thread. The byte stays in the pipe until PauseTaking
 * drains it, so ResumeTaking belongs after PauseTaking: after StopTaking a new reader would end at
 * once.
 */
#include "pty.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kelvane::test {

Pty::Pty() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    m_slavePath = name;

    termios t{};
    ::tcgetattr(m_slave, &t);
    t.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP | BRKINT;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    t.c_cflag |= CSTOPB | CRTSCTS;
    ::cfsetispeed(&t, B38400);
    ::cfsetospeed(&t, B38400);
    ::tcsetattr(m_slave, TCSANOW, &t);

    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    if (::pipe(m_stopPipe) != 0) throw std::runtime_error("pipe");
    // Started last, since ReadLoop uses both the master and the stop pipe.
    m_reader = std::thread([this] { ReadLoop(); });
}

Pty::~Pty() {
    // The reader polls descriptors closed below, so it is joined first.
    StopReader();
    if (m_master >= 0) ::close(m_master);
    ::close(m_slave);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

void Pty::ReadLoop() {
    char buf[4096];
    while (true) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the read, so bytes still unread when the stop comes stay in the
        // kernel's queue.
        if (fds[1].revents) return;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            {
                std::lock_guard lock(m_mutex);
                m_received.append(buf, static_cast<std::size_t>(n));
            }
            m_arrived.notify_all();
        } else if (n < 0 && errno == EIO) {
            // No slave open right now (the control is between close and open).
            pollfd stop{m_stopPipe[0], POLLIN, 0};
            // A hung-up master would make the main poll return at once. Waiting 5 ms on the stop
            // pipe alone avoids spinning and still heeds a stop.
            if (::poll(&stop, 1, 5) > 0) return;
        }
    }
}

void Pty::StopReader() {
    // A second stop writes no second byte, so one read is enough to drain the pipe.
    if (!m_reader.joinable()) return;
    const char x = 0;
    (void)!::write(m_stopPipe[1], &x, 1);
    m_reader.join();
}

termios Pty::Line() const {
    termios t{};
    ::tcgetattr(m_master, &t);
    return t;
}

void Pty::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        if (n < 0) {
            // The master is non-blocking: a full queue gives EAGAIN, and the rest is retried once
            // there is room or a second has passed.
            if (errno == EAGAIN || errno == EINTR) {
                pollfd out{m_master, POLLOUT, 0};
                ::poll(&out, 1, 1000);
                continue;
            }
            throw std::runtime_error(std::string("write to pty master: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string Pty::Receive(std::size_t n, int timeoutMs) {
    (void)QTest::qWaitFor(
        [&] {
            // Held only for each look, so the reader can append between looks.
            std::lock_guard lock(m_mutex);
            return m_received.size() >= n;
        },
        timeoutMs);
    std::lock_guard lock(m_mutex);
    // With n = 5, 3 bytes at the timeout give those 3; of 8 bytes, 5 are returned and 3 stay for
    // the next call.
    const std::size_t take = std::min(n, m_received.size());
    std::string out = m_received.substr(0, take);
    m_received.erase(0, take);
    return out;
}

std::string Pty::ReceiveWithoutEventLoop(std::size_t n, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // The wait releases the mutex, without which the reader could not append.
    m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_received.size() >= n; });
    const std::size_t take = std::min(n, m_received.size());
    std::string out = m_received.substr(0, take);
    m_received.erase(0, take);
    return out;
}

std::string Pty::TakeReceived() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_received, {});
}

std::size_t Pty::QueuedForControl() const {
    int n = 0;
    ::ioctl(m_slave, FIONREAD, &n);
    return static_cast<std::size_t>(n);
}

bool Pty::WaitQueuedForControl(std::size_t n, int timeoutMs) const {
    // The kernel offers no wake-up for "n bytes are queued"; the first byte
    // wakes the poll and the rest of one write follows at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (QueuedForControl() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd in{m_slave, POLLIN, 0};
        ::poll(&in, 1, 1);
        // With a byte queued, poll returns at once, so the sleep keeps this loop from spinning.
        if (in.revents & POLLIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ExpectRawWithoutFlowControl(const termios& t) {
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
}

void Pty::StopTaking() {
    StopReader();
    // Our own slave descriptor is a file of its own: the control's stays blocking.
    const int flags = ::fcntl(m_slave, F_GETFL);
    ::fcntl(m_slave, F_SETFL, flags | O_NONBLOCK);
    // The kernel moves what it holds on toward the reader in the background
    // and so makes room again: fill until a pause finds none.
    const std::string filler(1024, '\x55');
    // Ends after three rounds in a row without room, 20 ms apart; a write that succeeds at quiet =
    // 2 sets the count back to 0. Single bytes fill what is left after the 1024-byte writes.
    for (int quiet = 0; quiet < 3;) {
        bool took = false;
        while (::write(m_slave, filler.data(), filler.size()) > 0) took = true;
        while (::write(m_slave, filler.data(), 1) > 0) took = true;
        quiet = took ? 0 : quiet + 1;
        ::usleep(20000);
    }
    ::fcntl(m_slave, F_SETFL, flags);
}

void Pty::PauseTaking() {
    // Pause once per resume: the pipe is blocking, so the read below needs the byte this stop
    // leaves.
    StopReader();
    char x = 0;
    (void)!::read(m_stopPipe[0], &x, 1);  // the stop that ended the reader
}

void Pty::ResumeTaking() {
    if (m_reader.joinable() || m_master < 0) return;
    m_reader = std::thread([this] { ReadLoop(); });
}

bool Pty::WaitRoomForControl(int timeoutMs) const {
    pollfd out{m_slave, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&out, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // An error or hang-up also makes poll return above zero, so POLLOUT itself is checked.
    return ready > 0 && (out.revents & POLLOUT);
}

void Pty::HangUp() {
    StopReader();
    ::close(m_master);
    // Keeps the destructor from closing the descriptor again and ResumeTaking from starting a
    // reader.
    m_master = -1;
}

}  // namespace kelvane::test
