#pragma once
// A whole upgrade by a process from exec to exit: `kelvane --console`, or
// the bare loop in a process of its own (this program started again with
// --bare-upgrade), against the simulated printer in this process. The times
// come from the printer's side (its first wake-up frame, its answers) and
// from the process's spawn and exit; the CPU from the process's CPU clock.

#include <chrono>
#include <string>
#include <vector>

#include "runs.h"
#include "sim/simulatedprinter.h"
#include "support.h"
#include "syscallcount.h"

namespace kelvane::bench {

struct ProcessRun {
    bool ok = false;
    std::string failure;
    Clock::time_point spawned;     // just before posix_spawn
    Clock::time_point firstWake;   // the printer has read the first wake-up frame
    Clock::time_point wakeAnswer;  // ... written its answer
    Clock::time_point ready;       // ... written the ready answer
    Clock::time_point lastAnswer;  // ... written the last bank's 0x05
    Clock::time_point exited;      // the process has ended
    double cpuReady = 0, cpuLastAnswer = 0;  // its CPU clock, seconds
    double cpuTotal = 0;                     // getrusage across its reap
    // Its live threads' context switches, at the ready answer and once the
    // printer has read the last block (the block sender still runs then).
    long switchesReady = 0, switchesLastBlock = 0;
    int blocks = 0;
    // The time from one block read whole by the printer to the next, within
    // a bank (the sender's cycle: read, sum, hand-over, write), in µs.
    std::vector<double> blockUs;

    double Wall() const { return Seconds(exited - spawned); }
    double TransferSeconds() const { return Seconds(lastAnswer - ready); }
    double TransferCpu() const { return cpuLastAnswer - cpuReady; }
    double SwitchesPerBlock() const {
        return blocks > 0 ? static_cast<double>(switchesLastBlock - switchesReady) / blocks : 0;
    }
};

// The tool as a printer's process: kelvane --console --device DEVICE DIR.
std::vector<std::string> ToolArgv(const std::string& device, const std::string& dir);
// The bare loop as a process, with the product's waits (2 s, 1 s).
std::vector<std::string> BareArgv(const std::string& device, const std::string& image, int low,
                                  int high, Handover handover = Handover::None);
// What main() runs for --bare-upgrade: `args` are what BareArgv put after it.
int BareUpgradeMain(const std::vector<std::string>& args);

// Runs `argv` in `dir` against `printer` (started, waiting for a wake-up)
// through one upgrade of `banks` banks and `blocks` blocks, to its exit.
ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& dir,
                      sim::SimulatedPrinter& printer, int banks, int blocks,
                      std::chrono::seconds timeout);

// strace on PATH, or empty: the system call figures are then "-".
std::string StraceExe();

}  // namespace kelvane::bench
