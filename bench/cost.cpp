// The tool's own cost: whole upgrades over an unpaced pseudo-terminal with
// the printer answering at once, beside a bare loop doing the same I/O in the
// same run. The printer is zk7a-sim in a process of its own, so this
// process's CPU time is the tool's alone.

#include <benchmark/benchmark.h>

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
    double totalCpu = 0;
    long switches = 0;
    int runs = 0;

    void Add(const Run& run) {
        AddBlockTimes(run.marks, times);
        transferSeconds += run.TransferSeconds();
        transferCpu += run.TransferCpu();
        totalCpu += run.cpuFinished - run.cpuStarted;
        switches += run.switchesProgrammed - run.switchesConnected;
        ++runs;
    }
    double Median() const { return Quantile(times.blockUs, 0.5); }
    double P99() const { return Quantile(times.blockUs, 0.99); }
    double Turnaround() const { return Quantile(times.turnaroundUs, 0.5); }
    double CpuMsPerMiB(double mib) const { return transferCpu * 1e3 / (mib * runs); }
    double MsPerMiB(double mib) const { return transferSeconds * 1e3 / (mib * runs); }
};

void Cost(benchmark::State& state, int low, int high, int wakeMs) {
    ScratchDir dir;
    dir.WriteJob(low, high);
    const std::string image = dir.File("IMG.BIN");
    const double mib = (high - low + 1) * PAGE_BYTES / 1048576.0;
    // Short defined waits: they cost no CPU and are not what is measured here.
    const Waits waits{std::chrono::milliseconds(wakeMs), 0ms};
    SimProcess sim({"--ready-delay", "0", "--program-ms", "0"});
    BareLine line(low, high);
    if (!sim.Ok() || !line.Ok()) {
        state.SkipWithError("no simulated printer or pseudo-terminal");
        return;
    }

    Tally tool, bare, bareSim;
    double farEndCpu = 0;
    for (auto _ : state) {
        const Run t = RunTool(sim.Device(), dir.Path(), waits, 60s);
        const Run b = line.Transfer(image, 60s);
        farEndCpu += line.FarEndCpu();
        const Run s = RunBare(sim.Device(), image, low, high, waits, 60s);
        for (const Run* r : {&t, &b, &s}) {
            if (!r->ok) {
                const char* who = r == &t ? "tool: " : r == &b ? "bare loop: " : "bare loop vs sim: ";
                state.SkipWithError((who + r->failure + " (upgrade " + std::to_string(tool.runs + 1) + ")").c_str());
                return;
            }
        }
        tool.Add(t);
        bare.Add(b);
        bareSim.Add(s);
        state.SetIterationTime(t.TransferSeconds());
    }
    auto& c = state.counters;
    c["tool_block_med_us"] = tool.Median();
    c["tool_block_p99_us"] = tool.P99();
    c["bare_block_med_us"] = bare.Median();
    c["bare_block_p99_us"] = bare.P99();
    c["ratio_block_med"] = tool.Median() / bare.Median();
    c["ratio_block_p99"] = tool.P99() / bare.P99();
    c["tool_cpu_ms_MiB"] = tool.CpuMsPerMiB(mib);
    c["bare_cpu_ms_MiB"] = bare.CpuMsPerMiB(mib);
    c["ratio_cpu"] = tool.CpuMsPerMiB(mib) / bare.CpuMsPerMiB(mib);
    c["tool_ms_MiB"] = tool.MsPerMiB(mib);
    c["bare_ms_MiB"] = bare.MsPerMiB(mib);
    c["tool_turn_med_us"] = tool.Turnaround();
    c["bare_turn_med_us"] = bare.Turnaround();
    c["tool_switches_block"] =
        static_cast<double>(tool.switches) / static_cast<double>(std::max<std::size_t>(1, tool.times.blockUs.size()));

    const char* table =
        "Tool's own cost, unpaced pseudo-terminal, printer answering at once (per block: "
        "read, sum, write, handed over)\n"
        "who                  block med us  block p99 us  bank turn us  CPU ms/MiB  wall ms/MiB";
    char row[256];
    auto add = [&](const char* who, const Tally& t) {
        std::snprintf(row, sizeof row, "%-20s %12.1f  %12.1f  %12.1f  %10.2f  %11.2f", who,
                      t.Median(), t.P99(), t.Turnaround(), t.CpuMsPerMiB(mib), t.MsPerMiB(mib));
        AddSummary(table, row);
    };
    add("tool vs zk7a-sim", tool);
    add("bare vs far end", bare);
    add("bare vs zk7a-sim", bareSim);
    std::snprintf(row, sizeof row, "%-20s %12.2f  %12.2f  %12.2f  %10.2f  %11.2f", "ratio tool/bare",
                  tool.Median() / bare.Median(), tool.P99() / bare.P99(),
                  tool.Turnaround() / bare.Turnaround(), tool.CpuMsPerMiB(mib) / bare.CpuMsPerMiB(mib),
                  tool.MsPerMiB(mib) / bare.MsPerMiB(mib));
    AddSummary(table, row);
    std::snprintf(row, sizeof row, "(%d upgrades of %.2f MiB each; tool: %.1f context switches per block; "
                  "bare far end thread: %.2f CPU ms/MiB, not counted)",
                  tool.runs, mib, c["tool_switches_block"].value, farEndCpu * 1e3 / (mib * bare.runs));
    AddSummary(table, row);
}

}  // namespace

void RegisterCost(const Settings& settings) {
    if (settings.smoke) {
        benchmark::RegisterBenchmark("Smoke/Cost/pages:0-3", Cost, 0, 3, settings.costWakeMs)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        return;
    }
    benchmark::RegisterBenchmark("Cost/ToolVsBare/pages:0-31", Cost, 0, 31, settings.costWakeMs)
        ->Iterations(settings.costIterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace kelvane::bench
