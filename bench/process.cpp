// The tool as a process: its CPU time while it waits, and its start-up.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdio>
#include <thread>

#include "benchmarks.h"
#include "support.h"

namespace kelvane::bench {

namespace {

const char* const PORT_OPENED = "log: COMini 9600opened";
const char* const PROGRAMMING = "status: 编程中...";

// waitAck false: a printer that never answers (wake-up frames only).
// waitAck true: the first bank sent, its programming taking a minute.
bool HaveKelvane(benchmark::State& state) {
    if (!KelvaneExe().empty()) return true;
    state.SkipWithError("kelvane was not built (KELVANE_BUILD_APP is off)");
    return false;
}

void Idle(benchmark::State& state, bool waitAck, double seconds) {
    if (!HaveKelvane(state)) return;
    ScratchDir dir;
    dir.WriteJob(0, 31);
    SimProcess sim(waitAck ? std::vector<std::string>{"--ready-delay", "1", "--program-ms", "60000"}
                           : std::vector<std::string>{"--wake-after", "1000000"});
    if (!sim.Ok()) {
        state.SkipWithError("no simulated printer");
        return;
    }
    double toolPct = 0, toolStatPct = 0, wakeups = 0, simPct = 0;
    int threads = 0;
    for (auto _ : state) {
        Child tool({KelvaneExe(), "--console", "--device", sim.Device()}, dir.Path());
        if (!tool.WaitForLine(waitAck ? PROGRAMMING : PORT_OPENED, 30s)) {
            state.SkipWithError("the tool did not get to the wait");
            return;
        }
        // Past the wait's first moments: a wake-up sender asleep, or the
        // sender blocked on the bank's acknowledgement.
        std::this_thread::sleep_for(1s);
        const ProcCpu t0 = ReadProcCpu(tool.Pid()), s0 = ReadProcCpu(sim.Pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const ProcCpu t1 = ReadProcCpu(tool.Pid()), s1 = ReadProcCpu(sim.Pid());
        const double window = Seconds(Clock::now() - start);
        state.SetIterationTime(window);
        toolPct = (t1.runNs - t0.runNs) * 1e-9 / window * 100;
        toolStatPct = (t1.statSeconds - t0.statSeconds) / window * 100;
        wakeups = static_cast<double>(t1.switches - t0.switches) / window;
        simPct = (s1.runNs - s0.runNs) * 1e-9 / window * 100;
        threads = t1.threads;
        tool.Signal(SIGTERM);
        tool.Wait(5s);
    }
    state.counters["tool_cpu_pct"] = toolPct;
    state.counters["tool_cpu_pct_stat"] = toolStatPct;
    state.counters["tool_wakeups_s"] = wakeups;
    state.counters["tool_threads"] = threads;
    state.counters["sim_cpu_pct"] = simPct;

    char row[256];
    std::snprintf(row, sizeof row, "%-34s %6.0f  %12.4f  %13.3f  %11.2f  %7d  %11.3f",
                  waitAck ? "waiting for a bank's 0x05" : "waiting for a printer (wake-ups)", seconds,
                  toolPct, toolStatPct, wakeups, threads, simPct);
    AddSummary(
        "Idle: kelvane --console as a process, CPU over the window (% of one core)\n"
        "wait                               window s   CPU % sched  CPU % ticks  wakeups/s  threads  "
        "zk7a-sim CPU %",
        row);
}

void Startup(benchmark::State& state, int kind) {
    if (kind > 0 && !HaveKelvane(state)) return;
    ScratchDir dir;
    dir.WriteJob(0, 31);
    std::unique_ptr<SimProcess> sim;
    if (kind == 2) {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--wake-after", "1000000"});
        if (!sim->Ok()) {
            state.SkipWithError("no simulated printer");
            return;
        }
    }
    std::vector<double> ms, firstLineMs;
    for (auto _ : state) {
        Clock::time_point end;
        if (kind == 0 || kind == 1) {
            Child child(kind == 0 ? std::vector<std::string>{"/bin/true"}
                                  : std::vector<std::string>{KelvaneExe(), "--version"});
            if (child.Wait(10s) < 0) {
                state.SkipWithError("did not end");
                return;
            }
            end = Clock::now();
            ms.push_back(Seconds(end - child.StartedAt()) * 1e3);
        } else {
            Child tool({KelvaneExe(), "--console", "--device", sim->Device()}, dir.Path());
            std::string line;
            Clock::time_point first;
            if (!tool.ReadLine(line, Clock::now() + 10s, &first) ||
                (line != PORT_OPENED && !tool.WaitForLine(PORT_OPENED, 10s, &end))) {
                state.SkipWithError("no port-open line");
                return;
            }
            if (line == PORT_OPENED) end = first;
            ms.push_back(Seconds(end - tool.StartedAt()) * 1e3);
            firstLineMs.push_back(Seconds(first - tool.StartedAt()) * 1e3);
            tool.Signal(SIGTERM);
            tool.Wait(5s);
        }
        state.SetIterationTime(ms.back() / 1e3);
    }
    state.counters["median_ms"] = Quantile(ms, 0.5);
    state.counters["min_ms"] = Quantile(ms, 0);
    if (!firstLineMs.empty()) state.counters["first_line_median_ms"] = Quantile(firstLineMs, 0.5);

    static const char* const names[] = {"true (spawn to exit)", "kelvane --version (spawn to exit)",
                                        "kelvane --console (spawn to port open)"};
    char first[64] = "";
    if (!firstLineMs.empty())
        std::snprintf(first, sizeof first, "first line at %.2f ms", Quantile(firstLineMs, 0.5));
    char row[256];
    std::snprintf(row, sizeof row, "%-40s %10.2f  %8.2f  %8.2f  %s", names[kind], Quantile(ms, 0.5),
                  Quantile(ms, 0), Quantile(ms, 0.9), first);
    AddSummary("Start-up, posix_spawn to the event\n"
               "what                                      median ms    min ms    p90 ms",
               row);
}

}  // namespace

void RegisterIdle(const Settings& settings) {
    for (const bool ack : {false, true}) {
        benchmark::RegisterBenchmark(ack ? "Idle/WaitAck" : "Idle/WaitWake", Idle, ack,
                                     settings.idleSeconds)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
}

void RegisterStartup(const Settings& settings) {
    static const char* const names[] = {"Startup/true", "Startup/kelvane_version",
                                        "Startup/kelvane_console_port_open"};
    for (int kind = 0; kind < 3; ++kind) {
        benchmark::RegisterBenchmark(names[kind], Startup, kind)
            ->Iterations(settings.startupIterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace kelvane::bench
