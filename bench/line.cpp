// Line utilisation: a whole upgrade of pages 0 to 31 (eight banks, 512 KiB)
// against the simulated printer reading at a line's pace, beside the time
// that line and the tool's defined waits allow at the least.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "benchmarks.h"
#include "runs.h"
#include "sim/simulatedprinter.h"
#include "upgrade/upgradestate.h"

namespace kelvane::bench {

namespace {

constexpr int LOW_PAGE = 0;
constexpr int HIGH_PAGE = 31;
constexpr auto PROGRAM_TIME = 50ms;
constexpr auto READY_DELAY = 1ms;
constexpr int WAKE_BAUD = 9600;

struct Limit {
    double transfer = 0;  // ready answer read to the last bank's 0x05
    double total = 0;     // Upgrade command to the port closed
};

// Every byte on the line at its speed, one after the other, plus what the
// printer and the tool are defined to wait. Nothing overlaps in this sum:
// the answers travel the other way but the sender waits for each of them.
Limit LineLimit(int baud, const Waits& waits) {
    const int banks = (HIGH_PAGE / 4) - (LOW_PAGE / 4) + 1;
    const double blockBytes = static_cast<double>(HIGH_PAGE - LOW_PAGE + 1) * PAGE_BYTES;
    const double checksumBytes = 2.0 * banks;
    const double answerBytes = 2.0 * banks;  // 0x03 and 0x05 per bank
    Limit limit;
    limit.transfer = LineSeconds(blockBytes + checksumBytes + answerBytes, baud) +
                     banks * Seconds(PROGRAM_TIME);
    const double slowBytes = 3 + 1 + 3;  // wake-up frame, its answer, range frame
    limit.total = Seconds(waits.wakeInterval) + LineSeconds(slowBytes, WAKE_BAUD) +
                  Seconds(READY_DELAY) + LineSeconds(1, baud) + limit.transfer +
                  Seconds(waits.completionPause);
    return limit;
}

void LineUpgrade(benchmark::State& state, bool tool, int baud) {
    ScratchDir dir;
    dir.WriteJob(LOW_PAGE, HIGH_PAGE);
    const Waits waits;  // the product's
    const Limit limit = LineLimit(baud, waits);
    sim::Options options;
    options.baud = baud;
    options.readyDelay = READY_DELAY;
    options.programTime = PROGRAM_TIME;
    options.capture = false;

    double total = 0, transfer = 0;
    for (auto _ : state) {
        sim::SimulatedPrinter printer(options);
        std::string error;
        if (!printer.Start(&error)) {
            state.SkipWithError(("simulated printer: " + error).c_str());
            return;
        }
        const Run run = tool ? RunTool(printer.SlavePath(), dir.Path(), waits, 300s)
                             : RunBare(printer.SlavePath(), dir.File("IMG.BIN"), LOW_PAGE,
                                       HIGH_PAGE, waits, 300s);
        printer.WaitForUpgrades(1, 5s);
        const auto results = printer.Results();
        if (!run.ok || results.empty() || !results.front().clean) {
            const std::string why = !run.ok ? run.failure
                                    : results.empty() ? "the printer saw no upgrade end"
                                                      : "the printer: " + results.front().endReason;
            state.SkipWithError(why.c_str());
            return;
        }
        total = run.TotalSeconds();
        transfer = run.TransferSeconds();
        state.SetIterationTime(total);
    }
    state.counters["measured_s"] = total;
    state.counters["limit_s"] = limit.total;
    state.counters["ratio"] = total / limit.total;
    state.counters["transfer_s"] = transfer;
    state.counters["transfer_limit_s"] = limit.transfer;
    state.counters["transfer_ratio"] = transfer / limit.transfer;

    char row[256];
    std::snprintf(row, sizeof row, "%-6s %7d  %10.3f  %9.3f  %7.4f  %12.3f  %12.3f  %8.4f",
                  tool ? "tool" : "bare", baud, total, limit.total, total / limit.total, transfer,
                  limit.transfer, transfer / limit.transfer);
    AddSummary(
        "Line utilisation, pages 0-31 (512 KiB), 50 ms programming per bank, product waits\n"
        "who       baud  measured s    limit s    ratio    transfer s  tr. limit s  tr. ratio",
        row);
}

}  // namespace

void RegisterLine(const Settings&) {
    for (const int baud : {115200, 921600}) {
        for (const bool tool : {true, false}) {
            const std::string name =
                std::string("Line/") + (tool ? "Tool" : "Bare") + "/" + std::to_string(baud);
            benchmark::RegisterBenchmark(name.c_str(), LineUpgrade, tool, baud)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
}

}  // namespace kelvane::bench
