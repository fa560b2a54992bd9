// The tool's own cost: whole upgrades over an unpaced pseudo-terminal with
// the printer answering at once, beside bare loops doing the same I/O in the
// same run. The printer is zk7a-sim in a process of its own, so this
// process's CPU time is the tool's alone.
//
// The bare loops:
//   bare           one thread reads, sums and writes each block itself: the
//                  least the I/O costs, and what the target is measured on;
//   bare handover  the same, with the tool's hand-over and nothing else: the
//                  block goes to a writer thread through a mutex-guarded
//                  queue and an eventfd, and the writer releases the sender
//                  through a condition variable once the kernel has it. Two
//                  thread switches a block, as the tool's design has;
//   bare, far end  the one-thread loop against a far end in this process
//                  instead of zk7a-sim: a check that the far end does not
//                  change the figures.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <tuple>

#include "benchmarks.h"
#include "processruns.h"
#include "runs.h"
#include "sim/simulatedprinter.h"
#include "upgrade/upgradestate.h"

namespace kelvane::bench {

namespace {

struct Tally {
    BlockTimes times;
    double transferSeconds = 0;
    double transferCpu = 0;
    long switches = 0;
    int runs = 0;

    void Add(const Run& run) {
        AddBlockTimes(run.marks, times);
        transferSeconds += run.TransferSeconds();
        transferCpu += run.TransferCpu();
        switches += run.TransferSwitches();
        ++runs;
    }
    double Median() const { return Quantile(times.blockUs, 0.5); }
    double P99() const { return Quantile(times.blockUs, 0.99); }
    // NaN when no bank followed another (a one-bank job).
    double Turnaround() const {
        return times.turnaroundUs.empty() ? std::nan("") : Quantile(times.turnaroundUs, 0.5);
    }
    double CpuMsPerMiB(double mib) const { return transferCpu * 1e3 / (mib * runs); }
    double MsPerMiB(double mib) const { return transferSeconds * 1e3 / (mib * runs); }
    double SwitchesPerBlock() const {
        return static_cast<double>(switches) /
               static_cast<double>(std::max<std::size_t>(1, times.blockUs.size()));
    }
};

std::string Figure(double value, const char* format) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// An unpaced upgrade of 512 KiB takes well under a second.
constexpr auto RUN_TIMEOUT = 60s;

void Cost(benchmark::State& state, int low, int high, int wakeMs, std::chrono::seconds timeout) {
    ScratchDir dir;
    dir.WriteJob(low, high);
    const std::string image = dir.File("IMG.BIN");
    const double mib = (high - low + 1) * PAGE_BYTES / 1048576.0;
    // Short defined waits: they cost no CPU and are not what is measured here.
    const Waits waits{std::chrono::milliseconds(wakeMs), 0ms};
    SimProcess sim({"--ready-delay", "0", "--program-ms", "0"});
    BareLine line(low, high);
    if (!sim.Ok() || !line.Ok()) {
        Fail(state, "no simulated printer or pseudo-terminal");
        return;
    }

    // One of each per iteration, interleaved, so that a change in the
    // machine's load falls on all of them alike.
    Tally tool, bare, handover, farEnd;
    for (auto _ : state) {
        const Run t = RunTool(sim.Device(), dir.Path(), waits, timeout);
        const Run b = RunBare(sim.Device(), image, low, high, waits, timeout);
        const Run h = RunBare(sim.Device(), image, low, high, waits, timeout, Handover::Thread);
        const Run f = line.Transfer(image, timeout);
        const std::pair<const char*, const Run*> runs[] = {
            {"tool", &t}, {"bare loop", &b}, {"bare hand-over loop", &h}, {"bare loop, far end", &f}};
        for (const auto& [who, r] : runs) {
            if (!r->ok) {
                Fail(state, std::string(who) + ": " + r->failure + " (upgrade " +
                                std::to_string(tool.runs + 1) + ")");
                return;
            }
        }
        tool.Add(t);
        bare.Add(b);
        handover.Add(h);
        farEnd.Add(f);
        state.SetIterationTime(t.TransferSeconds());
    }
    auto& c = state.counters;
    c["tool_block_med_us"] = tool.Median();
    c["tool_block_p99_us"] = tool.P99();
    c["bare_block_med_us"] = bare.Median();
    c["bare_block_p99_us"] = bare.P99();
    c["handover_block_med_us"] = handover.Median();
    c["ratio_block_med"] = tool.Median() / bare.Median();
    c["ratio_block_p99"] = tool.P99() / bare.P99();
    c["tool_cpu_ms_MiB"] = tool.CpuMsPerMiB(mib);
    c["bare_cpu_ms_MiB"] = bare.CpuMsPerMiB(mib);
    c["handover_cpu_ms_MiB"] = handover.CpuMsPerMiB(mib);
    c["ratio_cpu"] = tool.CpuMsPerMiB(mib) / bare.CpuMsPerMiB(mib);
    c["tool_switches_block"] = tool.SwitchesPerBlock();

    const char* table =
        "Tool's own cost, unpaced pseudo-terminal, printer answering at once (per block: read, "
        "sum, hand-over, write)\n"
        "who                        block med us  block p99 us  bank turn us  CPU ms/MiB  "
        "wall ms/MiB  switches/block";
    char row[256];
    auto add = [&](const char* who, const Tally& t) {
        std::snprintf(row, sizeof row, "%-26s %12.1f  %12.1f  %12s  %10.2f  %11.2f  %14.2f", who,
                      t.Median(), t.P99(), Figure(t.Turnaround(), "%.1f").c_str(),
                      t.CpuMsPerMiB(mib), t.MsPerMiB(mib), t.SwitchesPerBlock());
        AddSummary(table, row);
    };
    auto ratio = [&](const char* what, const Tally& a, const Tally& b) {
        std::snprintf(row, sizeof row, "%-26s %12.2f  %12.2f  %12s  %10.2f  %11.2f", what,
                      a.Median() / b.Median(), a.P99() / b.P99(),
                      Figure(a.Turnaround() / b.Turnaround(), "%.2f").c_str(),
                      a.CpuMsPerMiB(mib) / b.CpuMsPerMiB(mib), a.MsPerMiB(mib) / b.MsPerMiB(mib));
        AddSummary(table, row);
    };
    add("tool vs zk7a-sim", tool);
    add("bare vs zk7a-sim", bare);
    add("bare hand-over vs zk7a-sim", handover);
    add("bare vs far end in-process", farEnd);
    ratio("ratio tool / bare", tool, bare);
    ratio("ratio hand-over / bare", handover, bare);
    ratio("ratio tool / hand-over", tool, handover);
    std::snprintf(row, sizeof row,
                  "(%d upgrades of %.2f MiB each; target: tool / bare at most 2, median and CPU: %s)",
                  tool.runs, mib,
                  tool.Median() / bare.Median() <= 2 && c["ratio_cpu"].value <= 2 ? "met" : "missed");
    AddSummary(table, row);
}

// The tool's upgrades alone, for a profiler: nothing else runs in this
// process (perf record -p, valgrind --tool=callgrind).
void ToolOnly(benchmark::State& state, int low, int high, int wakeMs) {
    ScratchDir dir;
    dir.WriteJob(low, high);
    const double mib = (high - low + 1) * PAGE_BYTES / 1048576.0;
    const Waits waits{std::chrono::milliseconds(wakeMs), 0ms};
    SimProcess sim({"--ready-delay", "0", "--program-ms", "0"});
    if (!sim.Ok()) {
        Fail(state, "no simulated printer");
        return;
    }
    Tally tool;
    for (auto _ : state) {
        const Run t = RunTool(sim.Device(), dir.Path(), waits, 600s);
        if (!t.ok) {
            Fail(state, "tool: " + t.failure);
            return;
        }
        tool.Add(t);
        state.SetIterationTime(t.TransferSeconds());
    }
    state.counters["tool_block_med_us"] = tool.Median();
    state.counters["tool_cpu_ms_MiB"] = tool.CpuMsPerMiB(mib);
    state.counters["tool_switches_block"] = tool.SwitchesPerBlock();
}

// The goals of a block, for the tool as a process.
constexpr double SWITCHES_GOAL = 2;
constexpr double SYSCALLS_GOAL = 6;

// One process's figures a block over an unpaced line.
struct ProcessTally {
    double seconds = 0, cpu = 0;
    long switches = 0;
    int blocks = 0, runs = 0;
    std::vector<double> blockUs;
    void Add(const ProcessRun& r) {
        blockUs.insert(blockUs.end(), r.blockUs.begin(), r.blockUs.end());
        seconds += r.TransferSeconds();
        cpu += r.TransferCpu();
        switches += r.switchesLastBlock - r.switchesReady;
        blocks += r.blocks;
        ++runs;
    }
    double BlockUs() const { return seconds * 1e6 / blocks; }
    double Median() const { return Quantile(blockUs, 0.5); }
    double P99() const { return Quantile(blockUs, 0.99); }
    double CpuUs() const { return cpu * 1e6 / blocks; }
    double Switches() const { return static_cast<double>(switches) / blocks; }
};

// The same upgrade under strace -f: its system calls a block.
SyscallCount Traced(const std::vector<std::string>& argv, const ScratchDir& dir,
                    sim::SimulatedPrinter& printer, int banks, int blocks,
                    std::chrono::seconds timeout, const std::string& name) {
    SyscallCount count;
    const std::string strace = StraceExe();
    if (strace.empty()) {
        count.failure = "strace is not installed";
        return count;
    }
    const std::string file = dir.File(name + ".strace");
    std::vector<std::string> traced{strace, "-f", "-qq", "-s", "0", "-o", file};
    traced.insert(traced.end(), argv.begin(), argv.end());
    const ProcessRun run = RunProcess(traced, dir.Path(), printer, banks, blocks, timeout);
    if (!run.ok) {
        count.failure = run.failure;
        return count;
    }
    return CountSyscalls(file);
}

// The tool as a process (kelvane --console) and the bare loops as processes,
// over an unpaced line with the printer answering at once: time, CPU and
// thread switches a block from runs without strace, then one traced run of
// each for the system calls.
void CostProcess(benchmark::State& state, int low, int high, std::chrono::seconds timeout) {
    if (KelvaneExe().empty()) {
        Fail(state, "kelvane was not built (KELVANE_BUILD_APP is off)");
        return;
    }
    ScratchDir dir;
    dir.WriteJob(low, high);
    const int banks = high / PAGES_PER_BANK - low / PAGES_PER_BANK + 1;
    const int blocks = (high - low + 1) * BLOCKS_PER_PAGE;
    sim::Options options;
    options.readyDelay = 0ms;
    options.programTime = 0ms;
    options.capture = false;
    sim::SimulatedPrinter printer(options);
    if (!StartPrinter(state, printer)) return;
    const auto tool = [&] { return ToolArgv(printer.SlavePath(), dir.Path()); };
    const auto bare = [&](Handover h) {
        return BareArgv(printer.SlavePath(), dir.File("IMG.BIN"), low, high, h);
    };
    ProcessTally toolTally, bareTally, handoverTally;
    for (auto _ : state) {
        // Interleaved, so that a change in the machine's load falls on all alike.
        const ProcessRun t = RunProcess(tool(), dir.Path(), printer, banks, blocks, timeout);
        const ProcessRun b = t.ok ? RunProcess(bare(Handover::None), dir.Path(), printer, banks,
                                               blocks, timeout)
                                  : ProcessRun{};
        const ProcessRun h = b.ok ? RunProcess(bare(Handover::Thread), dir.Path(), printer, banks,
                                               blocks, timeout)
                                  : ProcessRun{};
        if (!t.ok || !b.ok || !h.ok) {
            Fail(state, !t.ok ? t.failure : !b.ok ? b.failure : h.failure);
            return;
        }
        toolTally.Add(t);
        bareTally.Add(b);
        handoverTally.Add(h);
        state.SetIterationTime(t.TransferSeconds());
    }
    const SyscallCount toolCalls = Traced(tool(), dir, printer, banks, blocks, timeout, "tool");
    const SyscallCount bareCalls =
        Traced(bare(Handover::None), dir, printer, banks, blocks, timeout, "bare");
    const SyscallCount handoverCalls =
        Traced(bare(Handover::Thread), dir, printer, banks, blocks, timeout, "handover");
    const double nan = std::nan("");
    auto& c = state.counters;
    c["tool_block_med_us"] = toolTally.Median();
    c["bare_block_med_us"] = bareTally.Median();
    c["tool_block_us"] = toolTally.BlockUs();
    c["tool_cpu_us_block"] = toolTally.CpuUs();
    c["tool_switches_block"] = toolTally.Switches();
    c["bare_switches_block"] = bareTally.Switches();
    if (toolCalls.ok) c["tool_syscalls_block"] = toolCalls.perBlock;
    if (bareCalls.ok) c["bare_syscalls_block"] = bareCalls.perBlock;

    const std::string title =
        "Cost as a process: kelvane --console and the bare loops as processes (bare: one thread; "
        "bare hand-over: each block through a writer thread, as the tool's design has),\n"
        "unpaced line, the printer in this process answering at once (" +
        std::to_string(toolTally.runs) +
        " upgrades each);\n"
        "block med, p99: from one block read whole by the printer to the next, within a bank; "
        "wall, CPU: from its ready answer to its last 0x05,\n"
        "switches: to its last block, a block; all without strace. System calls: one run under "
        "strace -f, from the first 1024-byte write to the last, all threads\n"
        "who             block med us  block p99 us  wall us/block  CPU us/block  switches/block  "
        "syscalls/block";
    const std::tuple<const char*, const ProcessTally*, const SyscallCount*> whos[] = {
        {"tool", &toolTally, &toolCalls},
        {"bare", &bareTally, &bareCalls},
        {"bare hand-over", &handoverTally, &handoverCalls}};
    for (const auto& [who, t, calls] : whos) {
        char row[256];
        std::snprintf(row, sizeof row, "%-14s %13.1f  %12.1f  %13.1f  %12.1f  %14.2f  %14s", who,
                      t->Median(), t->P99(), t->BlockUs(), t->CpuUs(), t->Switches(),
                      calls->ok ? Figure(calls->perBlock, "%.2f").c_str() : "-");
        AddSummary(title, row);
    }
    for (const auto& [who, t, calls] : whos) {
        if (!calls->ok) {
            AddSummary(title, std::string(who) + ": no system call count: " + calls->failure);
            continue;
        }
        for (const auto& [perBlock, text] : calls->threads) {
            char row[640];
            std::snprintf(row, sizeof row, "  %s %s (%.2f a block in all)", who, text.c_str(),
                          perBlock);
            AddSummary(title, row);
        }
    }
    AddGoal("a block: thread switches of the tool", toolTally.Switches(), SWITCHES_GOAL, false,
            bareTally.Switches(), "%.2f");
    AddGoal("a block: system calls of the tool (all threads)",
            toolCalls.ok ? toolCalls.perBlock : nan, SYSCALLS_GOAL, false,
            bareCalls.ok ? bareCalls.perBlock : nan, "%.2f");
}

constexpr int PROCESS_ITERATIONS = 3;

void RegisterCostProcess(const Settings& settings) {
    benchmark::RegisterBenchmark(settings.smoke ? "Smoke/Cost/Process/pages:0-3"
                                                : "Cost/Process/pages:0-31",
                                 CostProcess, 0, settings.smoke ? 3 : 31,
                                 settings.Bound(RUN_TIMEOUT))
        ->Iterations(settings.smoke ? 1 : PROCESS_ITERATIONS)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterCostGoals(const Settings& settings) { RegisterCostProcess(settings); }

void RegisterCost(const Settings& settings) {
    if (settings.smoke) {
        benchmark::RegisterBenchmark("Smoke/Cost/pages:0-3", Cost, 0, 3, settings.costWakeMs,
                                     settings.Bound(RUN_TIMEOUT))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        RegisterCostProcess(settings);
        return;
    }
    RegisterCostProcess(settings);
    benchmark::RegisterBenchmark("Cost/ToolVsBare/pages:0-31", Cost, 0, 31, settings.costWakeMs,
                                 RUN_TIMEOUT)
        ->Iterations(settings.costIterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void RegisterProfile(const Settings& settings) {
    benchmark::RegisterBenchmark("Profile/ToolOnly/pages:0-31", ToolOnly, 0, 31, settings.costWakeMs)
        ->Iterations(settings.costIterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace kelvane::bench
