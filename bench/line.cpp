// Line utilisation: a whole upgrade of pages 0 to 31 (eight banks, 512 KiB)
// against the simulated printer emulating a line of a given speed, beside
// the least time that line allows.
//
// The simulated printer (--baud) reads no faster than the line delivers and
// its answers take their line time too; the emulated speed holds for every
// byte, the wake-up and range frames included (a pseudo-terminal has no
// speed of its own).
//
// Line/Process: the same job by kelvane --console and by the bare loop, each
// as a process from exec to exit, timed from the printer's side, with the
// fixed costs before the first frame, at the speed switch and after the
// last answer, and the CPU during the transfer.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "benchmarks.h"
#include "processruns.h"
#include "runs.h"
#include "sim/simulatedprinter.h"
#include "upgrade/upgradestate.h"

namespace kelvane::bench {

namespace {

constexpr auto PROGRAM_TIME = 50ms;
// The simulated printer's pause between seeing 115200 on the line and its
// ready answer: kept short, and counted in the limit.
constexpr auto READY_DELAY = 1ms;
constexpr double TARGET = 0.01;  // within 1 % of the limit

// A whole upgrade takes under a minute at 115200 baud.
constexpr auto RUN_TIMEOUT = 300s;

void LineUpgrade(benchmark::State& state, bool tool, int baud, int low, int high, Waits waits,
                 std::chrono::seconds timeout) {
    ScratchDir dir;
    dir.WriteJob(low, high);
    const LineLimit limit = LineLimitOf(low, high, baud, waits, PROGRAM_TIME, READY_DELAY);
    sim::Options options;
    options.baud = baud;
    options.readyDelay = READY_DELAY;
    options.programTime = PROGRAM_TIME;
    options.capture = false;

    Run run;
    for (auto _ : state) {
        sim::SimulatedPrinter printer(options);
        if (!StartPrinter(state, printer)) return;
        run = tool ? RunTool(printer.SlavePath(), dir.Path(), waits, timeout)
                   : RunBare(printer.SlavePath(), dir.File("IMG.BIN"), low, high, waits, timeout);
        printer.WaitForUpgrades(1, 5s);
        const auto results = printer.Results();
        if (!run.ok || results.empty() || !results.front().clean) {
            Fail(state, !run.ok            ? run.failure
                        : results.empty() ? "the printer saw no upgrade end"
                                          : "the printer: " + results.front().endReason);
            return;
        }
        state.SetIterationTime(run.UpgradeSeconds());
    }
    const double measured = run.UpgradeSeconds();
    const double transfer = run.TransferSeconds();
    const double end = Seconds(run.finished - run.programmed);
    const double over = measured / limit.upgrade - 1;
    const double transferOver = transfer / limit.transfer - 1;
    auto& c = state.counters;
    c["measured_s"] = measured;
    c["limit_s"] = limit.upgrade;
    c["over_pct"] = over * 100;
    c["transfer_s"] = transfer;
    c["transfer_limit_s"] = limit.transfer;
    c["transfer_over_pct"] = transferOver * 100;
    c["end_s"] = end;

    // Below the limit would mean the simulated printer is faster than the
    // line; a few microseconds of rounding are not.
    const char* verdict = over > TARGET ? "missed" : over < -1e-5 ? "FASTER THAN THE LINE" : "met";
    char row[256];
    std::snprintf(row, sizeof row, "%-6s %7d  %10.3f  %9.3f  %7.3f  %11.3f  %11.3f  %7.3f  %6.3f  %s",
                  tool ? "tool" : "bare", baud, measured, limit.upgrade, over * 100, transfer,
                  limit.transfer, transferOver * 100, end, verdict);
    char title[512];
    std::snprintf(title, sizeof title,
                  "Line utilisation, pages %d-%d (%d KiB), %lld ms programming per bank, wake-up "
                  "after %lld ms\n"
                  "measured: Upgrade to the last bank's 0x05; limit: first wake-up wait + every byte "
                  "x 10 / baud + programming + %lld ms ready pause;\n"
                  "transfer: ready answer to the last 0x05; end: last 0x05 to the port closed (the "
                  "tool's completion pause included)\n"
                  "who       baud  measured s    limit s   over %%  transfer s  tr. limit s  "
                  "over %%   end s  within 1 %%",
                  low, high, (high - low + 1) * PAGE_BYTES / 1024,
                  static_cast<long long>(PROGRAM_TIME.count()),
                  static_cast<long long>(waits.wakeInterval.count()),
                  static_cast<long long>(READY_DELAY.count()));
    AddSummary(title, row);
}

// The goals for the tool as a process at the faster speed.
constexpr double WALL_GOAL = 1.002;        // whole process wall over the line's limit
constexpr double TRANSFER_CPU_GOAL = 0.5;  // % of the transfer's wall
constexpr double FIXED_GOAL_MS = 5;        // start to the first frame, last answer to exit

// The fixed costs of a process's upgrade, in ms beyond what the line and the
// defined waits take.
struct FixedCosts {
    double start = 0;   // spawn to the first wake-up frame read, less the first wait and its line time
    double switchMs = 0;  // wake-up answer to ready answer, less the line time between and the ready pause
    double end = 0;     // last 0x05 written to the exit, less the completion pause and its line time
};

FixedCosts FixedOf(const ProcessRun& run, int baud, Waits waits) {
    FixedCosts f;
    f.start = (Seconds(run.firstWake - run.spawned) - Seconds(waits.wakeInterval) -
               LineSeconds(3, baud)) * 1e3;
    // The answer, the range frame and the ready answer on the line.
    f.switchMs = (Seconds(run.ready - run.wakeAnswer) - LineSeconds(1 + 3 + 1, baud) -
                  Seconds(READY_DELAY)) * 1e3;
    f.end = (Seconds(run.exited - run.lastAnswer) - Seconds(waits.completionPause) -
             LineSeconds(1, baud)) * 1e3;
    return f;
}

// The tool as a process (kelvane --console from exec to exit) and the bare
// loop as a process, one after the other against the same simulated printer.
void LineProcess(benchmark::State& state, int baud, int low, int high, std::chrono::seconds timeout,
                 bool goals) {
    if (KelvaneExe().empty()) {
        Fail(state, "kelvane was not built (KELVANE_BUILD_APP is off)");
        return;
    }
    ScratchDir dir;
    dir.WriteJob(low, high);
    const Waits waits;  // the product's: a process cannot be given others
    const LineLimit limit = LineLimitOf(low, high, baud, waits, PROGRAM_TIME, READY_DELAY);
    const double wallLimit = limit.upgrade + Seconds(waits.completionPause);
    const int banks = high / PAGES_PER_BANK - low / PAGES_PER_BANK + 1;
    const int blocks = (high - low + 1) * BLOCKS_PER_PAGE;
    sim::Options options;
    options.baud = baud;
    options.readyDelay = READY_DELAY;
    options.programTime = PROGRAM_TIME;
    options.capture = false;
    // The bare loop twice: writing its blocks itself (the least the I/O
    // costs), and handing each to a writer thread and back as the tool's
    // design does (the least that design costs).
    ProcessRun tool, bare, handover;
    for (auto _ : state) {
        sim::SimulatedPrinter printer(options);
        if (!StartPrinter(state, printer)) return;
        tool = RunProcess(ToolArgv(printer.SlavePath(), dir.Path()), dir.Path(), printer, banks,
                          blocks, timeout);
        if (tool.ok)
            bare = RunProcess(BareArgv(printer.SlavePath(), dir.File("IMG.BIN"), low, high),
                              dir.Path(), printer, banks, blocks, timeout);
        if (tool.ok && bare.ok)
            handover = RunProcess(
                BareArgv(printer.SlavePath(), dir.File("IMG.BIN"), low, high, Handover::Thread),
                dir.Path(), printer, banks, blocks, timeout);
        const auto results = printer.Results();
        const bool clean =
            results.size() == 3 && results[0].clean && results[1].clean && results[2].clean;
        if (!tool.ok || !bare.ok || !handover.ok || !clean) {
            Fail(state, !tool.ok       ? tool.failure
                        : !bare.ok     ? bare.failure
                        : !handover.ok ? handover.failure
                                       : "the printer saw no three clean upgrades");
            return;
        }
        state.SetIterationTime(tool.Wall());
    }
    const char* title =
        "Line as a process: kelvane --console from exec to exit, and the bare loop as a process "
        "(kelvane_bench --bare-upgrade), against the simulated printer; 50 ms programming a bank\n"
        "limit: the first wait + every byte x 10 / baud + programming + 1 ms ready pause + the 1 s "
        "completion pause; times from the printer's side.\n"
        "start: spawn to the first wake-up frame less 2 s; switch: wake-up answer to ready answer "
        "less their line time and the pause; end: last 0x05 to exit less 1 s;\n"
        "CPU: the process's CPU clock from the ready answer to the last 0x05, % of that wall\n"
        "who         baud     wall s   limit s   wall/limit  start ms  switch ms   end ms  transfer s  "
        "tr. CPU ms  tr. CPU %  total CPU ms";
    for (const auto& [who, run] : {std::pair{"tool", &tool}, std::pair{"bare", &bare},
                                   std::pair{"hand-over", &handover}}) {
        const FixedCosts f = FixedOf(*run, baud, waits);
        char row[256];
        std::snprintf(row, sizeof row,
                      "%-9s %6d  %9.3f  %8.3f  %10.5f  %8.2f  %9.2f  %7.2f  %10.3f  %10.2f  %9.3f  "
                      "%12.1f",
                      who, baud, run->Wall(), wallLimit, run->Wall() / wallLimit, f.start,
                      f.switchMs, f.end, run->TransferSeconds(), run->TransferCpu() * 1e3,
                      run->TransferCpu() / run->TransferSeconds() * 100, run->cpuTotal * 1e3);
        AddSummary(title, row);
    }
    const FixedCosts t = FixedOf(tool, baud, waits), b = FixedOf(bare, baud, waits);
    auto& c = state.counters;
    c["wall_s"] = tool.Wall();
    c["wall_over_limit"] = tool.Wall() / wallLimit;
    c["start_ms"] = t.start;
    c["switch_ms"] = t.switchMs;
    c["end_ms"] = t.end;
    c["transfer_cpu_pct"] = tool.TransferCpu() / tool.TransferSeconds() * 100;
    c["bare_wall_over_limit"] = bare.Wall() / wallLimit;
    c["handover_transfer_cpu_pct"] = handover.TransferCpu() / handover.TransferSeconds() * 100;
    if (!goals) return;
    const std::string at = std::to_string(high - low + 1) + " pages at " + std::to_string(baud);
    AddGoal("whole upgrade, " + at + ": wall / line limit", tool.Wall() / wallLimit, WALL_GOAL,
            false, bare.Wall() / wallLimit, "%.4f");
    AddGoal("CPU during the transfer at " + std::to_string(baud) + ", % of wall",
            tool.TransferCpu() / tool.TransferSeconds() * 100, TRANSFER_CPU_GOAL, true,
            bare.TransferCpu() / bare.TransferSeconds() * 100, "%.3f");
    // The same for the bare loop that hands each block over as the tool does:
    // the floor of two thread switches a block on this machine.
    AddGoal("  the same, bare hand-over loop (two switches a block)",
            handover.TransferCpu() / handover.TransferSeconds() * 100, TRANSFER_CPU_GOAL, true,
            bare.TransferCpu() / bare.TransferSeconds() * 100, "%.3f");
    AddGoal("fixed: start to the first wake-up frame, minus 2 s, ms", t.start, FIXED_GOAL_MS, false,
            b.start, "%.2f");
    AddGoal("fixed: the last answer to exit, minus the 1 s pause, ms", t.end, FIXED_GOAL_MS, false,
            b.end, "%.2f");
}

void RegisterLineProcess(const std::string& name, int baud, int high, std::chrono::seconds timeout,
                         bool goals) {
    benchmark::RegisterBenchmark(name.c_str(), LineProcess, baud, 0, high, timeout, goals)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
}

}  // namespace

void RegisterLineGoals(const Settings& settings) {
    RegisterLineProcess("Line/Process/921600", 921600, 31, settings.Bound(RUN_TIMEOUT), true);
}

void RegisterLine(const Settings& settings) {
    if (settings.smoke) {
        // One bank at the faster speed with short waits: that it runs.
        benchmark::RegisterBenchmark("Smoke/Line/Tool/921600", LineUpgrade, true, 921600, 0, 3,
                                     Waits{20ms, 0ms}, settings.Bound(RUN_TIMEOUT))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
        RegisterLineProcess("Smoke/Line/Process/921600", 921600, 3, settings.Bound(RUN_TIMEOUT),
                            true);
        return;
    }
    for (const int baud : {115200, 921600}) {
        for (const bool tool : {true, false}) {
            const std::string name =
                std::string("Line/") + (tool ? "Tool" : "Bare") + "/" + std::to_string(baud);
            benchmark::RegisterBenchmark(name.c_str(), LineUpgrade, tool, baud, 0, 31, Waits{},
                                         RUN_TIMEOUT)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    RegisterLineProcess("Line/Process/115200", 115200, 31, RUN_TIMEOUT, false);
    RegisterLineGoals(settings);
}

}  // namespace kelvane::bench
