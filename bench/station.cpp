// Several printers at once: `kelvane --console` with one --device a printer
// (the watching kelvane and one `kelvane --console --handed-job` process a
// printer) against `zk7a-sim --count N`, both as processes, beside the same
// job on one printer (`kelvane --console --device D`, no watcher). The job is
// the Line group's: pages 0 to 31 (eight banks) at 115200 baud, 50 ms
// programming a bank. One printer and eight alternate; then eight with the
// watcher's standard error on a terminal (its live lines), eight apart (one
// kelvane a printer, no watcher: what eight upgrades at once cost by
// themselves), and 32 with where their time and CPU go.
//
// Wall time: from the spawn of kelvane to its exit. The tool's CPU: the
// watching kelvane and every printer's process, from getrusage
// (RUSAGE_CHILDREN) across the reap of kelvane; the watcher waits for each
// printer's process, so their CPU is in its children's total, which its own
// reap hands on to this process. /proc/PID/stat of kelvane, read after it
// ended and before it is reaped, splits the same total into the watcher's
// own and its children's, in clock ticks: the two must agree.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "benchmarks.h"
#include "runs.h"
#include "support.h"
#include "upgrade/upgrade.h"

namespace kelvane::bench {

namespace {

// A run takes about 50 s; room for a machine with other load.
constexpr auto RUN_TIMEOUT = 300s;

// What the simulated printers are asked to do, and how long a run may take.
struct Case {
    int low = 0;
    int high = 31;
    int baud = 115200;  // 0: unpaced
    std::chrono::milliseconds programTime{50};
    // Kept short, as in the Line group, and counted in the line's limit.
    std::chrono::milliseconds readyDelay{1};
    std::chrono::seconds timeout = RUN_TIMEOUT;
};

// Eight printers are the case a station is built for; 32 shows where the
// cost of each further printer goes.
constexpr int FEW = 8;
constexpr int MANY = 32;
// Eight printers take at most 2 % longer than one.
constexpr double OVERHEAD_TARGET = 0.02;
// The whole tool, watcher and printers' processes, under 2 % of one core.
constexpr double CPU_TARGET = 0.02;
// The Line group's target: a printer's transfer within 1 % of the line's limit.
constexpr double PACING_TARGET = 0.01;
// The simulated printers end once the last port has closed.
constexpr auto SIM_END_TIMEOUT = 30s;
// Start-ups averaged for the CPU of one printer's process starting.
constexpr int STARTUP_SAMPLES = 20;
// The live lines' terminal: the size a terminal window opens with.
constexpr unsigned short TERMINAL_ROWS = 24;
constexpr unsigned short TERMINAL_COLUMNS = 80;

// Console lines the times are taken from; the texts are the Chinese ones
// (--language zh), which the tool prints as they are.
const char* const PORT_OPENED = "log: COMini 9600opened";
const std::string STATUS = "status: ";
const std::string CONNECTED = STATUS + text::CONNECTED;
const std::string COMPLETE = STATUS + text::COMPLETE;
const std::string OUTCOME = "summary: outcome ";
const std::string SUMMARY_TIME = "summary: time ";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One printer as the tool's lines and the simulated printer's show it;
// times in seconds from the spawn of kelvane.
struct Printer {
    std::optional<double> portOpen;   // its process has the port open and set
    std::optional<double> connected;  // ready answer: the first block is next
    std::optional<double> complete;   // the last bank's 0x05
    std::optional<double> simEnd;     // the simulated printer's upgrade line
    std::string outcome;
    std::string lastStatus;   // where a printer that did not end stood
    double summaryTime = -1;  // "summary: time", tenths of a second
    bool clean = false;       // as the simulated printer saw it

    std::optional<double> Transfer() const {
        if (!connected || !complete) return std::nullopt;
        return *complete - *connected;
    }
};

enum class Form {
    Lines,       // the watcher's standard error not a terminal: the printers' lines
    Terminal,    // on a terminal: live lines
    SideBySide,  // no watcher: one kelvane a printer, each on its own
};

struct StationRun {
    int printers = 0;
    Form form = Form::Lines;
    bool ok = false;
    std::string failure;
    double wall = 0;
    CpuSplit tool;    // getrusage across the reap of kelvane
    ProcTimes ticks;  // kelvane's /proc/PID/stat as it ended (apart: the sum of theirs)
    double sim = 0;   // zk7a-sim's CPU over its life
    std::size_t terminalBytes = 0;
    std::map<std::string, Printer> byDevice;

    double CpuShare() const { return wall > 0 ? tool.Total() / wall : 0; }
    std::vector<double> Transfers() const {
        std::vector<double> out;
        for (const auto& [device, p] : byDevice)
            if (const auto t = p.Transfer()) out.push_back(*t);
        return out;
    }
    std::vector<double> PortOpens() const {
        std::vector<double> out;
        for (const auto& [device, p] : byDevice)
            if (p.portOpen) out.push_back(*p.portOpen);
        return out;
    }
};

const char* FormName(Form form) {
    switch (form) {
        case Form::Lines:
            return "lines";
        case Form::Terminal:
            return "terminal";
        case Form::SideBySide:
            return "apart";
    }
    return "";
}

// A pseudo-terminal for the tool's standard error, so that it draws its
// live lines as on a person's terminal; what it draws is read and counted.
class Terminal {
public:
    Terminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        const winsize size{TERMINAL_ROWS, TERMINAL_COLUMNS, 0, 0};
        ::ioctl(m_master, TIOCSWINSZ, &size);
        if (m_slave >= 0) m_reader = std::thread([this] { Drain(); });
    }
    ~Terminal() { Finish(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Ok() const { return m_slave >= 0 || m_reader.joinable(); }
    int Slave() const { return m_slave; }
    // After the spawn: the tool holds the terminal alone, and its exit ends
    // the reading.
    void CloseSlave() {
        if (m_slave >= 0) ::close(m_slave);
        m_slave = -1;
    }
    // Bytes the tool wrote; once it has ended.
    std::size_t Finish() {
        CloseSlave();
        if (m_reader.joinable()) m_reader.join();
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
        return m_bytes;
    }

private:
    void Drain() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                m_bytes += static_cast<std::size_t>(n);
            } else if (!(n < 0 && errno == EINTR)) {
                return;  // EIO: no process holds the terminal any more
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::size_t m_bytes = 0;  // the reader's until it is joined
    std::thread m_reader;
};

// Takes one line of the tool's standard output: of `known`, when only one
// printer's kelvane printed it. With several printers their lines come as
// "DEVICE: LINE", the table's rows as "DEVICE  outcome  banks  time sha256".
void TakeToolLine(StationRun& run, Printer* known, const std::string& line, double at) {
    std::string text = line;
    Printer* printer = known ? known : run.printers == 1 ? &run.byDevice.begin()->second : nullptr;
    if (!printer) {
        for (auto& [device, p] : run.byDevice) {
            if (StartsWith(line, device + ": ")) {
                printer = &p;
                text = line.substr(device.size() + 2);
                break;
            }
            if (StartsWith(line, device + " ")) {  // a row of the table
                std::istringstream row(line.substr(device.size()));
                std::string outcome, banks;
                double seconds = -1;
                row >> outcome >> banks >> seconds;
                if (p.outcome.empty()) p.outcome = outcome;
                if (p.summaryTime < 0) p.summaryTime = seconds;
                return;
            }
        }
        if (!printer) return;  // the watcher's own lines
    }
    if (text == PORT_OPENED && !printer->portOpen) printer->portOpen = at;
    if (text == CONNECTED && !printer->connected) printer->connected = at;
    if (text == COMPLETE) printer->complete = at;
    if (StartsWith(text, STATUS)) printer->lastStatus = text.substr(STATUS.size());
    if (StartsWith(text, OUTCOME)) printer->outcome = text.substr(OUTCOME.size());
    if (StartsWith(text, SUMMARY_TIME))
        printer->summaryTime = std::atof(text.c_str() + SUMMARY_TIME.size());
}

// "DEVICE: upgrade 1: pages 0 to 31, 8 banks, clean" (a single printer's
// without the device).
void TakeSimLine(StationRun& run, const std::string& line, double at) {
    std::string text = line;
    Printer* printer = nullptr;
    if (run.printers == 1) {
        printer = &run.byDevice.begin()->second;
    } else {
        for (auto& [device, p] : run.byDevice)
            if (StartsWith(line, device + ": ")) {
                printer = &p;
                text = line.substr(device.size() + 2);
            }
    }
    if (!printer || !StartsWith(text, "upgrade ")) return;
    printer->simEnd = at;
    const std::string clean = ", clean";
    printer->clean = text.size() >= clean.size() &&
                     text.compare(text.size() - clean.size(), clean.size(), clean) == 0;
}

// The simulated printers for one run.
std::vector<std::string> SimArgs(const Case& c, int printers) {
    std::vector<std::string> args{"--once", "--program-ms", std::to_string(c.programTime.count()),
                                  "--ready-delay", std::to_string(c.readyDelay.count())};
    if (c.baud > 0) args.insert(args.end(), {"--baud", std::to_string(c.baud)});
    if (printers > 1) args.insert(args.end(), {"--count", std::to_string(printers)});
    return args;
}

// One kelvane's lines until it closes its standard output, and when that
// was; or until the deadline, when it did not.
struct Lines {
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    Clock::time_point closed;
    bool ended = false;  // its standard output closed before the deadline
};

Lines ReadAll(Child& child, Clock::time_point deadline) {
    Lines out;
    std::string line;
    Clock::time_point at;
    while (child.ReadLine(line, deadline, &at)) out.lines.emplace_back(line, at);
    out.closed = Clock::now();
    out.ended = out.closed < deadline;
    return out;
}

// A kelvane that has closed its standard output is waited for; one that
// has not by the deadline is ended (an Abort for each of its printers,
// then SIGKILL). The wait status, or -1 when it did not end by itself.
int WaitOrEnd(Child& tool, const Lines& lines, const std::function<void()>& atExit) {
    const int status = lines.ended ? tool.Wait(10s, atExit) : -1;
    if (status < 0) tool.End();
    return status;
}

// Where each printer stood, for a run that did not end.
std::string LastStatuses(const StationRun& run) {
    std::string out;
    for (const auto& [device, p] : run.byDevice)
        out += (out.empty() ? "" : ", ") + device + ": " +
               (p.lastStatus.empty() ? "-" : p.lastStatus);
    return out;
}

// The end of a run: the simulated printers end by themselves (--once) once
// every port has closed, or are told to when the tool failed; then whether
// every printer completed and was clean.
void EndRun(StationRun& run, const Case& c, SimProcess& sim, std::thread& simReader,
            const Lines& simLines, Clock::time_point spawned, const CpuSplit& afterTool,
            const std::vector<int>& statuses) {
    const bool toolOk = std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 0; });
    const auto simEnd = std::min<std::chrono::milliseconds>(SIM_END_TIMEOUT, c.timeout);
    const bool simEnded = sim.Process().Wait(toolOk ? simEnd : 0s) >= 0;
    if (!simEnded) {
        sim.Process().Signal(SIGTERM);
        sim.Process().Wait(5s);
    }
    simReader.join();
    run.sim = (ReapedChildrenCpu() - afterTool).Total();
    for (const auto& [text, when] : simLines.lines) TakeSimLine(run, text, Seconds(when - spawned));

    for (const int status : statuses) {
        if (status < 0) {
            run.failure = "kelvane did not end within " + std::to_string(c.timeout.count()) +
                          " s; the printers' last statuses: " + LastStatuses(run);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            run.failure = "kelvane exit status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        if (!run.failure.empty()) break;
    }
    if (run.failure.empty() && !simEnded) run.failure = "the simulated printers did not end";
    if (run.failure.empty()) {
        for (const auto& [device, p] : run.byDevice) {
            if (p.outcome != "completed") {
                run.failure = device + ": outcome '" + p.outcome + "'";
                break;
            }
            if (!p.clean) {
                run.failure = device + ": the simulated printer saw no clean upgrade";
                break;
            }
        }
    }
    run.ok = run.failure.empty();
}

// `printers` at once through one kelvane (one printer: kelvane --console
// --device D, no watcher).
StationRun RunStationOnce(const Case& c, const ScratchDir& dir, int printers, Form form) {
    StationRun run;
    run.printers = printers;
    run.form = form;
    // Nothing of this process's is reaped from here until kelvane is.
    const CpuSplit before = ReapedChildrenCpu();
    SimProcess sim(SimArgs(c, printers), printers);
    if (!sim.Ok()) {
        run.failure = "no simulated printers";
        return run;
    }
    for (const std::string& device : sim.Devices()) run.byDevice[device];

    std::unique_ptr<Terminal> tty;
    if (form == Form::Terminal) {
        tty = std::make_unique<Terminal>();
        if (!tty->Ok()) {
            run.failure = "no pseudo-terminal";
            return run;
        }
    }
    std::vector<std::string> argv{KelvaneExe(), "--console", "--language", "zh"};
    for (const std::string& device : sim.Devices()) argv.insert(argv.end(), {"--device", device});
    argv.push_back(dir.Path());
    const auto deadline = Clock::now() + c.timeout;
    Child tool(argv, dir.Path(), tty ? tty->Slave() : -1);
    if (tty) tty->CloseSlave();
    if (!tool.Started()) {
        run.failure = "kelvane did not start";
        return run;
    }
    // The simulated printers' lines, read beside the tool's: when each
    // printer saw its upgrade end, and whether it was clean.
    Lines simLines;
    std::thread simReader([&] { simLines = ReadAll(sim.Process(), deadline); });

    const Lines toolLines = ReadAll(tool, deadline);
    for (const auto& [line, at] : toolLines.lines)
        TakeToolLine(run, nullptr, line, Seconds(at - tool.StartedAt()));
    // Ended here when it hangs, so that its terminal closes too.
    const int status = WaitOrEnd(tool, toolLines, [&] {
        run.wall = Seconds(Clock::now() - tool.StartedAt());
        run.ticks = ReadProcTimes(tool.Pid());
    });
    const CpuSplit afterTool = ReapedChildrenCpu();
    run.tool = afterTool - before;
    if (printers == 1)
        std::swap(run.ticks.self, run.ticks.children);  // no watcher: the printer's own
    if (tty) run.terminalBytes = tty->Finish();
    EndRun(run, c, sim, simReader, simLines, tool.StartedAt(), afterTool, {status});
    return run;
}

// For comparison: `printers` kelvanes of one printer each, started side by
// side (one job folder each: a folder is locked by the kelvane that uses
// it), no watcher. Wall: the first spawn to the last exit.
StationRun RunSideBySide(const Case& c, int printers) {
    StationRun run;
    run.printers = printers;
    run.form = Form::SideBySide;
    std::vector<std::unique_ptr<ScratchDir>> dirs;
    for (int i = 0; i < printers; ++i) {
        dirs.push_back(std::make_unique<ScratchDir>());
        dirs.back()->WriteJob(c.low, c.high);
    }
    const CpuSplit before = ReapedChildrenCpu();
    SimProcess sim(SimArgs(c, printers), printers);
    if (!sim.Ok()) {
        run.failure = "no simulated printers";
        return run;
    }
    for (const std::string& device : sim.Devices()) run.byDevice[device];
    const auto deadline = Clock::now() + c.timeout;
    std::vector<std::unique_ptr<Child>> tools;
    for (int i = 0; i < printers; ++i) {
        const ScratchDir& dir = *dirs[static_cast<std::size_t>(i)];
        tools.push_back(std::make_unique<Child>(
            std::vector<std::string>{KelvaneExe(), "--console", "--language", "zh", "--device",
                                     sim.Devices()[static_cast<std::size_t>(i)], dir.Path()},
            dir.Path()));
        if (!tools.back()->Started()) {
            run.failure = "kelvane did not start";
            return run;
        }
    }
    const Clock::time_point spawned = tools.front()->StartedAt();
    Lines simLines;
    std::thread simReader([&] { simLines = ReadAll(sim.Process(), deadline); });
    std::vector<Lines> toolLines(tools.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < tools.size(); ++i)
        readers.emplace_back([&, i] { toolLines[i] = ReadAll(*tools[i], deadline); });
    for (std::thread& reader : readers) reader.join();
    std::vector<int> statuses;
    Clock::time_point last = spawned;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        Printer& printer = run.byDevice[sim.Devices()[i]];
        for (const auto& [line, at] : toolLines[i].lines)
            TakeToolLine(run, &printer, line, Seconds(at - spawned));
        statuses.push_back(WaitOrEnd(*tools[i], toolLines[i], [&] {
            const ProcTimes t = ReadProcTimes(tools[i]->Pid());
            run.ticks.children.user += t.self.user;
            run.ticks.children.sys += t.self.sys;
        }));
        // Its standard output closes as it exits.
        last = std::max(last, toolLines[i].closed);
    }
    run.wall = Seconds(last - spawned);
    const CpuSplit afterTool = ReapedChildrenCpu();
    run.tool = afterTool - before;
    EndRun(run, c, sim, simReader, simLines, spawned, afterTool, statuses);
    return run;
}

// Runs are numbered in the order they ran, across the benchmarks.
int NextRunNumber() {
    static int number = 0;
    return ++number;
}

// 1-printer runs of this program run, the baseline of every later run.
std::vector<StationRun>& OnePrinterRuns() {
    static std::vector<StationRun> runs;
    return runs;
}

double MeanWall(const std::vector<StationRun>& runs) {
    double sum = 0;
    for (const StationRun& r : runs) sum += r.wall;
    return runs.empty() ? 0 : sum / static_cast<double>(runs.size());
}

std::string Joined(const std::vector<double>& values, const char* format) {
    std::string out;
    for (const double v : values) {
        char text[32];
        std::snprintf(text, sizeof text, format, v);
        out += (out.empty() ? "" : " / ") + std::string(text);
    }
    return out.empty() ? "-" : out;
}

double TransferLimit(const Case& c) {
    return c.baud > 0
               ? LineLimitOf(c.low, c.high, c.baud, Waits{}, c.programTime, c.readyDelay).transfer
               : 0;
}

// Over the limit, as a fraction; nothing when unpaced.
std::optional<double> OverLimit(const Case& c, double transfer) {
    const double limit = TransferLimit(c);
    if (limit <= 0) return std::nullopt;
    return transfer / limit - 1;
}

std::string CaseText(const Case& c) {
    char text[160];
    if (c.baud > 0)
        std::snprintf(text, sizeof text, "pages %d-%d at %d baud, %lld ms programming per bank",
                      c.low, c.high, c.baud, static_cast<long long>(c.programTime.count()));
    else
        std::snprintf(text, sizeof text, "pages %d-%d, unpaced", c.low, c.high);
    return text;
}

// A row of the runs table; `baseline` the wall time of one printer, 0 for
// none.
void AddRunRow(const Case& c, const StationRun& run, double baseline) {
    const int index = NextRunNumber();
    char over[16] = "-";
    if (baseline > 0 && run.printers > 1)
        std::snprintf(over, sizeof over, "%.2f", (run.wall / baseline - 1) * 100);
    const std::vector<double> transfers = run.Transfers();
    char pacing[32] = "-";
    if (!transfers.empty()) {
        const auto best = OverLimit(c, Quantile(transfers, 0));
        const auto worst = OverLimit(c, Quantile(transfers, 1));
        if (best && worst)
            std::snprintf(pacing, sizeof pacing, "%.3f / %.3f", *best * 100, *worst * 100);
    }
    const std::vector<double> opens = run.PortOpens();
    char opened[16] = "-";
    if (!opens.empty()) std::snprintf(opened, sizeof opened, "%.1f", Quantile(opens, 1) * 1e3);
    const double ticks = run.ticks.self.Total() + run.ticks.children.Total();
    char row[512];
    std::snprintf(
        row, sizeof row,
        "%3d  %8d  %-8s  %7.3f  %8s  %10.3f  %6.2f  %9.2f  %10.2f  %8.2f  %10.3f  %13s  %14s",
        index, run.printers, FormName(run.form), run.wall, over, run.tool.Total(),
        run.CpuShare() * 100, run.ticks.self.Total(), run.ticks.children.Total(), ticks, run.sim,
        opened, pacing);
    AddSummary(
        "Station: kelvane --console, one --device a printer, against zk7a-sim --count N; " +
            CaseText(c) +
            "\n"
            "wall: spawn to exit; tool CPU: the watching kelvane and every printer's process "
            "(getrusage), % of one core over the wall;\n"
            "watcher, printers: the same split by /proc/PID/stat of kelvane (10 ms ticks), sum: "
            "both; ports open: spawn to the last printer's port open;\n"
            "transfer: each printer's connected status to its completed status, over the line's "
            "limit of " +
            [&] {
                char limit[32];
                std::snprintf(limit, sizeof limit, "%.3f s", TransferLimit(c));
                return std::string(c.baud > 0 ? limit : "- (unpaced)");
            }() +
            " (best / worst printer).\n"
            "output: the watcher's printers' lines on a pipe, or live lines on a terminal; apart: "
            "one kelvane a printer, no watcher\n"
            "run  printers  output     wall s  over 1 %  tool CPU s   CPU %  watcher s  printers s"
            "     sum s  zk7a-sim s  ports open ms  transfer over %",
        row);
}

void SetRunCounters(benchmark::State& state, const std::string& prefix, const StationRun& run) {
    state.counters[prefix + "wall_s"] = run.wall;
    state.counters[prefix + "tool_cpu_s"] = run.tool.Total();
    state.counters[prefix + "tool_cpu_pct"] = run.CpuShare() * 100;
    state.counters[prefix + "sim_cpu_s"] = run.sim;
}

const char* Verdict(bool met) {
    return met ? "met" : "missed";
}

void AddTargetRow(const std::string& what, const std::vector<double>& overheads,
                  const std::vector<double>& cpu) {
    const bool overheadMet = std::all_of(overheads.begin(), overheads.end(),
                                         [](double o) { return o <= OVERHEAD_TARGET; });
    const bool cpuMet =
        std::all_of(cpu.begin(), cpu.end(), [](double c) { return c < CPU_TARGET; });
    std::vector<double> overheadPct, cpuPct;
    for (const double o : overheads) overheadPct.push_back(o * 100);
    for (const double c : cpu) cpuPct.push_back(c * 100);
    char row[512];
    std::snprintf(row, sizeof row, "%-22s  %-30s  %-7s  %-30s  %s", what.c_str(),
                  Joined(overheadPct, "%.2f").c_str(),
                  overheads.empty() ? "-" : Verdict(overheadMet), Joined(cpuPct, "%.2f").c_str(),
                  Verdict(cpuMet));
    AddSummary(
        "Station targets: wall time over one printer's (the 1-printer run beside it), at most 2 %; "
        "tool CPU under 2 % of one core\n"
        "printers                over 1 printer % (each run)       target   tool CPU % (each run)"
        "            target",
        row);
}

bool HaveKelvane(benchmark::State& state) {
    if (!KelvaneExe().empty()) return true;
    Fail(state, "kelvane was not built (KELVANE_BUILD_APP is off)");
    return false;
}

// One printer and `printers` in turn, as `plan` says (1, 8, 1, 8: drift
// shows); each run of several printers is set against the 1-printer run
// before it.
void Alternated(benchmark::State& state, Case c, std::vector<int> plan) {
    if (!HaveKelvane(state)) return;
    ScratchDir dir;
    dir.WriteJob(c.low, c.high);
    std::vector<StationRun> runs;
    for (auto _ : state) {
        for (const int printers : plan) {
            StationRun run = RunStationOnce(c, dir, printers, Form::Lines);
            if (!run.ok) {
                Fail(state, std::to_string(printers) + " printers: " + run.failure);
                return;
            }
            runs.push_back(std::move(run));
        }
        state.SetIterationTime(runs.back().wall);
    }
    std::vector<double> overheads, cpu;
    std::vector<double> oneWalls, manyWalls;
    const StationRun* lastOne = nullptr;
    int many = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const StationRun& run = runs[i];
        AddRunRow(c, run, lastOne ? lastOne->wall : 0);
        if (run.printers == 1) {
            lastOne = &run;
            oneWalls.push_back(run.wall);
            OnePrinterRuns().push_back(run);
            continue;
        }
        many = run.printers;
        manyWalls.push_back(run.wall);
        cpu.push_back(run.CpuShare());
        if (lastOne) overheads.push_back(run.wall / lastOne->wall - 1);
    }
    if (!oneWalls.empty()) state.counters["wall_1_s"] = Quantile(oneWalls, 0.5);
    state.counters["wall_many_s"] = Quantile(manyWalls, 0.5);
    if (!overheads.empty()) state.counters["overhead_pct_max"] = Quantile(overheads, 1) * 100;
    state.counters["tool_cpu_pct_max"] = Quantile(cpu, 1) * 100;
    // The targets are for the paced job beside one printer; not for the smoke's.
    if (!overheads.empty()) AddTargetRow(std::to_string(many), overheads, cpu);
}

// `printers` once in `form`, against the 1-printer runs so far (one of its
// own when there were none). With `breakdown`, where the time and the CPU go.
void Once(benchmark::State& state, Case c, int printers, Form form, bool breakdown) {
    if (!HaveKelvane(state)) return;
    ScratchDir dir;
    dir.WriteJob(c.low, c.high);
    StationRun run;
    for (auto _ : state) {
        if (OnePrinterRuns().empty()) {
            StationRun one = RunStationOnce(c, dir, 1, Form::Lines);
            if (!one.ok) {
                Fail(state, "1 printer: " + one.failure);
                return;
            }
            AddRunRow(c, one, 0);
            OnePrinterRuns().push_back(std::move(one));
        }
        run = form == Form::SideBySide ? RunSideBySide(c, printers)
                                       : RunStationOnce(c, dir, printers, form);
        if (!run.ok) {
            Fail(state, std::to_string(printers) + " printers: " + run.failure);
            return;
        }
        state.SetIterationTime(run.wall);
    }
    const std::vector<StationRun>& ones = OnePrinterRuns();
    const double baseline = MeanWall(ones);
    AddRunRow(c, run, baseline);
    SetRunCounters(state, "", run);
    state.counters["overhead_pct"] = (run.wall / baseline - 1) * 100;
    const std::string what =
        std::to_string(printers) + (form == Form::Terminal     ? ", live lines"
                                    : form == Form::SideBySide ? " apart, no watcher"
                                                               : "");
    AddTargetRow(what, {run.wall / baseline - 1}, {run.CpuShare()});
    if (printers == MANY && form == Form::Lines)
        AddGoal(std::to_string(MANY) + " printers at once (whole process tree), % of one core",
                run.CpuShare() * 100, CPU_TARGET * 100, true, std::nan(""), "%.2f");
    if (form == Form::Terminal) {
        char row[256];
        std::snprintf(row, sizeof row,
                      "%d printers: live lines on a %dx%d terminal: %.1f KiB drawn, %.2f KiB/s",
                      printers, TERMINAL_COLUMNS, TERMINAL_ROWS,
                      static_cast<double>(run.terminalBytes) / 1024,
                      static_cast<double>(run.terminalBytes) / 1024 / run.wall);
        AddSummary("Station: live lines", row);
    }
    if (!breakdown) return;

    // The CPU of one printer's process starting and ending: one that finds
    // no port (spawn, load, job read, port refused, summary, exit).
    const CpuSplit before = ReapedChildrenCpu();
    std::vector<double> startMs;
    for (int i = 0; i < STARTUP_SAMPLES; ++i) {
        Child start({KelvaneExe(), "--console", "--language", "zh", "--device",
                     dir.File("no-such-port"), dir.Path()},
                    dir.Path());
        if (start.Wait(10s) < 0) {
            Fail(state, "a kelvane that finds no port did not end");
            return;
        }
        startMs.push_back(Seconds(Clock::now() - start.StartedAt()) * 1e3);
    }
    const CpuSplit startCpu = ReapedChildrenCpu() - before;
    const double startEach = startCpu.Total() / STARTUP_SAMPLES;

    const StationRun& one = ones.back();
    const std::vector<double> transfers = run.Transfers();
    const std::vector<double> opens = run.PortOpens();
    std::vector<double> simEnds, summaryTimes;
    for (const auto& [device, p] : run.byDevice) {
        if (p.simEnd) simEnds.push_back(*p.simEnd);
        summaryTimes.push_back(p.summaryTime);
    }
    const double n = printers;
    const std::string title =
        "Station, " + std::to_string(printers) +
        " printers: where the time and the CPU go (beside the last 1-printer run)\n"
        "what                                                         figure";
    auto add = [&](const char* what, const std::string& figure) {
        char row[512];
        std::snprintf(row, sizeof row, "%-60s %s", what, figure.c_str());
        AddSummary(title, row);
    };
    auto fmt = [](const char* format, auto... values) {
        char text[256];
        std::snprintf(text, sizeof text, format, values...);
        return std::string(text);
    };
    add("wall s (1 printer)",
        fmt("%.3f (%.3f), %+.2f %%", run.wall, one.wall, (run.wall / baseline - 1) * 100));
    add("spawn to a printer's port open ms: first / median / last",
        fmt("%.1f / %.1f / %.1f (1 printer: %.1f)", Quantile(opens, 0) * 1e3,
            Quantile(opens, 0.5) * 1e3, Quantile(opens, 1) * 1e3,
            one.PortOpens().empty() ? 0.0 : one.PortOpens().front() * 1e3));
    add("a printer's process alone, spawn to exit without a port, ms",
        fmt("median %.1f, CPU %.1f ms (user %.1f, sys %.1f)", Quantile(startMs, 0.5),
            startEach * 1e3, startCpu.user / STARTUP_SAMPLES * 1e3,
            startCpu.sys / STARTUP_SAMPLES * 1e3));
    if (const auto best = OverLimit(c, Quantile(transfers, 0)),
        median = OverLimit(c, Quantile(transfers, 0.5)),
        worst = OverLimit(c, Quantile(transfers, 1));
        best && median && worst) {
        const auto oneOver =
            one.Transfers().empty() ? std::nullopt : OverLimit(c, one.Transfers().front());
        add("transfer over the line's limit %: best / median / worst",
            fmt("%.3f / %.3f / %.3f (1 printer: %.3f); within 1 %%: %s", *best * 100, *median * 100,
                *worst * 100, oneOver ? *oneOver * 100 : 0.0, Verdict(*worst <= PACING_TARGET)));
    }
    add("the simulated printers' upgrade ends, first to last, ms",
        fmt("%.1f", (Quantile(simEnds, 1) - Quantile(simEnds, 0)) * 1e3));
    add("summary: time of the printers, s: min / max",
        fmt("%.1f / %.1f (1 printer: %.1f)", Quantile(summaryTimes, 0), Quantile(summaryTimes, 1),
            one.byDevice.begin()->second.summaryTime));
    add("tool CPU s, % of one core",
        fmt("%.3f, %.2f %% (1 printer: %.3f, %.2f %%)", run.tool.Total(), run.CpuShare() * 100,
            one.tool.Total(), one.CpuShare() * 100));
    add("  getrusage user / sys s", fmt("%.3f / %.3f", run.tool.user, run.tool.sys));
    add("  /proc ticks, watcher + printers' processes s (the same total)",
        fmt("%.2f + %.2f = %.2f", run.ticks.self.Total(), run.ticks.children.Total(),
            run.ticks.self.Total() + run.ticks.children.Total()));
    add("  watcher: user / sys s, per printer ms",
        fmt("%.2f / %.2f, %.1f", run.ticks.self.user, run.ticks.self.sys,
            run.ticks.self.Total() / n * 1e3));
    add("  printers' processes: user / sys s, per printer ms",
        fmt("%.2f / %.2f, %.1f (1 printer's kelvane: %.1f)", run.ticks.children.user,
            run.ticks.children.sys, run.ticks.children.Total() / n * 1e3, one.tool.Total() * 1e3));
    add("  of which start-up and exit (measured alone) s, share",
        fmt("%.2f, %.0f %% of the printers' processes", startEach * n,
            run.ticks.children.Total() > 0 ? startEach * n / run.ticks.children.Total() * 100
                                           : 0.0));
    add("zk7a-sim CPU s, % of one core, per printer ms",
        fmt("%.3f, %.2f %%, %.1f (1 printer: %.3f)", run.sim, run.sim / run.wall * 100,
            run.sim / n * 1e3, one.sim));
    state.counters["startup_cpu_ms"] = startEach * 1e3;
}

// 32 printers, after one alone when no run before gave one; `breakdown`:
// where their time and CPU go.
void RegisterMany(bool breakdown) {
    const std::string many = "Station/" + std::to_string(MANY);
    benchmark::RegisterBenchmark(many.c_str(), Once, Case{}, MANY, Form::Lines, breakdown)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
}

}  // namespace

void RegisterStation(const Settings& settings) {
    if (settings.smoke) {
        // Two printers, one page, unpaced: that it runs (the first wake-up
        // wait and the completion pause make it about 3 s).
        const Case tiny{0, 0, 0, 0ms, 0ms, settings.Bound(RUN_TIMEOUT)};
        benchmark::RegisterBenchmark("Smoke/Station/2", Alternated, tiny, std::vector<int>{2})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
        return;
    }
    std::vector<int> plan;
    for (int round = 0; round < settings.stationRounds; ++round) plan.insert(plan.end(), {1, FEW});
    const std::string name = "Station/1_and_" + std::to_string(FEW) + "_alternated";
    benchmark::RegisterBenchmark(name.c_str(), Alternated, Case{}, plan)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    const std::string live = "Station/" + std::to_string(FEW) + "_on_a_terminal";
    benchmark::RegisterBenchmark(live.c_str(), Once, Case{}, FEW, Form::Terminal, false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    const std::string apart = "Station/" + std::to_string(FEW) + "_apart";
    benchmark::RegisterBenchmark(apart.c_str(), Once, Case{}, FEW, Form::SideBySide, false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    RegisterMany(true);
}

void RegisterStationGoals(const Settings&) { RegisterMany(false); }

}  // namespace kelvane::bench
