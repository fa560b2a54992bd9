/*
 * Support code for a benchmark program: it spawns and times child processes, reads CPU and
 * scheduling figures from /proc and the kernel's clocks, and collects result rows and goals to
 * print at the end. Child adds each process it starts to a global list and ScratchDir does the
 * same for folders, so that the TimeLimit thread can kill and delete what is left before it ends
 * the process. Each list has its own mutex; TimeLimit alone holds both, children first, then
 * folders. The summary tables and goals share a third mutex.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <time.h>

#include "sim/simulatedprinter.h"

extern char** environ;

namespace kelvane::bench {

namespace {

// The scratch folders there are, removed by the time limit too.
std::mutex g_scratchMutex;
std::set<std::string> g_scratch;  // under g_scratchMutex

}  // namespace

ScratchDir::ScratchDir() : TempDir("kelvane-bench") {
    std::lock_guard lock(g_scratchMutex);
    g_scratch.insert(Path());
}

// This body runs before the base class's destructor, so the path is off the list before TempDir's
// own clean-up.
ScratchDir::~ScratchDir() {
    std::lock_guard lock(g_scratchMutex);
    g_scratch.erase(Path());
}

void ScratchDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    Write(name, std::string(bytes.begin(), bytes.end()));
}

// Pages count from 0, so the image must reach the higher of the two: from=3 and to=5 need 6 pages.
// Taking the maximum keeps that true when from is above to.
void ScratchDir::WriteJob(int from, int to) const {
    const std::string job = "file=IMG.BIN\r\nfrom=" + std::to_string(from) +
                            "\r\nto=" + std::to_string(to) + "\r\nport=0\r\n";
    Write("job.ini", std::vector<std::uint8_t>(job.begin(), job.end()));
    Write("IMG.BIN", MakeImage(static_cast<std::size_t>(std::max(from, to) + 1) * PAGE_BYTES));
}

std::vector<std::uint8_t> MakeImage(std::size_t bytes) {
    // The fixed seed makes the bytes the same in every run, so runs stay comparable; a shorter
    // image is a prefix of a longer one.
    std::mt19937 gen(7);
    std::vector<std::uint8_t> image(bytes);
    for (auto& b : image) b = static_cast<std::uint8_t>(gen());
    return image;
}

namespace {

// The children spawned and not yet reaped, for the time limit. An entry
// goes before its child is reaped, so its pid is never another process's.
struct LiveChild {
    std::string command;
    std::string lastLine;
    Clock::time_point since;
};
std::mutex g_childrenMutex;
std::map<pid_t, LiveChild> g_children;  // under g_childrenMutex

void Forget(pid_t pid) {
    std::lock_guard lock(g_childrenMutex);
    g_children.erase(pid);
}

}  // namespace

// Needs a non-empty argv. If the pipe or the spawn fails, the constructor just returns, with m_pid
// and m_out not assigned and nothing added to the list.
Child::Child(const std::vector<std::string>& argv, const std::string& cwd, int errFd) {
    int pipeFds[2];
    // Close-on-exec keeps both ends out of other children; a stray copy of the write end would
    // hold back end of file on this pipe. The dup2 copy on the child's standard output does not
    // carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The pointers borrow from argv's strings, which outlive the spawn call; the list must end in
    // a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the spawn, so times measured from it include creating the process.
    m_startedAt = Clock::now();
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path; FindOnPath can make one from a
    // bare name. The child inherits this process's environment.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next, whether or not the spawn worked: while it stayed
    // open, ReadLine would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return;
    }
    m_pid = pid;
    m_out = pipeFds[0];
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    std::lock_guard lock(g_childrenMutex);
    g_children[pid] = {command, {}, m_startedAt};
}

Child::~Child() {
    End();
    if (m_out >= 0) ::close(m_out);
}

// Asks with SIGTERM first and turns to SIGKILL after 5 s, so it can block for about 10 s. It does
// nothing for a child that never started or is already reaped, so a second call is harmless.
void Child::End() {
    if (m_pid <= 0 || m_reaped) return;
    Signal(SIGTERM);
    if (Wait(5s) < 0) {
        Signal(SIGKILL);
        Wait(5s);
    }
}

// Serves lines from m_pending first and reads the pipe only when no full line is there. If one
// read brings "a\nb\nc", two calls return a and b, and c waits for its newline. Buffered lines are
// returned even past the deadline. The time in at is when the line was taken from the buffer.
bool Child::ReadLine(std::string& line, Clock::time_point deadline, Clock::time_point* at) {
    for (;;) {
        if (const auto nl = m_pending.find('\n'); nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            if (at) *at = Clock::now();
            m_lastLine = line;
            std::lock_guard lock(g_childrenMutex);
            // Looked up with find, not [], since output can still be read after the child was
            // reaped; [] would put the dead pid back on the list.
            if (const auto live = g_children.find(m_pid); live != g_children.end())
                live->second.lastLine = line;
            return true;
        }
        if (m_out < 0) return false;
        // The cast drops the fraction, so the poll below adds 1 ms: 2.7 ms left becomes 2, then a
        // wait of 3. Without it the last fraction of a millisecond would be a busy loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return false;
        pollfd p{m_out, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        // At end of file or on an error the descriptor is closed and set to -1, so later calls
        // stop early and the destructor does not close it twice.
        if (n <= 0) {
            ::close(m_out);
            m_out = -1;
            return false;
        }
        m_pending.append(buf, static_cast<std::size_t>(n));
    }
}

// The timeout covers the whole search, not each line. Lines that don't match exactly are consumed
// and lost, and at is overwritten by each of them.
bool Child::WaitForLine(const std::string& wanted, std::chrono::milliseconds timeout,
                        Clock::time_point* at) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    while (ReadLine(line, deadline, at))
        if (line == wanted) return true;
    return false;
}

void Child::Signal(int sig) {
    // A pid of 0 or -1 would make kill reach a whole group of processes, and a reaped pid may
    // belong to someone else.
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
}

// Returns the raw wait status, not the exit code: exit(3) gives 768. It returns -1 on timeout, for
// a child that never started and for one already reaped, so the status can be had once only.
int Child::Wait(std::chrono::milliseconds timeout, const std::function<void()>& atExit) {
    if (m_pid <= 0 || m_reaped) return -1;
    const auto deadline = Clock::now() + timeout;
    // A pidfd turns readable the moment the child ends, so the start-up
    // figures are not rounded up to a polling period.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    int result = -1;
    for (;;) {
        // Looked at first without reaping, so that atExit still finds it.
        siginfo_t info{};
        // With WNOHANG a child still running also gives 0, but leaves si_pid at zero; hence the
        // check of both. WNOWAIT keeps the ended child as a zombie, whose /proc entry atExit can
        // still read.
        const int r = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == m_pid) {
            if (atExit) atExit();
            Forget(m_pid);
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid) {
                m_reaped = true;
                result = status;
            }
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (r < 0 || left.count() < 0) break;
        // Where the kernel gives no pidfd, the loop falls back to looking every millisecond.
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    if (pidFd >= 0) ::close(pidFd);
    return result;
}

// Reads one line per device, with 10 s for all of them together. It is all or nothing: if 2 of 3
// lines arrive, m_devices is left unfilled.
SimProcess::SimProcess(const std::vector<std::string>& args, int count)
    : m_child([&] {
          std::vector<std::string> argv{SimExe()};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {
    std::vector<std::string> devices;
    std::string line;
    const auto deadline = Clock::now() + 10s;
    while (m_child.Started() && static_cast<int>(devices.size()) < count &&
           m_child.ReadLine(line, deadline))
        devices.push_back(line);
    if (static_cast<int>(devices.size()) == count) m_devices = std::move(devices);
}

TimeLimit::TimeLimit(std::chrono::seconds limit) {
    // Zero or less means no limit: no thread starts, and the destructor sees that it is not
    // joinable.
    if (limit.count() <= 0) return;
    m_thread = std::thread([this, limit] {
        const auto started = Clock::now();
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers spurious wake-ups and an m_over set before this wait began.
            if (m_cv.wait_until(lock, started + limit, [this] { return m_over; })) return;
        }
        // Held until the process ends. Wait must pass through Forget before it reaps, so no listed
        // pid can be freed and reused between the report and the kill.
        std::lock_guard lock(g_childrenMutex);
        std::fprintf(stderr,
                     "\nkelvane_bench: past its time limit of %lld s (--time-limit): ended, "
                     "with the %zu child process%s it started that still ran\n",
                     static_cast<long long>(limit.count()), g_children.size(),
                     g_children.size() == 1 ? "" : "es");
        for (const auto& [pid, child] : g_children) {
            std::fprintf(stderr, "  pid %d, running %.1f s: %s\n    its last line: %s\n",
                         static_cast<int>(pid), Seconds(Clock::now() - child.since),
                         child.command.c_str(),
                         child.lastLine.empty() ? "(none)" : child.lastLine.c_str());
            ::kill(pid, SIGKILL);
        }
        std::lock_guard scratchLock(g_scratchMutex);
        for (const std::string& dir : g_scratch) {
            // The error_code form doesn't throw; an exception leaving this thread would terminate
            // the program before the other folders were removed.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
        // _Exit runs no destructors and flushes no streams, so the folders and both outputs are
        // dealt with by hand.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    });
}

TimeLimit::~TimeLimit() {
    if (!m_thread.joinable()) return;
    {
        // Set under the mutex, so the change can't slip in between the thread's check and its
        // sleep; the notification would be lost and join would block until the limit.
        std::lock_guard lock(m_mutex);
        m_over = true;
    }
    m_cv.notify_one();
    m_thread.join();
}

std::string KelvaneExe() { return KELVANE_EXE; }
std::string SimExe() { return ZK7A_SIM_EXE; }
std::string QtCoreStartExe() { return QTCORE_START_EXE; }

namespace {

// A file that can't be opened, such as that of a process now gone, gives an empty string, which
// the callers turn into zero figures.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// The CPU time from stat comes in clock ticks for the whole process; runNs is in nanoseconds but
// sums only the threads alive now.
ProcCpu ReadProcCpu(pid_t pid) {
    ProcCpu cpu;
    const std::string base = "/proc/" + std::to_string(pid);
    // The command name may hold spaces; the fields start after its ')'.
    const std::string stat = ReadText(base + "/stat");
    if (const auto close = stat.rfind(')'); close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // i follows the kernel's field numbers: the text after ") " begins with field 3, and 14
        // and 15 are user and system time. With 100 ticks a second, 150 + 50 ticks make 2 s.
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::atol(field.c_str());
            if (i == 15) {
                stime = std::atol(field.c_str());
                break;
            }
        }
        cpu.statSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    DIR* dir = ::opendir((base + "/task").c_str());
    if (!dir) return cpu;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = base + "/task/" + e->d_name;
        // The first number in schedstat is the time spent running; atof stops at the space after
        // it.
        cpu.runNs += std::atof(ReadText(task + "/schedstat").c_str());
        std::istringstream status(ReadText(task + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                cpu.switches += std::atol(line.substr(line.find(':') + 1).c_str());
        }
        ++cpu.threads;
    }
    ::closedir(dir);
    return cpu;
}

// Can be called from Wait's atExit, while the ended child is still a zombie. The children part
// counts only those the process has itself waited for.
ProcTimes ReadProcTimes(pid_t pid) {
    ProcTimes times;
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return times;
    // Fields 14 to 17: utime, stime, cutime, cstime.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks[4] = {};
    for (int i = 3; i <= 17 && fields >> field; ++i)
        if (i >= 14) ticks[i - 14] = std::atof(field.c_str());
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    times.self = {ticks[0] / tick, ticks[1] / tick};
    times.children = {ticks[2] / tick, ticks[3] / tick};
    return times;
}

namespace {

double CpuOf(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double TimevalSeconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

}  // namespace

// Covers only children that have ended and been waited for, and adds up over the life of this
// process, so one child's share is the difference between readings before and after its Wait.
CpuSplit ReapedChildrenCpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return {TimevalSeconds(u.ru_utime), TimevalSeconds(u.ru_stime)};
}

double ProcessCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return CpuOf(u);
}

double ThreadCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return CpuOf(u);
}

long ProcessSwitches() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

long ThreadSwitches() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// Finer than the ticks in /proc stat, and works for another process; -1 means the clock could not
// be read.
double ProcessCpuClock(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int SharedLibraries(pid_t pid) {
    std::istringstream maps(ReadText("/proc/" + std::to_string(pid) + "/maps"));
    // A library is mapped in several pieces, one line each; the set of full paths counts it once.
    // Both "libc.so.6" and "libfoo.so" pass the name test below.
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name.find(".so.") != std::string::npos ||
            (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0))
            files.insert(path);
    }
    return static_cast<int>(files.size());
}

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH stands for the current directory, as in "/usr/bin::/bin".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Nearest rank, with no interpolation: for 10 values q = 0.5 gives rank 5, the fifth smallest, and
// q = 0.95 rounds 9.5 up to 10, the largest. The clamp keeps q = 0 from indexing before the start.
// The vector is a copy, so the caller's order stays.
double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

namespace {

std::mutex g_summaryMutex;
// Tables print in order of their titles, rows in the order they were added.
std::map<std::string, std::vector<std::string>> g_summary;

}  // namespace

void AddSummary(const std::string& table, const std::string& row) {
    std::lock_guard lock(g_summaryMutex);
    g_summary[table].push_back(row);
}

namespace {
std::atomic<bool> g_failed{false};
}  // namespace

// SkipWithError does not leave the benchmark function, so the caller must return by itself.
void Fail(benchmark::State& state, const std::string& why) {
    g_failed = true;
    state.SkipWithError(why.c_str());
}

bool AnyFailed() { return g_failed; }

bool StartPrinter(benchmark::State& state, sim::SimulatedPrinter& printer) {
    std::string error;
    if (printer.Start(&error)) return true;
    Fail(state, "simulated printer: " + error);
    return false;
}

namespace {

// NaN in figure or bare means not measured. format is kept as a pointer until PrintGoals, so it
// must live that long, and it must take exactly one double.
struct Goal {
    std::string what;
    double figure, limit, bare;
    bool strict;
    const char* format;
};
std::vector<Goal> g_goals;  // under g_summaryMutex

std::string GoalFigure(double value, const char* format) {
    if (std::isnan(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

void AddGoal(const std::string& what, double figure, double limit, bool strict, double bare,
             const char* format) {
    std::lock_guard lock(g_summaryMutex);
    g_goals.push_back({what, figure, limit, bare, strict, format});
}

void PrintGoals() {
    std::lock_guard lock(g_summaryMutex);
    if (g_goals.empty()) return;
    std::printf("\nGoals (met: figure <= limit, or < for a limit marked <; -: not measured)\n"
                "%-62s %12s  %10s  %8s  %-7s %12s\n",
                "measure", "figure", "limit", "ratio", "verdict", "bare loop");
    for (const Goal& g : g_goals) {
        // Comparisons with NaN are false, so an unmeasured goal would read as missed; the verdict
        // therefore tests measured first. A figure equal to its limit is met, unless the goal is
        // strict.
        const bool measured = !std::isnan(g.figure);
        const bool met = g.strict ? g.figure < g.limit : g.figure <= g.limit;
        const std::string limit = (g.strict ? "< " : "<= ") + GoalFigure(g.limit, g.format);
        std::printf("%-62s %12s  %10s  %8s  %-7s %12s\n", g.what.c_str(),
                    GoalFigure(g.figure, g.format).c_str(), limit.c_str(),
                    measured && g.limit != 0 ? GoalFigure(g.figure / g.limit, "%.3f").c_str() : "-",
                    !measured ? "-" : met ? "met" : "missed", GoalFigure(g.bare, g.format).c_str());
    }
    std::fflush(stdout);
}

void PrintSummary() {
    std::lock_guard lock(g_summaryMutex);
    for (const auto& [table, rows] : g_summary) {
        std::printf("\n%s\n", table.c_str());
        for (const auto& row : rows) std::printf("%s\n", row.c_str());
    }
    std::fflush(stdout);
}

}  // namespace kelvane::bench
