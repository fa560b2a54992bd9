// The tool as a process: its CPU time while it waits, and its start-up.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "benchmarks.h"
#include "sim/simulatedprinter.h"
#include "support.h"

namespace kelvane::bench {

namespace {

// Console lines the benchmarks wait for: the image name comes from the job
// text, so it is out once the job file has been read; then the port opens.
const char* const JOB_READ = "log: IMG.BIN";
// Has to follow the tool's console text to the letter, the missing space included; otherwise the
// waits for it run into their timeout.
const char* const PORT_OPENED = "log: COMini 9600opened";
// Taken as the sign that the tool now waits for a bank's answer; only Idle with waitAck looks for
// it.
const char* const PROGRAMMING = "status: 编程中...";

// Marks the benchmark as failed itself, so a caller only has to return on false.
bool HaveKelvane(benchmark::State& state) {
    if (!KelvaneExe().empty()) return true;
    Fail(state, "kelvane was not built (KELVANE_BUILD_APP is off)");
    return false;
}

// Quoted, with its last line, when a child did not get where it should.
std::string Stopped(const char* wanted, std::chrono::seconds within, const Child& child) {
    // Reads, for instance: no "ready" within 10 s; its last line: "".
    return "no \"" + std::string(wanted) + "\" within " + std::to_string(within.count()) +
           " s; its last line: \"" + child.LastLine() + "\"";
}

// The goals while the printer does not answer.
constexpr double IDLE_GOAL_PCT = 0.01;      // % of one core
// Context switches of the tool divided by the frames read: 1 means that it wakes once to send a
// frame and sleeps again.
constexpr double WAKEUPS_PER_FRAME_GOAL = 1;

// waitAck false: a printer that never answers (wake-up frames only); it runs
// in this process, which counts the frames it reads.
// waitAck true: the first bank sent, its programming taking ten minutes.
void Idle(benchmark::State& state, bool waitAck, double seconds, double settleSeconds,
          std::chrono::seconds timeout, bool goals) {
    if (!HaveKelvane(state)) return;
    ScratchDir dir;
    dir.WriteJob(0, 31);
    // Just one of the two is made. The code below tests these pointers to know which figures this
    // case can have.
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<sim::SimulatedPrinter> silent;
    std::string device;
    if (waitAck) {
        // A process of its own, so that its CPU can be read by pid, apart from the tool's. The
        // 600000 ms of programming outlast the default window of 10 s many times over, so no
        // answer ends the wait being measured.
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--ready-delay", "1", "--program-ms", "600000"});
        if (sim->Ok()) device = sim->Device();
    } else {
        sim::Options options;
        options.wakeAfter = 1000000;
        options.capture = false;
        silent = std::make_unique<sim::SimulatedPrinter>(options);
        std::string error;
        if (silent->Start(&error)) device = silent->SlavePath();
    }
    // Either kind of printer leaves the name empty when it does not start, so one check covers
    // both.
    if (device.empty()) {
        Fail(state, "no simulated printer");
        return;
    }
    // NaN stands for a figure this case does not have: the simulator's CPU with the silent
    // printer, wake-ups per frame with waitAck or when no frame came. It is printed as "-".
    double toolPct = 0, toolStatPct = 0, wakeups = 0, simPct = std::nan(""), perFrame = std::nan("");
    int threads = 0, frames = 0;
    for (auto _ : state) {
        // Started in the scratch folder, where WriteJob has put the job.
        Child tool({KelvaneExe(), "--console", "--device", device}, dir.Path());
        const char* const wait = waitAck ? PROGRAMMING : PORT_OPENED;
        if (!tool.WaitForLine(wait, timeout)) {
            Fail(state, "the tool did not get to the wait: " + Stopped(wait, timeout, tool));
            return;
        }
        // Past the wait's first moments: a wake-up sender asleep, or the
        // block sender blocked on the bank's acknowledgement.
        std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
        const pid_t simPid = sim ? sim->Pid() : 0;
        // The counters are read just before the window and again just after it, so the start-up
        // and the settling time stay out of every difference.
        const int frames0 = silent ? silent->WakeFramesReceived() : 0;
        const ProcCpu t0 = ReadProcCpu(tool.Pid()), s0 = sim ? ReadProcCpu(simPid) : ProcCpu{};
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const ProcCpu t1 = ReadProcCpu(tool.Pid()), s1 = sim ? ReadProcCpu(simPid) : ProcCpu{};
        // The time that really passed is the divisor, not the `seconds` asked for, since a sleep
        // may run over.
        const double window = Seconds(Clock::now() - start);
        state.SetIterationTime(window);
        // For example, 500000 ns of run time in a 10 s window is 0.005 %.
        toolPct = (t1.runNs - t0.runNs) * 1e-9 / window * 100;
        // Much coarser than the figure above: with ticks of 10 ms, a single tick in a 10 s window
        // already makes 0.1 %. The verdict and the goal therefore use toolPct.
        toolStatPct = (t1.statSeconds - t0.statSeconds) / window * 100;
        wakeups = static_cast<double>(t1.switches - t0.switches) / window;
        if (sim) simPct = (s1.runNs - s0.runNs) * 1e-9 / window * 100;
        if (silent) {
            // With a wake-up every 2 s, a 10 s window holds about 5 frames, and 5 switches then
            // give 1.00. Without a frame the ratio stays NaN instead of dividing by zero.
            frames = silent->WakeFramesReceived() - frames0;
            if (frames > 0) perFrame = static_cast<double>(t1.switches - t0.switches) / frames;
        }
        threads = t1.threads;
        // With a printer that gives no answer the tool would go on waiting, so it is told to end;
        // the wait for that is bounded too.
        tool.Signal(SIGTERM);
        tool.Wait(5s);
    }
    // The values left by the last iteration; RegisterIdleCase asks for one.
    state.counters["tool_cpu_pct"] = toolPct;
    state.counters["tool_cpu_pct_stat"] = toolStatPct;
    state.counters["tool_wakeups_s"] = wakeups;
    state.counters["tool_threads"] = threads;
    if (sim) state.counters["sim_cpu_pct"] = simPct;
    if (silent) state.counters["tool_wakeups_frame"] = perFrame;

    auto figure = [](double value, const char* format) {
        if (std::isnan(value)) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    char row[256];
    // The temporary strings behind the c_str() calls live until snprintf returns, so their
    // pointers hold for this call. The verdict here uses the 0.1 % named in the title, while the
    // goal below is 0.01 %: 0.05 % would read "met" in this row and still lie above the goal.
    std::snprintf(row, sizeof row, "%-34s %6.1f  %12.4f  %12.3f  %9.2f  %6s  %11s  %7d  %14s  %s",
                  waitAck ? "waiting for a bank's 0x05" : "waiting for a printer (wake-ups)", seconds,
                  toolPct, toolStatPct, wakeups, silent ? std::to_string(frames).c_str() : "-",
                  figure(perFrame, "%.2f").c_str(), threads, figure(simPct, "%.3f").c_str(),
                  toolPct < 0.1 ? "met" : "missed");
    AddSummary(
        "Idle: kelvane --console as a process, CPU over the window (% of one core; target under "
        "0.1 %);\n"
        "frames: wake-up frames the printer read in the window (the silent printer runs in this "
        "process: no zk7a-sim figure)\n"
        "wait                               window s   CPU % sched   CPU % ticks  wakeups/s  "
        "frames  wakeups/frame  threads  zk7a-sim CPU %  target",
        row);
    // Only the silent printer counts frames, so the waitAck case adds no goals even when asked to.
    // NaN is passed where other goals give the bare loop's figure, as there is none here.
    if (goals && !waitAck) {
        AddGoal("idle while waking (no answer), % of one core", toolPct, IDLE_GOAL_PCT, true,
                std::nan(""), "%.4f");
        AddGoal("idle: wake-ups of the tool per wake-up frame", perFrame, WAKEUPS_PER_FRAME_GOAL,
                false, std::nan(""), "%.2f");
    }
}

// The values index the name tables in Startup and RegisterStartup, so all three have to keep the
// same order.
enum class Start { True, Version, QtCore, Console };

// A printer's process starting: CPU to its port open and set.
constexpr double STARTUP_CPU_GOAL_MS = 8;
// The bare Qt Core program's line once its QCoreApplication is made.
const char* const QTCORE_READY = "ready";

// The Qt Core program's median CPU, set beside the console's in its goal row.
double g_qtCoreCpuMs = std::nan("");

// Two ways of measuring: /bin/true and --version are timed until they end, the other two until an
// awaited line appears, after which the process is told to end. CPU comes from the reaped children
// in the first case and from the live process's clock in the second.
void Startup(benchmark::State& state, Start kind, std::chrono::seconds timeout) {
    if (kind != Start::True && kind != Start::QtCore && !HaveKelvane(state)) return;
    ScratchDir dir;
    dir.WriteJob(0, 31);
    std::unique_ptr<SimProcess> sim;
    // One printer serves all iterations and is started before them, so its own start is in no
    // sample.
    if (kind == Start::Console) {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--wake-after", "1000000"});
        if (!sim->Ok()) {
            Fail(state, "no simulated printer");
            return;
        }
    }
    // ms: spawn to the event; cpuMs: the process's CPU by then; libs: the
    // shared libraries it has mapped by then.
    std::vector<double> ms, jobMs, cpuMs, jobCpuMs;
    // Stays -1 for the programs that run to their end, as there is no live process left to look
    // at; the counter is then left out and the row shows "-".
    int libraries = -1;
    for (auto _ : state) {
        if (kind == Start::True || kind == Start::Version) {
            // Read before the spawn. A child's CPU joins this total when it is reaped, so the
            // difference is this child's alone as long as no other is reaped in between.
            const CpuSplit before = ReapedChildrenCpu();
            Child child(kind == Start::True ? std::vector<std::string>{"/bin/true"}
                                            : std::vector<std::string>{KelvaneExe(), "--version"});
            if (child.Wait(timeout) < 0) {
                Fail(state, "did not end within " + std::to_string(timeout.count()) + " s");
                return;
            }
            ms.push_back(Seconds(Clock::now() - child.StartedAt()) * 1e3);
            cpuMs.push_back((ReapedChildrenCpu() - before).Total() * 1e3);
        } else if (kind == Start::QtCore) {
            Child child({QtCoreStartExe()});
            Clock::time_point ready;
            if (!child.WaitForLine(QTCORE_READY, timeout, &ready)) {
                Fail(state, Stopped(QTCORE_READY, timeout, child));
                return;
            }
            // The CPU clock is read first and the signal sent last: the program may use more CPU
            // while its libraries are counted, and both readings need it alive.
            cpuMs.push_back(ProcessCpuClock(child.Pid()) * 1e3);
            libraries = SharedLibraries(child.Pid());
            ms.push_back(Seconds(ready - child.StartedAt()) * 1e3);
            child.Signal(SIGTERM);
            child.Wait(5s);
        } else {
            // One start gives two marks, the job read and the port opened. The lines are awaited
            // in the order in which the tool prints them.
            Child tool({KelvaneExe(), "--console", "--device", sim->Device()}, dir.Path());
            Clock::time_point jobRead, portOpen;
            if (!tool.WaitForLine(JOB_READ, timeout, &jobRead)) {
                Fail(state, Stopped(JOB_READ, timeout, tool));
                return;
            }
            // Read between the two waits, because the clock runs on: after the second one it would
            // include the opening of the port.
            jobCpuMs.push_back(ProcessCpuClock(tool.Pid()) * 1e3);
            if (!tool.WaitForLine(PORT_OPENED, timeout, &portOpen)) {
                Fail(state, Stopped(PORT_OPENED, timeout, tool));
                return;
            }
            cpuMs.push_back(ProcessCpuClock(tool.Pid()) * 1e3);
            libraries = SharedLibraries(tool.Pid());
            ms.push_back(Seconds(portOpen - tool.StartedAt()) * 1e3);
            jobMs.push_back(Seconds(jobRead - tool.StartedAt()) * 1e3);
            tool.Signal(SIGTERM);
            tool.Wait(5s);
        }
        // Each branch has just added its sample, so back() is this iteration's; 3.2 ms is handed
        // over as 0.0032 s.
        state.SetIterationTime(ms.back() / 1e3);
    }
    // Quantiles over the samples of all iterations: 0 is the least, 0.5 the median, and 0.9 in the
    // row below the p90.
    state.counters["median_ms"] = Quantile(ms, 0.5);
    state.counters["min_ms"] = Quantile(ms, 0);
    state.counters["cpu_median_ms"] = Quantile(cpuMs, 0.5);
    if (libraries >= 0) state.counters["shared_libraries"] = libraries;
    if (!jobMs.empty()) state.counters["job_read_median_ms"] = Quantile(jobMs, 0.5);

    static const char* const names[] = {
        "true (spawn to exit)", "kelvane --version (spawn to exit)",
        "bare Qt Core program (to its QCoreApplication)", "kelvane --console (spawn to port open)"};
    char row[256];
    const std::string libs = libraries >= 0 ? std::to_string(libraries) : "-";
    std::snprintf(row, sizeof row, "%-48s %10.2f  %8.2f  %8.2f  %12.2f  %10s",
                  names[static_cast<int>(kind)], Quantile(ms, 0.5), Quantile(ms, 0),
                  Quantile(ms, 0.9), Quantile(cpuMs, 0.5), libs.c_str());
    const char* table =
        "Start-up, posix_spawn to the event (kelvane: a job folder and zk7a-sim); CPU: the "
        "process's by then\n"
        "(spawn to exit: getrusage at its reap; else its CPU clock), median; libraries: shared "
        "libraries mapped then\n"
        "what                                              median ms    min ms    p90 ms  CPU ms "
        "med  libraries";
    AddSummary(table, row);
    // Only the console case fills jobMs, and so gets a second row for the earlier mark.
    if (!jobMs.empty()) {
        std::snprintf(row, sizeof row, "%-48s %10.2f  %8.2f  %8.2f  %12.2f  %10s",
                      "kelvane --console (spawn to job read)", Quantile(jobMs, 0.5),
                      Quantile(jobMs, 0), Quantile(jobMs, 0.9), Quantile(jobCpuMs, 0.5), "-");
        AddSummary(table, row);
    }
    // Kept for the console's goal row, which comes from a later call. If the Qt Core benchmark was
    // filtered out or failed, the value is still NaN there.
    if (kind == Start::QtCore) g_qtCoreCpuMs = Quantile(cpuMs, 0.5);
    if (kind == Start::Console)
        AddGoal("start-up of a printer's process (kelvane --console), CPU ms",
                Quantile(cpuMs, 0.5), STARTUP_CPU_GOAL_MS, true, g_qtCoreCpuMs, "%.2f");
}

}  // namespace

namespace {

// With --smoke the tool settles for 0.1 s and is watched for 0.2 s; otherwise it settles for 1 s
// before the window set by --idle-seconds.
void RegisterIdleCase(const Settings& settings, bool ack) {
    const std::string name =
        std::string(settings.smoke ? "Smoke/" : "") + (ack ? "Idle/WaitAck" : "Idle/WaitWake");
    benchmark::RegisterBenchmark(name.c_str(), Idle, ack, settings.smoke ? 0.2 : settings.idleSeconds,
                                 settings.smoke ? 0.1 : 1.0, settings.Bound(30s), true)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
}

}  // namespace

void RegisterIdle(const Settings& settings) {
    for (const bool ack : {false, true}) RegisterIdleCase(settings, ack);
}

// The case waiting for a wake-up answer is enough, since Idle adds no goal for the other.
void RegisterIdleGoals(const Settings& settings) { RegisterIdleCase(settings, false); }

void RegisterStartup(const Settings& settings) {
    static const char* const names[] = {"Startup/true", "Startup/kelvane_version",
                                        "Startup/qtcore_program", "Startup/kelvane_console_port_open"};
    // The Qt Core program before the console: the goal row sets them side by side.
    for (const Start kind : {Start::True, Start::Version, Start::QtCore, Start::Console}) {
        const std::string name =
            std::string(settings.smoke ? "Smoke/" : "") + names[static_cast<int>(kind)];
        // Each iteration is one spawn, so unlike the Idle group this one needs several for its
        // median: 2 with --smoke, else the number set by --startup-iterations. The timeout bounds
        // each wait for a process, not the whole benchmark.
        benchmark::RegisterBenchmark(name.c_str(), Startup, kind, settings.Bound(10s))
            ->Iterations(settings.smoke ? 2 : settings.startupIterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace kelvane::bench
