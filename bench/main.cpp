// kelvane_bench: how close the upgrade comes to the line's limit, what the
// tool costs beside a bare loop, its CPU while it waits, its start-up, and
// several printers at once beside one.
//
// Own flags (the rest are Google Benchmark's):
//   --smoke                 every group once, small and short (about 30 s):
//                           that the benchmarks run, not what they measure
//   --all                   the long groups too (Line: about 4 minutes, Idle:
//                           about 25 s, Station: about 6 minutes)
//   --goals                 only what the Goals table needs (a few minutes)
//   --idle-seconds=N        Idle window (default 10)
//   --cost-iterations=N     upgrades in the Cost and Profile groups (default 10)
//   --cost-wake-ms=N        wake-up interval in the Cost group (default 20)
//   --startup-iterations=N  spawns per Startup benchmark (default 20)
//   --station-rounds=N      Station: one printer then eight, N times (default 2)
//   --time-limit=S          ends the program after S seconds, with a message and
//                           the processes it started killed (default: 100 with
//                           --smoke, below ctest's 120; else none). Every wait has
//                           its own bound besides: a run fails with what it waited
//                           for (with --smoke, after 10 s)
// Line, Idle, Station and Profile (the tool's upgrades alone, for a profiler)
// also run when --benchmark_filter names them. The figures and how they were
// taken: bench/PERFORMANCE.md. Every run ends with the Goals table of what
// it measured. Exits non-zero when a benchmark could not measure.
// (--bare-upgrade DEVICE IMAGE LOW HIGH: the bare loop as a process of its
// own, which the Line and Cost groups start.)

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "processruns.h"
#include "support.h"

int main(int argc, char** argv) {
    using namespace kelvane::bench;
    // Before anything of Qt's: the bare loop's process does nothing else.
    if (argc >= 2 && std::strcmp(argv[1], "--bare-upgrade") == 0)
        return BareUpgradeMain(std::vector<std::string>(argv + 2, argv + argc));
    // The window thread of the tool runs in-process: it needs an event loop.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    ::signal(SIGPIPE, SIG_IGN);

    Settings settings;
    bool all = false;
    bool goals = false;
    double timeLimit = -1;
    std::string filter;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name, auto& out) {
            const std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) != 0) return false;
            out = static_cast<std::remove_reference_t<decltype(out)>>(std::atof(a.c_str() + prefix.size()));
            return true;
        };
        if (a == "--smoke") {
            settings.smoke = true;
        } else if (a == "--all") {
            all = true;
        } else if (a == "--goals") {
            goals = true;
        } else if (value("--idle-seconds", settings.idleSeconds) ||
                   value("--cost-iterations", settings.costIterations) ||
                   value("--cost-wake-ms", settings.costWakeMs) ||
                   value("--startup-iterations", settings.startupIterations) ||
                   value("--station-rounds", settings.stationRounds) ||
                   value("--time-limit", timeLimit)) {
        } else {
            if (a.rfind("--benchmark_filter=", 0) == 0) filter = a.substr(std::strlen("--benchmark_filter="));
            rest.push_back(argv[i]);
        }
    }
    int restArgc = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&restArgc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restArgc, rest.data())) return 2;

    if (timeLimit < 0) timeLimit = settings.smoke ? SMOKE_TIME_LIMIT.count() : 0;
    const TimeLimit limit(std::chrono::seconds(static_cast<long long>(timeLimit)));

    auto named = [&](const char* group) { return filter.find(group) != std::string::npos; };
    if (settings.smoke) {
        RegisterLine(settings);
        RegisterCost(settings);
        RegisterIdle(settings);
        RegisterStartup(settings);
        RegisterStation(settings);
        RegisterPortWatch(settings);
    } else if (goals && !all) {
        RegisterLineGoals(settings);
        RegisterCostGoals(settings);
        RegisterIdleGoals(settings);
        RegisterStartup(settings);
        RegisterStationGoals(settings);
    } else {
        if (all || named("Line")) RegisterLine(settings);
        RegisterCost(settings);
        if (all || named("Idle")) RegisterIdle(settings);
        RegisterStartup(settings);
        if (all || named("Station")) RegisterStation(settings);
        if (all || named("PortWatch")) RegisterPortWatch(settings);
        if (named("Profile")) RegisterProfile(settings);
    }
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    PrintGoals();
    benchmark::Shutdown();
    return ran > 0 && !AnyFailed() ? 0 : 1;
}
