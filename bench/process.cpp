// The tool as a process: its CPU time while it waits, and its start-up.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "benchmarks.h"
#include "support.h"

namespace kelvane::bench {

namespace {

// Console lines the benchmarks wait for: the image name comes from the job
// text, so it is out once the job file has been read; then the port opens.
const char* const JOB_READ = "log: IMG.BIN";
const char* const PORT_OPENED = "log: COMini 9600opened";
const char* const PROGRAMMING = "status: 编程中...";

bool HaveKelvane(benchmark::State& state) {
    if (!KelvaneExe().empty()) return true;
    Fail(state, "kelvane was not built (KELVANE_BUILD_APP is off)");
    return false;
}

// Quoted, with its last line, when a child did not get where it should.
std::string Stopped(const char* wanted, std::chrono::seconds within, const Child& child) {
    return "no \"" + std::string(wanted) + "\" within " + std::to_string(within.count()) +
           " s; its last line: \"" + child.LastLine() + "\"";
}

// waitAck false: a printer that never answers (wake-up frames only).
// waitAck true: the first bank sent, its programming taking ten minutes.
void Idle(benchmark::State& state, bool waitAck, double seconds, double settleSeconds,
          std::chrono::seconds timeout) {
    if (!HaveKelvane(state)) return;
    ScratchDir dir;
    dir.WriteJob(0, 31);
    SimProcess sim(waitAck ? std::vector<std::string>{"--ready-delay", "1", "--program-ms", "600000"}
                           : std::vector<std::string>{"--wake-after", "1000000"});
    if (!sim.Ok()) {
        Fail(state, "no simulated printer");
        return;
    }
    double toolPct = 0, toolStatPct = 0, wakeups = 0, simPct = 0;
    int threads = 0;
    for (auto _ : state) {
        Child tool({KelvaneExe(), "--console", "--device", sim.Device()}, dir.Path());
        const char* const wait = waitAck ? PROGRAMMING : PORT_OPENED;
        if (!tool.WaitForLine(wait, timeout)) {
            Fail(state, "the tool did not get to the wait: " + Stopped(wait, timeout, tool));
            return;
        }
        // Past the wait's first moments: a wake-up sender asleep, or the
        // block sender blocked on the bank's acknowledgement.
        std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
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
    std::snprintf(row, sizeof row, "%-34s %6.1f  %12.4f  %12.3f  %9.2f  %7d  %14.3f  %s",
                  waitAck ? "waiting for a bank's 0x05" : "waiting for a printer (wake-ups)", seconds,
                  toolPct, toolStatPct, wakeups, threads, simPct, toolPct < 0.1 ? "met" : "missed");
    AddSummary(
        "Idle: kelvane --console as a process, CPU over the window (% of one core; target under "
        "0.1 %)\n"
        "wait                               window s   CPU % sched   CPU % ticks  wakeups/s  threads  "
        "zk7a-sim CPU %  target",
        row);
}

enum class Start { True, Version, Console };

void Startup(benchmark::State& state, Start kind, std::chrono::seconds timeout) {
    if (kind != Start::True && !HaveKelvane(state)) return;
    ScratchDir dir;
    dir.WriteJob(0, 31);
    std::unique_ptr<SimProcess> sim;
    if (kind == Start::Console) {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--wake-after", "1000000"});
        if (!sim->Ok()) {
            Fail(state, "no simulated printer");
            return;
        }
    }
    std::vector<double> ms, jobMs;
    for (auto _ : state) {
        if (kind != Start::Console) {
            Child child(kind == Start::True ? std::vector<std::string>{"/bin/true"}
                                            : std::vector<std::string>{KelvaneExe(), "--version"});
            if (child.Wait(timeout) < 0) {
                Fail(state, "did not end within " + std::to_string(timeout.count()) + " s");
                return;
            }
            ms.push_back(Seconds(Clock::now() - child.StartedAt()) * 1e3);
        } else {
            Child tool({KelvaneExe(), "--console", "--device", sim->Device()}, dir.Path());
            Clock::time_point jobRead, portOpen;
            if (!tool.WaitForLine(JOB_READ, timeout, &jobRead)) {
                Fail(state, Stopped(JOB_READ, timeout, tool));
                return;
            }
            if (!tool.WaitForLine(PORT_OPENED, timeout, &portOpen)) {
                Fail(state, Stopped(PORT_OPENED, timeout, tool));
                return;
            }
            ms.push_back(Seconds(portOpen - tool.StartedAt()) * 1e3);
            jobMs.push_back(Seconds(jobRead - tool.StartedAt()) * 1e3);
            tool.Signal(SIGTERM);
            tool.Wait(5s);
        }
        state.SetIterationTime(ms.back() / 1e3);
    }
    state.counters["median_ms"] = Quantile(ms, 0.5);
    state.counters["min_ms"] = Quantile(ms, 0);
    if (!jobMs.empty()) state.counters["job_read_median_ms"] = Quantile(jobMs, 0.5);

    static const char* const names[] = {"true (spawn to exit)", "kelvane --version (spawn to exit)",
                                        "kelvane --console (spawn to port open)"};
    char row[256];
    std::snprintf(row, sizeof row, "%-40s %10.2f  %8.2f  %8.2f", names[static_cast<int>(kind)],
                  Quantile(ms, 0.5), Quantile(ms, 0), Quantile(ms, 0.9));
    const char* table =
        "Start-up, posix_spawn to the event (kelvane: a job folder and zk7a-sim)\n"
        "what                                      median ms    min ms    p90 ms";
    AddSummary(table, row);
    if (!jobMs.empty()) {
        std::snprintf(row, sizeof row, "%-40s %10.2f  %8.2f  %8.2f",
                      "kelvane --console (spawn to job read)", Quantile(jobMs, 0.5),
                      Quantile(jobMs, 0), Quantile(jobMs, 0.9));
        AddSummary(table, row);
    }
}

}  // namespace

void RegisterIdle(const Settings& settings) {
    for (const bool ack : {false, true}) {
        const std::string name = std::string(settings.smoke ? "Smoke/" : "") +
                                 (ack ? "Idle/WaitAck" : "Idle/WaitWake");
        benchmark::RegisterBenchmark(name.c_str(), Idle, ack,
                                     settings.smoke ? 0.2 : settings.idleSeconds,
                                     settings.smoke ? 0.1 : 1.0, settings.Bound(30s))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
}

void RegisterStartup(const Settings& settings) {
    static const char* const names[] = {"Startup/true", "Startup/kelvane_version",
                                        "Startup/kelvane_console_port_open"};
    for (const Start kind : {Start::True, Start::Version, Start::Console}) {
        const std::string name =
            std::string(settings.smoke ? "Smoke/" : "") + names[static_cast<int>(kind)];
        benchmark::RegisterBenchmark(name.c_str(), Startup, kind, settings.Bound(10s))
            ->Iterations(settings.smoke ? 2 : settings.startupIterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace kelvane::bench
