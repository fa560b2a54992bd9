// kelvane_bench: how close the upgrade comes to the line's limit, what the
// tool costs beside a bare loop, its CPU while it waits and its start-up.
//
// Own flags (the rest are Google Benchmark's):
//   --smoke                 one short upgrade against zk7a-sim and a bare loop
//   --all                   the long groups too (Line: minutes, Idle: ~25 s)
//   --idle-seconds=N        Idle window (default 10)
//   --cost-iterations=N     upgrades in the Cost group (default 10)
//   --cost-wake-ms=N        wake-up interval in the Cost group (default 20)
//   --startup-iterations=N  spawns per Startup benchmark (default 20)
// Line and Idle also run when --benchmark_filter names them.

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "support.h"

int main(int argc, char** argv) {
    using namespace kelvane::bench;
    // The window thread of the tool runs in-process: it needs an event loop.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    ::signal(SIGPIPE, SIG_IGN);

    Settings settings;
    bool all = false;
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
        } else if (value("--idle-seconds", settings.idleSeconds) ||
                   value("--cost-iterations", settings.costIterations) ||
                   value("--cost-wake-ms", settings.costWakeMs) ||
                   value("--startup-iterations", settings.startupIterations)) {
        } else {
            if (a.rfind("--benchmark_filter=", 0) == 0) filter = a.substr(std::strlen("--benchmark_filter="));
            rest.push_back(argv[i]);
        }
    }
    int restArgc = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&restArgc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restArgc, rest.data())) return 2;

    if (settings.smoke) {
        RegisterCost(settings);
    } else {
        if (all || filter.find("Line") != std::string::npos) RegisterLine(settings);
        RegisterCost(settings);
        if (all || filter.find("Idle") != std::string::npos) RegisterIdle(settings);
        RegisterStartup(settings);
    }
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    return ran > 0 ? 0 : 1;
}
