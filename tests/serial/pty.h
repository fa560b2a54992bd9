#pragma once
// A pseudo-terminal whose master plays the printer. The control under test
// opens the slave by path. The master is read all the time by a thread of its
// own, so a control draining its output never waits on the test.
//
// The slave starts cooked, at 38400 baud with two stop bits and hardware flow
// control, so every setting a test sees afterwards was made by the control.
// (A pty always has 8 data bits and no parity; it drops any other.) The pty keeps a slave
// descriptor of its own, which keeps the line alive while the control closes and reopens it.

#include <termios.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelvane::test {

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }

    // The line settings as the far end sees them.
    termios Line() const;

    // The far end writes.
    void Send(std::string_view bytes);

    // What the control has written, once `n` bytes have come (fewer if the
    // time runs out); runs the event loop meanwhile. The bytes are consumed.
    std::string Receive(std::size_t n, int timeoutMs = 10000);
    // The same, but blocking without running the event loop: shows what the
    // control had handed to the kernel by the time it returned.
    std::string ReceiveWithoutEventLoop(std::size_t n, int timeoutMs = 10000);
    // Everything received so far, consumed.
    std::string TakeReceived();

    // How many bytes the kernel holds for the control, not yet read by it.
    std::size_t QueuedForControl() const;
    // Blocks, without running the event loop, until the kernel holds `n`
    // bytes for the control, so the control finds them in one read.
    bool WaitQueuedForControl(std::size_t n, int timeoutMs = 10000) const;

    // The far end goes away: the master is closed.
    void HangUp();
    // The far end stops reading, as an adapter that no longer sends: the
    // kernel's queue toward it is filled up, so nothing more the control
    // writes can leave.
    void StopTaking();
    // The far end stops reading for a while: what the control writes fills
    // the kernel's queue and waits there; Resume reads it all again.
    void PauseTaking();
    void ResumeTaking();
    // Blocks, without running the event loop, until the kernel has room for
    // a write of the control.
    bool WaitRoomForControl(int timeoutMs = 10000) const;

private:
    void ReadLoop();
    void StopReader();

    int m_master = -1;
    int m_slave = -1;
    int m_stopPipe[2] = {-1, -1};
    std::string m_slavePath;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::string m_received;  // guarded by m_mutex
};

// Raw both ways (nothing added, stripped, echoed or taken as a control
// character), receiving, and without flow control.
void ExpectRawWithoutFlowControl(const termios& t);

}  // namespace kelvane::test
