/*
 * Runs upgrades and transfers in this process and times them. RunTool drives the tool's own
 * upgrade code under a Qt event loop, RunBare speaks the same protocol with plain system calls,
 * and BareLine sends just the banks over a pseudo-terminal whose far end answers at once. The last
 * two share SendBanks, which writes through a BlockWriter, so the same loop can write by itself or
 * hand blocks to a WriterThread. Each run stamps the same points (started, connected, programmed,
 * finished) in a Run, and LineLimitOf works out the time the line itself would take.
 */
#include "runs.h"

#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/cmscomm.h"
#include "upgrade/headeradjust.h"
#include "upgrade/upgrade.h"

namespace kelvane::bench {

LineLimit LineLimitOf(int low, int high, int baud, const Waits& waits,
                      std::chrono::milliseconds programTime, std::chrono::milliseconds readyDelay) {
    // Counts the banks touched, not full ones: low = PAGES_PER_BANK - 1 and high = PAGES_PER_BANK
    // are two pages but 1 - 0 + 1 = 2 banks, so 4 checksum bytes and 4 answer bytes.
    const int banks = high / PAGES_PER_BANK - low / PAGES_PER_BANK + 1;
    const double blockBytes = static_cast<double>(high - low + 1) * PAGE_BYTES;
    const double checksumBytes = 2.0 * banks;
    const double answerBytes = 2.0 * banks;  // 0x03 and 0x05 of each bank
    const double wakeBytes = 3 + 1 + 3 + 1;  // wake-up frame, its 0x05, range frame, ready 0x05
    LineLimit limit;
    limit.transfer = LineSeconds(blockBytes + checksumBytes + answerBytes, baud) +
                     banks * Seconds(programTime);
    // Ends at the last answer: the completion pause is not part of it.
    limit.upgrade = Seconds(waits.wakeInterval) + LineSeconds(wakeBytes, baud) + Seconds(readyDelay) +
                    limit.transfer;
    return limit;
}

namespace {

// The statuses after which the tool sends nothing more that RunTool could wait for. COMPLETE is
// not among them, as RunTool handles it before asking here.
bool EndsUpgrade(const std::string& status) {
    for (const char* end : {text::READ_FAILED, text::WRITE_FAILED, text::LINE_FAILED,
                            text::REOPEN_FAILED, text::ABORTED})
        if (status == end) return true;
    return false;
}

void Mark(Run& run, int pos) { run.marks.push_back({Clock::now(), pos}); }

bool SetRaw(int fd, speed_t speed) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on. VMIN 1 with VTIME 0
    // makes a blocking read wait for one byte, with no timer of its own.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetspeed(&t, speed);
    // TCSANOW does not wait for queued output, so a caller that changes speed after a write has to
    // drain the line first.
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Returns once the kernel has taken every byte: the block is handed over.
// False on an error, or at the deadline (ETIMEDOUT) when the far end no
// longer reads.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        // The kernel may take part of the data; `done` carries the rest over to the next round.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The cast drops the fraction, so 0.4 ms left gives 0. The + 1 in the poll then sleeps
            // 1 ms where a timeout of 0 would spin.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left < 0) {
                errno = ETIMEDOUT;
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left) + 1);
        } else if (!(n < 0 && errno == EINTR)) {
            // An interrupted write is tried again with `done` unchanged; a write of 0 bytes or
            // another error ends it.
            return false;
        }
    }
    return true;
}

// The next byte from the printer; false when none came in time.
bool ReadByte(int fd, std::uint8_t& byte, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        // poll comes before read because the line may be a blocking descriptor, where read alone
        // would know no deadline.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Reached on end of file or a real error; Expect reports both as a missing answer, as it
        // does a timeout.
        return false;
    }
}

// Takes exactly one byte and fills run.failure when it returns false, so callers can just give up.
// A 0x1B in place of the ready answer reads "0x1B instead of ready answer".
bool Expect(int fd, std::uint8_t wanted, Clock::time_point deadline, Run& run, const char* what) {
    std::uint8_t byte = 0;
    if (!ReadByte(fd, byte, deadline)) {
        run.failure = std::string("no ") + what;
        return false;
    }
    if (byte != wanted) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%02X instead of %s", byte, what);
        run.failure = text;
        return false;
    }
    return true;
}

using BlockWriter = std::function<bool(const std::uint8_t*, std::size_t)>;

// The tool's hand-over without Qt (Handover::Thread). The writer thread
// waits in poll(2) on the eventfd as the tool's window thread does.
class WriterThread {
public:
    // The thread starts in the body, not in the initialiser list: Loop uses the mutexes and flags
    // declared after m_thread, and these must exist first. The eventfd is non-blocking so that a
    // read without a pending wake returns at once.
    WriterThread(int fd, Clock::time_point deadline)
        : m_fd(fd), m_deadline(deadline), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (m_wake >= 0) m_thread = std::thread([this] { Loop(); });
    }
    // The thread is joined before the eventfd is closed, as Loop polls it until then. The line's
    // descriptor belongs to the caller and stays open.
    ~WriterThread() {
        Stop();
        if (m_wake >= 0) ::close(m_wake);
    }
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // Without an eventfd there is no thread, and Write would wait out its deadline for nothing.
    // Check this before the first Write.
    bool Ok() const { return m_wake >= 0; }

    // Returns once the writer has handed the block to the kernel; false when
    // it could not, or not by the deadline.
    bool Write(const std::uint8_t* data, std::size_t size) {
        {
            std::lock_guard lock(m_mutex);
            // The queue holds a copy, so the writer does not depend on the caller's buffer. A wake
            // is posted just for the first block since Loop last emptied the queue.
            m_queue.emplace_back(data, data + size);
            if (!m_posted) {
                m_posted = true;
                Wake();
            }
        }
        std::unique_lock lock(m_doneMutex);
        // The predicate covers a writer that finished before this wait began. m_done is one flag
        // for one block, so Write is meant for a single caller at a time.
        if (!m_doneCv.wait_until(lock, m_deadline, [this] { return m_done; })) {
            errno = ETIMEDOUT;
            return false;
        }
        // Cleared under the lock, or the next Write would take this block's result for its own.
        m_done = false;
        return m_ok;
    }

    // Ends the writer; its CPU seconds and context switches over its life.
    void Stop() {
        // False when the thread never started or was joined already, so the destructor may follow
        // an explicit Stop.
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            // Loop reads m_stop under the same lock as it takes the queue, so blocks queued
            // earlier are still written before it ends.
            m_stop = true;
            Wake();
        }
        m_thread.join();
    }
    // Set by the thread as it ends, so this and Switches() are to be read after Stop(), whose join
    // makes them visible without a lock.
    double Cpu() const { return m_cpu; }
    long Switches() const { return m_switches; }

private:
    void Wake() {
        // An eventfd adds up what is written and a read sets it back to zero, so several wakes
        // before one read count as one.
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

    void Loop() {
        const double cpu0 = ThreadCpuSeconds();
        const long switches0 = ThreadSwitches();
        for (bool stop = false; !stop;) {
            pollfd p{m_wake, POLLIN, 0};
            // Sleeps without a limit until a wake. A signal falls through to a read that finds
            // nothing and an empty batch, then back here.
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
            std::uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
            std::deque<std::vector<std::uint8_t>> batch;
            {
                std::lock_guard lock(m_mutex);
                // Cleared in the same locked section that takes the queue: a block added later
                // then posts its own wake. Cleared apart from the swap, a block could be left in
                // the queue with no wake to follow.
                m_posted = false;
                batch.swap(m_queue);
                stop = m_stop;
            }
            for (const auto& block : batch) {
                // Written with m_mutex released, so a slow line does not hold up whoever queues or
                // stops.
                const bool ok = WriteAll(m_fd, block.data(), block.size(), m_deadline);
                {
                    std::lock_guard lock(m_doneMutex);
                    m_ok = ok;
                    m_done = true;
                }
                m_doneCv.notify_one();
            }
        }
        // Measured by the thread itself, since both figures are those of the calling thread.
        m_cpu = ThreadCpuSeconds() - cpu0;
        m_switches = ThreadSwitches() - switches0;
    }

    const int m_fd;
    const Clock::time_point m_deadline;
    const int m_wake;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::vector<std::uint8_t>> m_queue;  // under m_mutex
    bool m_posted = false;                          // under m_mutex
    bool m_stop = false;                            // under m_mutex
    std::mutex m_doneMutex;
    std::condition_variable m_doneCv;
    bool m_done = false;  // under m_doneMutex
    bool m_ok = true;     // under m_doneMutex
    double m_cpu = 0;
    long m_switches = 0;
};

// The banks of pages low..high from the highest, as the tool sends them:
// 1024-byte blocks read from the file, each handed over before the next is
// read, then the checksum, then 0x03 and 0x05 awaited on `fd`. Block bar
// positions go to run.marks as the tool's do.
bool SendBanks(const BlockWriter& write, int fd, int file, int low, int high,
               Clock::time_point deadline, Run& run) {
    std::uint8_t block[BLOCK_SIZE];
    // Highest bank first. The two quotients include banks that low or high cuts short; the page
    // loop below clamps to the range, so such a bank sends fewer blocks under its own checksum.
    for (int bank = high / PAGES_PER_BANK; bank >= low / PAGES_PER_BANK; --bank) {
        std::uint32_t sum = 0;
        int pos = 0;
        for (int page = std::max(bank * PAGES_PER_BANK, low);
             page <= std::min(bank * PAGES_PER_BANK + PAGES_PER_BANK - 1, high); ++page) {
            for (int i = 0; i < BLOCKS_PER_PAGE; ++i) {
                Mark(run, pos);
                // Counted from page 0, not from `low`: the file holds the whole image and the
                // range picks pages out of it.
                const off_t offset = static_cast<off_t>(page) * PAGE_SIZE + i * BLOCK_SIZE;
                const ssize_t got = ::pread(file, block, BLOCK_SIZE, offset);
                if (got < 0) {
                    run.failure = std::string("read: ") + std::strerror(errno);
                    return false;
                }
                // A file that ends early is filled up with 0xFF: 1000 bytes read of a 1024-byte
                // block leave 24 to fill, and a block wholly past the end is all 0xFF.
                std::memset(block + got, 0xFF, static_cast<std::size_t>(BLOCK_SIZE - got));
                // Just the first block of page 0 is adjusted, and before the sum, so that the
                // checksum covers the bytes really sent.
                if (offset == 0) ApplyHeaderAdjustment(block);
                for (const std::uint8_t b : block) sum += b;
                if (!write(block, BLOCK_SIZE)) {
                    run.failure = std::string("write: ") + std::strerror(errno);
                    return false;
                }
                ++pos;
            }
        }
        // The bar's end position. A bank of n blocks leaves n + 1 marks, 0 to n.
        Mark(run, pos);
        std::uint8_t checksum[2];
        BankChecksum(sum, checksum);
        if (!write(checksum, 2)) {
            run.failure = std::string("write: ") + std::strerror(errno);
            return false;
        }
        // Both answers are awaited, in this order, before the next bank starts, so no more than
        // one bank is ever under way.
        if (!Expect(fd, REPLY_PROGRAMMING, deadline, run, "0x03 after a checksum") ||
            !Expect(fd, REPLY_READY, deadline, run, "0x05 after programming"))
            return false;
    }
    return true;
}

}  // namespace

Run RunTool(const std::string& device, const std::string& dir, Waits waits,
            std::chrono::milliseconds timeout) {
    Run run;
    // The working directory belongs to the whole process. Declared before the state and the port,
    // this outlives both.
    const ScopedCwd cwd(dir);
    auto state = std::make_unique<UpgradeState>();
    state->m_wakeInterval = waits.wakeInterval;
    state->m_completionPause = waits.completionPause;
    // Outside the inner block, because its marks are still read after the port object is gone.
    TimingSurface surface;
    {
        CMSComm comm;
        comm.SetDeviceOverride(device);
        ConnectUpgrade(*state, comm);
        QEventLoop loop;
        bool over = false;
        auto end = [&](std::string failure) {
            // The first ending wins: a timeout or status that arrives after it cannot overwrite
            // the result.
            if (over) return;
            over = true;
            run.failure = std::move(failure);
            run.ok = run.failure.empty();
            loop.quit();
        };
        surface.onStatus = [&](const std::string& status) {
            if (status == text::CONNECTED) {
                // The figures are taken inside the status callback, at the moment the tool reports
                // the step, not when the loop next turns.
                run.connected = Clock::now();
                run.cpuConnected = ProcessCpuSeconds();
                run.switchesConnected = ProcessSwitches();
            } else if (status == text::COMPLETE) {
                run.programmed = Clock::now();
                run.cpuProgrammed = ProcessCpuSeconds();
                run.switchesProgrammed = ProcessSwitches();
                // Runs once the completing event has been handled, port closed.
                QMetaObject::invokeMethod(
                    &loop,
                    [&] {
                        run.finished = Clock::now();
                        run.cpuFinished = ProcessCpuSeconds();
                        end(comm.PortOpen() ? "the port stayed open after completion" : "");
                    },
                    Qt::QueuedConnection);
            } else if (EndsUpgrade(status) || !surface.Boxes().empty()) {
                end("the tool ended with: " + status);
            }
        };
        // With `loop` as its context the timer cannot fire once the loop is destroyed. The text
        // gives whole seconds: 1500 ms reads "1 s".
        QTimer::singleShot(timeout, &loop, [&] {
            end("timed out after " + std::to_string(timeout.count() / 1000) +
                " s; last status: " + surface.LastStatus());
        });
        run.started = Clock::now();
        run.cpuStarted = ProcessCpuSeconds();
        OnUpgrade(*state, comm, surface);
        // Not busy and no ending seen means that no upgrade began, and waiting would just run into
        // the timeout.
        if (!state->g_busy && !over) end("the Upgrade command was refused");
        // Statuses may arrive while OnUpgrade still runs. A quit before exec has no effect, so the
        // loop must not be entered once the run is over.
        if (!over) loop.exec();
        StopSenders(*state);
        // Waited for while `comm` still exists. The wait takes place after a failed run too, but
        // the earlier failure text is then kept.
        if (!WaitForSenders(*state, 10s) && run.ok) {
            run.ok = false;
            run.failure = "a sender thread did not end";
        }
    }
    // The block bar's positions from the ready answer on: the Upgrade
    // command's reset comes before the first wake-up frame.
    for (const BlockMark& m : surface.Marks())
        if (m.at >= run.connected) run.marks.push_back(m);
    return run;
}

Run RunBare(const std::string& device, const std::string& image, int low, int high, Waits waits,
            std::chrono::milliseconds timeout, Handover handover) {
    Run run;
    // One deadline for the whole run, the waits and the handshake included.
    const auto deadline = Clock::now() + timeout;
    run.started = Clock::now();
    run.cpuStarted = ThreadCpuSeconds();
    const int file = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Put back on close as QSerialPort does: a line left at 115200 would
    // change speed under the tool's next close, where the printer sees it.
    termios found{};
    const bool saved = fd >= 0 && ::tcgetattr(fd, &found) == 0;
    // The common way out of the run: settings are put back while the descriptor is still open, and
    // the end is stamped after the closing. It returns a copy of `run`, so run.failure must be set
    // before the call.
    auto finish = [&](bool ok) {
        if (saved) ::tcsetattr(fd, TCSANOW, &found);
        if (fd >= 0) ::close(fd);
        if (file >= 0) ::close(file);
        run.finished = Clock::now();
        run.cpuFinished = ThreadCpuSeconds();
        run.ok = ok;
        return run;
    };
    if (file < 0 || fd < 0 || !SetRaw(fd, B9600)) {
        run.failure = std::string("open: ") + std::strerror(errno);
        return finish(false);
    }
    ::tcflush(fd, TCIFLUSH);

    // Input left over from earlier was flushed just above, as Expect would take a stale byte for
    // the answer.
    std::this_thread::sleep_for(waits.wakeInterval);
    const std::uint8_t wake[] = {0x1B, 0x7D, 0x7B};
    // Each page number goes out as one byte, so the range lies within 0 to 255. Pages 16 to 47
    // give 0x10 0x2F 0x56.
    const std::uint8_t range[] = {static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high), 0x56};
    if (!WriteAll(fd, wake, sizeof wake, deadline) ||
        !Expect(fd, REPLY_READY, deadline, run, "wake-up answer") ||
        !WriteAll(fd, range, sizeof range, deadline))
        return finish(false);
    ::tcdrain(fd);
    // The drain above lets the range frame leave at 9600; switched sooner, its last bytes would go
    // out at 115200. The ready answer is then read at the new speed.
    if (!SetRaw(fd, B115200) || !Expect(fd, REPLY_READY, deadline, run, "ready answer"))
        return finish(false);
    // Started before the transfer is timed; it sleeps until the first block.
    std::unique_ptr<WriterThread> writer;
    if (handover == Handover::Thread) {
        writer = std::make_unique<WriterThread>(fd, deadline);
        if (!writer->Ok()) {
            run.failure = std::string("eventfd: ") + std::strerror(errno);
            return finish(false);
        }
    }
    // The writer variant holds a reference to `writer`, which has to outlive the transfer.
    const BlockWriter write =
        writer ? BlockWriter([&](const std::uint8_t* data, std::size_t size) {
            return writer->Write(data, size);
        })
               : BlockWriter([fd, deadline](const std::uint8_t* data, std::size_t size) {
                     return WriteAll(fd, data, size, deadline);
                 });
    run.connected = Clock::now();
    run.cpuConnected = ThreadCpuSeconds();
    run.switchesConnected = ThreadSwitches();
    const bool sent = SendBanks(write, fd, file, low, high, deadline, run);
    run.programmed = Clock::now();
    run.cpuProgrammed = ThreadCpuSeconds();
    run.switchesProgrammed = ThreadSwitches();
    if (writer) {
        // Joined before finish() closes the line it writes to. Its CPU is kept apart because the
        // figures in this function cover the calling thread alone.
        writer->Stop();
        run.helperCpu = writer->Cpu();
        run.helperSwitches = writer->Switches();
    }
    if (!sent) return finish(false);
    std::this_thread::sleep_for(waits.completionPause);
    return finish(true);
}

BareLine::BareLine(int low, int high) : m_low(low), m_high(high) {
    for (int bank = high / PAGES_PER_BANK; bank >= low / PAGES_PER_BANK; --bank) {
        const int first = std::max(bank * PAGES_PER_BANK, low);
        const int last = std::min(bank * PAGES_PER_BANK + PAGES_PER_BANK - 1, high);
        // Bytes the far end must count before it answers: the bank's pages plus the 2 checksum
        // bytes, in the order SendBanks sends the banks.
        m_bankBytes.push_back(static_cast<std::size_t>(last - first + 1) * PAGE_SIZE + 2);
    }
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0)
        return;
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Without raw mode the terminal layer could echo or translate bytes, and the far end's count
    // would no longer match.
    if (slave >= 0 && SetRaw(slave, B115200)) {
        m_slave = slave;
    } else if (slave >= 0) {
        ::close(slave);
    }
}

BareLine::~BareLine() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
}

Run BareLine::Transfer(const std::string& image, std::chrono::milliseconds timeout) {
    Run run;
    const auto deadline = Clock::now() + timeout;
    std::atomic<bool> stop{false};
    // Plays the printer: it counts bytes, does not look at them, and answers with no programming
    // time.
    std::thread farEnd([this, &stop, deadline] {
        std::uint8_t buf[16384];
        std::size_t bank = 0, got = 0;
        while (bank < m_bankBytes.size() && !stop) {
            pollfd p{m_master, POLLIN, 0};
            // The 100 ms limit is there so that `stop` is noticed when no more bytes come.
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            got += static_cast<std::size_t>(n);
            // One bank at most completes in a read, as SendBanks holds the next one back until
            // both answers are in.
            if (got >= m_bankBytes[bank]) {
                got -= m_bankBytes[bank++];
                const std::uint8_t programming = REPLY_PROGRAMMING, ready = REPLY_READY;
                WriteAll(m_master, &programming, 1, deadline);
                WriteAll(m_master, &ready, 1, deadline);
            }
        }
        m_farEndCpu = ThreadCpuSeconds();
    });
    run.started = Clock::now();
    run.cpuStarted = ThreadCpuSeconds();
    const int file = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // There is no handshake on this line, so just the opening of the image lies between started
    // and connected.
    run.connected = Clock::now();
    run.cpuConnected = ThreadCpuSeconds();
    run.switchesConnected = ThreadSwitches();
    const int fd = m_slave;
    const BlockWriter write = [fd, deadline](const std::uint8_t* data, std::size_t size) {
        return WriteAll(fd, data, size, deadline);
    };
    run.ok = file >= 0 && SendBanks(write, m_slave, file, m_low, m_high, deadline, run);
    if (file < 0) run.failure = std::string("open: ") + std::strerror(errno);
    run.programmed = Clock::now();
    run.cpuProgrammed = ThreadCpuSeconds();
    run.switchesProgrammed = ThreadSwitches();
    if (file >= 0) ::close(file);
    run.finished = Clock::now();
    run.cpuFinished = ThreadCpuSeconds();
    // After a failed transfer the far end would go on waiting for the rest of a bank, and the join
    // would not return.
    stop = true;
    farEnd.join();
    return run;
}

}  // namespace kelvane::bench
