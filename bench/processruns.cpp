/*
 * Times a whole upgrade done by a child process while the simulated printer runs in this one.
 * RunProcess starts the child, then waits on the printer's counters in protocol order and stamps
 * the time as each is reached, while a second thread empties the child's output. The first failure
 * text makes the later waits return at once, yet the child is still ended and the thread joined.
 * BareArgv and BareUpgradeMain are the two ends of one argument list, and the exit status of the
 * latter is what RunProcess judges.
 */
#include "processruns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runs.h"
#include "upgrade/sendplan.h"

namespace kelvane::bench {

namespace {

std::string SelfExe() {
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

constexpr const char* BARE_UPGRADE = "--bare-upgrade";
// The last argument: how the loop hands a block to the line.
constexpr const char* ITSELF = "itself";
constexpr const char* HANDOVER = "handover";
constexpr auto BARE_TIMEOUT = 300s;


}  // namespace

std::vector<std::string> ToolArgv(const std::string& device, const std::string& dir) {
    return {KelvaneExe(), "--console", "--device", device, dir};
}

std::vector<std::string> BareArgv(const std::string& device, const std::string& image, int low,
                                  int high, Handover handover) {
    // BareUpgradeMain indexes what follows BARE_UPGRADE as args[0] to args[4]: pages 16 to 47
    // without a writer thread give DEVICE, IMAGE, "16", "47", "itself". Change both together.
    return {SelfExe(), BARE_UPGRADE, device, image, std::to_string(low), std::to_string(high),
            handover == Handover::Thread ? HANDOVER : ITSELF};
}

int BareUpgradeMain(const std::vector<std::string>& args) {
    // The size is tested first, since args[4] needs five arguments. Status 2 is a bad call, 1 a
    // failed run.
    if (args.size() != 5 || (args[4] != ITSELF && args[4] != HANDOVER)) {
        std::fprintf(stderr, "kelvane_bench %s DEVICE IMAGE LOW HIGH %s|%s: %zu arguments given\n",
                     BARE_UPGRADE, ITSELF, HANDOVER, args.size());
        return 2;
    }
    const Run run = RunBare(args[0], args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                            Waits{}, BARE_TIMEOUT,
                            args[4] == HANDOVER ? Handover::Thread : Handover::None);
    if (!run.ok) std::fprintf(stderr, "kelvane_bench %s: %s\n", BARE_UPGRADE, run.failure.c_str());
    return run.ok ? 0 : 1;
}

ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& dir,
                      sim::SimulatedPrinter& printer, int banks, int blocks,
                      std::chrono::seconds timeout) {
    ProcessRun run;
    // Taken before the spawn: the counts below are compared with this baseline, so what the
    // printer counted earlier does not matter.
    const sim::Status start = printer.GetStatus();
    // Nothing else of this process's is reaped until this child is.
    const CpuSplit before = ReapedChildrenCpu();
    Child child(argv, dir);
    run.spawned = child.StartedAt();
    if (!child.Started()) {
        run.failure = "could not start " + argv.front();
        return run;
    }
    const auto deadline = run.spawned + timeout;
    // Its lines are not needed, but a full pipe would hold it up.
    std::thread drain([&] {
        std::string line;
        while (child.ReadLine(line, deadline)) {
        }
    });
    // One step of the upgrade: waits for `reached` with what is left of the common deadline. Once
    // a failure is set it no longer waits and keeps the first text. `at` is stamped either way, so
    // it means something only when true is returned.
    auto until = [&](const std::function<bool(const sim::Status&)>& reached, const char* what,
                     Clock::time_point& at) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (run.failure.empty() && !printer.WaitUntil(reached, std::max(left, 0ms))) {
            run.failure = std::string("the printer saw no ") + what + " within " +
                          std::to_string(timeout.count()) + " s; it stood at: " + printer.State();
        }
        at = Clock::now();
        return run.failure.empty();
    };
    // The printer's answers are counted in bytes from here: 1 for the wake-up, 1 for ready, then 2
    // a bank. With 3 banks the last 0x05 is byte sent + 8.
    const std::size_t sent = start.bytesSent;
    Clock::time_point lastBlock;
    if (until([&](const sim::Status& s) { return s.wakeFrames > start.wakeFrames; },
              "wake-up frame", run.firstWake) &&
        until([&](const sim::Status& s) { return s.bytesSent >= sent + 1; }, "wake-up answer",
              run.wakeAnswer) &&
        until([&](const sim::Status& s) { return s.bytesSent >= sent + 2; }, "ready answer",
              run.ready)) {
        run.cpuReady = ProcessCpuClock(child.Pid());
        run.switchesReady = ReadProcCpu(child.Pid()).switches;
    }
    // Each block as the printer reads it whole; a wake-up that finds more
    // than one new block gives no block time, nor does a bank's first block
    // (the time before it is the bank's turnaround).
    int seen = start.blocks;
    Clock::time_point last;
    while (run.failure.empty() && seen < start.blocks + blocks) {
        int now = seen;
        const bool ok = until(
            [&](const sim::Status& s) {
                // Carries the count that ended the wait out to the loop, which needs it to tell
                // one new block from several.
                now = s.blocks;
                return s.blocks > seen;
            },
            "last block", lastBlock);
        // Blocks read before this one. If `seen` goes from 5 to 7, no time is recorded, but `last`
        // still moves on, so the next interval starts at block 7.
        const int done = seen - start.blocks;
        if (ok && now == seen + 1 && done > 0 && done % BLOCKS_PER_BANK != 0)
            run.blockUs.push_back(std::chrono::duration<double, std::micro>(lastBlock - last).count());
        seen = now;
        last = lastBlock;
    }
    if (run.failure.empty()) {
        // `blocks` stays 0 after a failure, which makes SwitchesPerBlock() return 0.
        run.switchesLastBlock = ReadProcCpu(child.Pid()).switches;
        run.blocks = blocks;
    }
    if (until(
            [&](const sim::Status& s) {
                return s.bytesSent >= sent + 2 + 2 * static_cast<std::size_t>(banks);
            },
            "last bank's 0x05", run.lastAnswer))
        run.cpuLastAnswer = ProcessCpuClock(child.Pid());
    int status = -1;
    if (run.failure.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        status = child.Wait(std::max(left, 0ms), [&] { run.exited = Clock::now(); });
    }
    // A negative status means no exit was collected, so the child is ended here, before the join
    // and before its CPU is read as a reaped child's.
    if (status < 0) child.End();
    drain.join();
    run.cpuTotal = (ReapedChildrenCpu() - before).Total();
    // An earlier failure text is kept. A child ended by a signal has no exit status and is
    // reported as -1.
    if (run.failure.empty() && status < 0)
        run.failure = "did not end within " + std::to_string(timeout.count()) + " s";
    else if (run.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        run.failure = "ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                      "; its last line: \"" + child.LastLine() + "\"";
    if (!run.failure.empty()) run.failure = argv.front() + ": " + run.failure;
    run.ok = run.failure.empty();
    return run;
}

std::string StraceExe() { return FindOnPath("strace"); }

}  // namespace kelvane::bench
