// Bad ports: one that cannot be opened is refused with an error naming it;
// one that goes away mid-upgrade ends the upgrade with a status. After every
// row a clean upgrade completes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include "../serial/pty.h"
#include "badinput.h"

namespace kelvane::test {
namespace {

// Another program that holds the device the way terminal programs do: open,
// TIOCEXCL (which root may ignore) and an exclusive flock.
class PortHolder {
public:
    // The child takes the device and reports one byte through the ready pipe. The parent blocks on
    // that byte, so when the constructor returns the device is already held, or Holding() is
    // false.
    explicit PortHolder(const std::string& device) {
        int ready[2], quit[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(quit, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here: the parent has other threads. The
            // child's copy of the write end would keep its own read from
            // ever seeing the end of the pipe.
            ::close(quit[1]);
            ::close(ready[0]);
            // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device
            // from becoming the child's controlling terminal.
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // LOCK_NB matters: a flock that waited would leave the parent blocked in its read of
            // the ready pipe.
            const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            (void)!::write(ready[1], &ok, 1);
            char byte;
            (void)!::read(quit[0], &byte, 1);  // until the parent lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(quit[0]);
        // Nothing is ever written to this end. Closing it ends the child's read, and that is the
        // signal to let go.
        m_quit = quit[1];
        char ok = 0;
        // A child that died before reporting gives a read of 0 bytes, because the parent has
        // closed its own write end. After a failed fork the read is skipped.
        m_holding = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok;
        ::close(ready[0]);
    }
    // The close must come first, or waitpid would wait for a child that still waits for the pipe.
    // Once waitpid returns, the child's descriptor and its lock are gone.
    ~PortHolder() {
        if (m_quit >= 0) ::close(m_quit);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    // A copy would close the same descriptor and wait for the same child twice.
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_quit = -1;
    bool m_holding = false;
};

struct PortRow {
    const char* what;
    // Makes the device and whatever holds it; returns the override.
    std::function<std::string(BadInput&)> arrange;
    // Each part must occur somewhere in the box text; their order is not checked.
    std::vector<std::string> errorSays;  // parts of the one error box
    const char* reason;                  // the code the end keeps
    int port = 0;                        // the job's port number
};

class BadInputPorts : public BadInput {};

TEST_F(BadInputPorts, TableOfPortsThatCannotBeOpened_EachNamesTheCauseAndLeavesTheToolReady) {
    // Declared outside the rows so that what an arrange function opens stays held after it
    // returns, until the resets at the end of the loop body.
    std::unique_ptr<CMSComm> second;
    std::unique_ptr<PortHolder> holder;
    const PortRow rows[] = {
        {"the device does not exist",
         [](BadInput& t) { return t.dir.File("no-such-tty"); }, {"no-such-tty 不存在"}, "port-not-found"},
        {"a regular file",
         [](BadInput& t) {
             t.dir.Write("plain", "x");
             return t.dir.File("plain");
         },
         {"plain 不是串口设备"}, "not-a-serial-port"},
        {"a directory", [](BadInput& t) { return t.dir.Path(); }, {"不是串口设备"}, "not-a-serial-port"},
        {"a FIFO (refused at once)",
         [](BadInput& t) {
             EXPECT_EQ(::mkfifo(t.dir.File("fifo").c_str(), 0600), 0);
             return t.dir.File("fifo");
         },
         {"fifo 不是串口设备"}, "not-a-serial-port"},
        {"held by a second control in this program",
         [&](BadInput& t) {
             auto& printer = t.StartPrinter();
             second = std::make_unique<CMSComm>();
             second->SetDeviceOverride(printer.SlavePath());
             second->SetPortOpen(true);
             return printer.SlavePath();
         },
         {"正被其他程序使用", "请关闭该程序后重试。"}, "port-in-use"},
        {"held by another process (TIOCEXCL and flock)",
         [&](BadInput& t) {
             auto& printer = t.StartPrinter();
             holder = std::make_unique<PortHolder>(printer.SlavePath());
             // Without a real hold the row would prove nothing. EXPECT is used because ASSERT does
             // not compile in a lambda that returns a value.
             EXPECT_TRUE(holder->Holding());
             return printer.SlavePath();
         },
         {"正被其他程序使用"}, "port-in-use"},
        {"no serial port of the job's number", [](BadInput&) { return std::string(); },
         {"找不到 port=99 的串口", "--device"}, "port-not-found", 99},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ClearDir();
        WriteImage(MakeImage(PAGE_SIZE));
        dir.Write("job.ini", "file=IMG.BIN\r\nfrom=0\r\nto=0\r\nport=" + std::to_string(row.port) + "\r\n");
        comm.SetDeviceOverride(row.arrange(*this));

        // The surface records across all rows, so only the calls after this mark belong to this
        // one.
        const std::size_t mark = surface.Calls().size();
        GuardedUpgrade(row.what);
        const auto boxes = BoxesSince(mark);
        // ASSERT, because the checks below index boxes[0].
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("error: ", 0), 0u) << boxes[0];
        for (const auto& part : row.errorSays) EXPECT_NE(boxes[0].find(part), std::string::npos) << boxes[0];
        EXPECT_FALSE(s.g_busy);
        EXPECT_FALSE(s.g_wakeRunning);
        EXPECT_EQ(LiveSenders(s), 0);
        // The status says so too: no port is open, nothing waits for the printer.
        EXPECT_EQ(surface.LastStatus(), facts::text::OPEN_FAILED);
        EXPECT_EQ(std::string(ReasonCode(s.m_endReason)), row.reason);
        EXPECT_FALSE(comm.PortOpen());
        // Both are null in rows without a holder, where reset does nothing. The rest let go of the
        // device before the clean upgrade starts.
        second.reset();
        holder.reset();
        ExpectReadyForNextUpgrade();
    }
}

struct VanishRow {
    const char* what;
    sim::Options options;
    // Runs until the moment, then takes the printer away.
    std::function<void(BadInput&, sim::SimulatedPrinter&)> vanish;
};

TEST_F(BadInputPorts, TableOfPrintersGoingAway_EndsTheUpgradeWithAStatusAndLeavesTheToolReady) {
    auto options = [](auto set) {
        sim::Options o;
        set(o);
        return o;
    };
    // The condition is captured by value, since the parameter is gone when the row runs. A failed
    // ASSERT leaves only the inner lambda: the printer is not stopped, and the test body goes on
    // to its own wait.
    auto stopWhen = [](std::function<bool(BadInput&, sim::SimulatedPrinter&)> moment) {
        return [moment](BadInput& t, sim::SimulatedPrinter& p) {
            ASSERT_TRUE(Pump([&] { return moment(t, p); }, 20s)) << t.Describe(p);
            p.Stop();
        };
    };
    const VanishRow rows[] = {
        {"hangs up mid-bank", options([](sim::Options& o) { o.hangupAfterBlocks = 20; }),
         [](BadInput&, sim::SimulatedPrinter&) {}},
        {"goes away while waking", options([](sim::Options& o) { o.wakeAfter = 1000000; }),
         stopWhen([](BadInput&, sim::SimulatedPrinter& p) { return p.WakeFramesReceived() >= 1; })},
        {"goes away while a bank is programmed", options([](sim::Options& o) { o.programTime = 60s; }),
         stopWhen([](BadInput& t, sim::SimulatedPrinter&) {
             // Programming takes 60 s and the wait for this phase at most 20 s, so the phase
             // cannot pass unseen before the printer is stopped.
             return t.s.g_phase == PHASE_BANK_PROGRAMMING;
         })},
        {"goes away while the last bank is programmed",
         options([](sim::Options& o) { o.programTime = 60s; }),
         stopWhen([](BadInput& t, sim::SimulatedPrinter&) {
             return t.s.g_phase == PHASE_LAST_PROGRAMMING;
         })},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ClearDir();
        // Eight pages make two banks. A job from 0 to 7 sends pages 4 to 7 first, as a bank that
        // is not the last; a job from 4 to 7 has that bank alone, so it is the last at once.
        WriteImage(MakeImage(8 * PAGE_SIZE));
        // The last-bank row needs one bank only.
        WriteJob(std::string(row.what).find("last") != std::string::npos ? 4 : 0, 7);
        auto& printer = StartPrinter(row.options);
        // Clears the failure text of the row before, which could otherwise satisfy the wait below.
        surface.ShowStatus("");
        OnUpgrade(s, comm, surface);
        row.vanish(*this, printer);
        ASSERT_TRUE(Pump(
            [&] {
                const auto st = surface.LastStatus();
                // Either text is accepted, since the loss may show up as a dead line or as a
                // failed write. Busy flag and phase are awaited too, so the checks below see an
                // upgrade that has ended.
                return (st == facts::text::LINE_FAILED || st == facts::text::WRITE_FAILED) && !s.g_busy &&
                       s.g_phase == PHASE_IDLE;
            },
            20s))
            << surface.LastStatus() << "; " << Describe(printer);
        // A sender thread may still be on its way out when the tool is already idle.
        EXPECT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, 10s));
        // The kept reason must match whichever of the two texts was shown.
        EXPECT_EQ(std::string(ReasonCode(s.m_endReason)),
                  surface.LastStatus() == facts::text::LINE_FAILED ? "line-lost" : "write-failed");
        ExpectReadyForNextUpgrade();
    }
}

TEST_F(BadInputPorts, PrinterGoneRightAfterAnsweringTheWakeUp_EndsWithAStatusAndLeavesTheToolReady) {
    WriteImage(MakeImage(PAGE_SIZE));
    WriteJob(0, 0);
    {
        Pty line;
        comm.SetDeviceOverride(line.SlavePath());
        OnUpgrade(s, comm, surface);
        // The wake-up frame must have arrived before the answer is sent, so the 0x05 falls in the
        // waking phase.
        ASSERT_EQ(line.Receive(3), "\x1B\x7D\x7B");
        line.Send("\x05");
        line.HangUp();  // before the tool reopens the port at 115200
        ASSERT_TRUE(Pump(
            [&] {
                const auto st = surface.LastStatus();
                // One more text than in the table above: here the hang-up can also hit the
                // reopening itself.
                return (st == facts::text::LINE_FAILED || st == facts::text::REOPEN_FAILED ||
                        st == facts::text::WRITE_FAILED) &&
                       !s.g_busy && s.g_phase == PHASE_IDLE;
            },
            20s))
            << surface.LastStatus();
        EXPECT_TRUE(Pump([&] { return LiveSenders(s) == 0; }, 10s));
    }
    ExpectReadyForNextUpgrade();
}

}  // namespace
}  // namespace kelvane::test
