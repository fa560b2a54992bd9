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

#include "benchmarks.h"
#include "runs.h"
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

}  // namespace

void RegisterCost(const Settings& settings) {
    if (settings.smoke) {
        benchmark::RegisterBenchmark("Smoke/Cost/pages:0-3", Cost, 0, 3, settings.costWakeMs,
                                     settings.Bound(RUN_TIMEOUT))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        return;
    }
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
