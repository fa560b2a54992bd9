#pragma once
// One upgrade, done either by the tool in this process (its upgrade state,
// port control and reply handler, driven by this thread's Qt event loop) or
// by a bare loop that does the same I/O with plain system calls.

#include <chrono>
#include <string>
#include <vector>

#include "support.h"
#include "timingsurface.h"

namespace kelvane::bench {

// The waits the tool is defined to make; the product's unless shortened.
struct Waits {
    std::chrono::milliseconds wakeInterval{2000};
    std::chrono::milliseconds completionPause{1000};
};

// The least time a line of `baud` allows for an upgrade of pages low..high:
// every byte on the line x 10 / baud, each bank's programming, the first
// wake-up wait and the printer's pause before its ready answer. Nothing
// overlaps in this sum: the answers travel the other way, but the tool waits
// for each of them before it sends again.
struct LineLimit {
    double upgrade = 0;   // Upgrade command to the last bank's 0x05
    double transfer = 0;  // ready answer read to the last bank's 0x05
};
LineLimit LineLimitOf(int low, int high, int baud, const Waits& waits,
                      std::chrono::milliseconds programTime, std::chrono::milliseconds readyDelay);

struct Run {
    bool ok = false;
    std::string failure;
    Clock::time_point started;    // the Upgrade command (bare: before the port opens)
    Clock::time_point connected;  // the ready answer read: the first block is next
    Clock::time_point programmed; // the last bank's 0x05 read
    Clock::time_point finished;   // the port closed
    double cpuStarted = 0, cpuConnected = 0, cpuProgrammed = 0, cpuFinished = 0;
    long switchesConnected = 0, switchesProgrammed = 0;
    // A helper thread's share of the transfer (the bare loop's writer).
    double helperCpu = 0;
    long helperSwitches = 0;
    std::vector<BlockMark> marks;

    double TransferSeconds() const { return Seconds(programmed - connected); }
    double TransferCpu() const { return cpuProgrammed - cpuConnected + helperCpu; }
    long TransferSwitches() const { return switchesProgrammed - switchesConnected + helperSwitches; }
    double TotalSeconds() const { return Seconds(finished - started); }
    // From the Upgrade command to the last bank's 0x05: the line's part.
    double UpgradeSeconds() const { return Seconds(programmed - started); }
};

// The tool's upgrade of the job in `dir` over `device`. CPU figures are this
// process's (RUSAGE_SELF): keep any far end out of the process when they
// matter.
Run RunTool(const std::string& device, const std::string& dir, Waits waits,
            std::chrono::milliseconds timeout);

// How the bare loop hands a block to the line.
enum class Handover {
    // The sending thread writes it itself: the least the I/O costs.
    None,
    // As the tool does, without Qt: the sending thread queues the block under
    // a mutex and wakes a writer thread through an eventfd; the writer writes
    // it and releases the sender through a condition variable. The cost of
    // the two thread switches a block takes by design.
    Thread,
};

// The bare loop's upgrade of pages low..high of `image` over `device`, the
// printer's protocol included: wake-up frame, range frame, 115200, ready
// answer, banks, the same defined waits. CPU figures are the calling thread's
// (and the writer thread's, in helperCpu).
Run RunBare(const std::string& device, const std::string& image, int low, int high, Waits waits,
            std::chrono::milliseconds timeout, Handover handover = Handover::None);

// A pseudo-terminal with a simple far end on its master side: a thread that
// reads what comes and answers each bank's checksum with 0x03 and 0x05 at
// once. The bare loop's banks only, no wake-up or range frame.
class BareLine {
public:
    BareLine(int low, int high);
    ~BareLine();
    BareLine(const BareLine&) = delete;
    BareLine& operator=(const BareLine&) = delete;

    bool Ok() const { return m_slave >= 0; }
    // The banks of pages low..high, from the highest, over the slave side.
    Run Transfer(const std::string& image, std::chrono::milliseconds timeout);
    double FarEndCpu() const { return m_farEndCpu; }

private:
    void FarEnd();

    int m_low, m_high;
    int m_master = -1;
    int m_slave = -1;
    double m_farEndCpu = 0;
    std::vector<std::size_t> m_bankBytes;
};

}  // namespace kelvane::bench
