// Line utilisation: a whole upgrade of pages 0 to 31 (eight banks, 512 KiB)
// against the simulated printer emulating a line of a given speed, beside
// the least time that line allows.
//
// The simulated printer (--baud) reads no faster than the line delivers and
// its answers take their line time too; the emulated speed holds for every
// byte, the wake-up and range frames included (a pseudo-terminal has no
// speed of its own).

#include <benchmark/benchmark.h>

#include <cstdio>

#include "benchmarks.h"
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
        std::string error;
        if (!printer.Start(&error)) {
            Fail(state, "simulated printer: " + error);
            return;
        }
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

}  // namespace

void RegisterLine(const Settings& settings) {
    if (settings.smoke) {
        // One bank at the faster speed with short waits: that it runs.
        benchmark::RegisterBenchmark("Smoke/Line/Tool/921600", LineUpgrade, true, 921600, 0, 3,
                                     Waits{20ms, 0ms}, settings.Bound(RUN_TIMEOUT))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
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
}

}  // namespace kelvane::bench
