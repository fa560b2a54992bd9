#pragma once
// What the benchmarks share: a scratch folder with a job and an image, child
// processes with a readable standard output, CPU readings of this process and
// of others, and a few statistics.

#include <sys/types.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"

namespace kelvane::sim {
class SimulatedPrinter;
}  // namespace kelvane::sim

namespace kelvane::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr int PAGE_BYTES = 16384;
inline constexpr int BANK_BYTES = 4 * PAGE_BYTES;

// A temporary folder, removed with its contents, by the time limit too.
class ScratchDir : public test::TempDir {
public:
    ScratchDir();
    ~ScratchDir() override;

    using TempDir::Write;
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    // job.ini for pages from..to of IMG.BIN, and IMG.BIN itself.
    void WriteJob(int from, int to) const;
};

// The tool looks for its job file in the working directory.
using test::ScopedCwd;

// Pseudo-random, so the sums and the line see ordinary data.
std::vector<std::uint8_t> MakeImage(std::size_t bytes);

// A child process with its standard output on a pipe; standard error goes to
// /dev/null, or to `errFd`. Ended (End()) when destroyed; killed when the
// program's time limit runs out (TimeLimit).
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& cwd = {}, int errFd = -1);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    Clock::time_point StartedAt() const { return m_startedAt; }
    // The next whole line, or false when none came before the deadline or
    // the pipe closed. `at` is when it was read.
    bool ReadLine(std::string& line, Clock::time_point deadline, Clock::time_point* at = nullptr);
    // Reads lines until one equals `wanted`.
    bool WaitForLine(const std::string& wanted, std::chrono::milliseconds timeout,
                     Clock::time_point* at = nullptr);
    // The last whole line read, for saying where a child stopped.
    const std::string& LastLine() const { return m_lastLine; }
    void Signal(int sig);
    // SIGTERM (the tool aborts), and SIGKILL if it has not ended 5 s later.
    void End();
    // Waits for the exit; the wait status, or -1 after the timeout.
    // `atExit` runs once the child has ended and before it is reaped, while
    // its /proc entry still holds its totals (ReadProcTimes).
    int Wait(std::chrono::milliseconds timeout, const std::function<void()>& atExit = {});

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
    std::string m_pending;
    std::string m_lastLine;
    Clock::time_point m_startedAt;
};

// Ends the program once `limit` has passed since it was made: says so on
// standard error with the children still running (each with its command
// and last line), kills them and exits with status 1. A zero limit: none.
class TimeLimit {
public:
    explicit TimeLimit(std::chrono::seconds limit);
    ~TimeLimit();
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_over = false;  // under m_mutex: the program ended first
    std::thread m_thread;
};

// zk7a-sim as a child; Device() is its pseudo-terminal. With `count` (its
// --count, given in `args`) printers, Devices() are theirs, in its order.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args, int count = 1);
    bool Ok() const { return !m_devices.empty(); }
    const std::string& Device() const { return m_devices.front(); }
    const std::vector<std::string>& Devices() const { return m_devices; }
    pid_t Pid() const { return m_child.Pid(); }
    // Its later lines (one an upgrade) and its exit.
    Child& Process() { return m_child; }

private:
    Child m_child;
    std::vector<std::string> m_devices;
};

std::string KelvaneExe();
std::string SimExe();
// A program that links only Qt Core, makes its QCoreApplication and waits.
std::string QtCoreStartExe();

// CPU time of another process, read from /proc.
struct ProcCpu {
    double statSeconds = 0;  // utime + stime of /proc/PID/stat (every thread, dead ones too)
    double runNs = 0;        // sum over live threads of /proc/PID/task/*/schedstat
    long switches = 0;       // voluntary + involuntary context switches of live threads
    int threads = 0;
};
ProcCpu ReadProcCpu(pid_t pid);

// User and system CPU seconds.
struct CpuSplit {
    double user = 0;
    double sys = 0;
    double Total() const { return user + sys; }
};
inline CpuSplit operator-(const CpuSplit& a, const CpuSplit& b) { return {a.user - b.user, a.sys - b.sys}; }

// A process's own CPU (every thread, dead ones too) and that of the children
// it has waited for (theirs including their own waited-for children), from
// /proc/PID/stat: whole clock ticks, 10 ms each here. Readable until the
// process is reaped, so after Child::Wait's `atExit` too.
struct ProcTimes {
    CpuSplit self;
    CpuSplit children;
};
ProcTimes ReadProcTimes(pid_t pid);

// What getrusage(RUSAGE_CHILDREN) holds: the children this process has
// reaped, with the descendants each of them waited for, in microseconds.
CpuSplit ReapedChildrenCpu();

// CPU seconds (user + system) of this process, or of the calling thread,
// and their context switches (voluntary + involuntary).
double ProcessCpuSeconds();
double ThreadCpuSeconds();
long ProcessSwitches();
long ThreadSwitches();

double Seconds(Clock::duration d);
// The q-quantile (0..1) of `values`, by nearest rank; 0 when empty.
double Quantile(std::vector<double> values, double q);

// The limit a line of `baud` sets for the given number of bytes (10 bits
// each: start, eight data bits, stop).
inline double LineSeconds(double bytes, int baud) { return bytes * 10.0 / baud; }

// Rows printed after the benchmarks, so the figures of several benchmarks
// can be read side by side.
void AddSummary(const std::string& table, const std::string& row);
void PrintSummary();

// The CPU seconds so far of another process (every thread, ended ones too),
// from its CPU clock: nanoseconds, not clock ticks. -1 when it cannot be read.
double ProcessCpuClock(pid_t pid);
// The shared libraries a live process has mapped (distinct files ending in
// .so or holding ".so.").
int SharedLibraries(pid_t pid);
// The full path of `program` found on PATH, or empty.
std::string FindOnPath(const std::string& program);

// One row of the Goals table printed after every other: the figure, its
// limit (met when figure <= limit, or < limit when `strict`), and the bare
// loop's figure beside it (NaN: none). A NaN figure is shown as "-", not
// measured. Rows keep the order they were added in.
void AddGoal(const std::string& what, double figure, double limit, bool strict,
             double bare, const char* format);
void PrintGoals();

// A benchmark that could not measure: skipped with `why`, and the program
// exits non-zero at the end.
void Fail(benchmark::State& state, const std::string& why);
bool AnyFailed();

// Starts the simulated printer; false, with the benchmark failed, when it
// could not start.
bool StartPrinter(benchmark::State& state, sim::SimulatedPrinter& printer);

}  // namespace kelvane::bench
