#include "processruns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "runs.h"
#include "upgrade/sendplan.h"

namespace kelvane::bench {

namespace {

std::string SelfExe() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

constexpr const char* BARE_UPGRADE = "--bare-upgrade";
// The last argument: how the loop hands a block to the line.
constexpr const char* ITSELF = "itself";
constexpr const char* HANDOVER = "handover";
constexpr auto BARE_TIMEOUT = 300s;


}  // namespace

std::vector<std::string> ToolArgv(const std::string& device, const std::string& dir) {
    return {KelvaneExe(), "--console", "--device", device, dir};
}

std::vector<std::string> BareArgv(const std::string& device, const std::string& image, int low,
                                  int high, Handover handover) {
    return {SelfExe(), BARE_UPGRADE, device, image, std::to_string(low), std::to_string(high),
            handover == Handover::Thread ? HANDOVER : ITSELF};
}

int BareUpgradeMain(const std::vector<std::string>& args) {
    if (args.size() != 5 || (args[4] != ITSELF && args[4] != HANDOVER)) {
        std::fprintf(stderr, "kelvane_bench %s DEVICE IMAGE LOW HIGH %s|%s: %zu arguments given\n",
                     BARE_UPGRADE, ITSELF, HANDOVER, args.size());
        return 2;
    }
    const Run run = RunBare(args[0], args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                            Waits{}, BARE_TIMEOUT,
                            args[4] == HANDOVER ? Handover::Thread : Handover::None);
    if (!run.ok) std::fprintf(stderr, "kelvane_bench %s: %s\n", BARE_UPGRADE, run.failure.c_str());
    return run.ok ? 0 : 1;
}

ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& dir,
                      sim::SimulatedPrinter& printer, int banks, int blocks,
                      std::chrono::seconds timeout) {
    ProcessRun run;
    const sim::Status start = printer.GetStatus();
    // Nothing else of this process's is reaped until this child is.
    const CpuSplit before = ReapedChildrenCpu();
    Child child(argv, dir);
    run.spawned = child.StartedAt();
    if (!child.Started()) {
        run.failure = "could not start " + argv.front();
        return run;
    }
    const auto deadline = run.spawned + timeout;
    // Its lines are not needed, but a full pipe would hold it up.
    std::thread drain([&] {
        std::string line;
        while (child.ReadLine(line, deadline)) {
        }
    });
    auto until = [&](const std::function<bool(const sim::Status&)>& reached, const char* what,
                     Clock::time_point& at) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (run.failure.empty() && !printer.WaitUntil(reached, std::max(left, 0ms))) {
            run.failure = std::string("the printer saw no ") + what + " within " +
                          std::to_string(timeout.count()) + " s; it stood at: " + printer.State();
        }
        at = Clock::now();
        return run.failure.empty();
    };
    const std::size_t sent = start.bytesSent;
    Clock::time_point lastBlock;
    if (until([&](const sim::Status& s) { return s.wakeFrames > start.wakeFrames; },
              "wake-up frame", run.firstWake) &&
        until([&](const sim::Status& s) { return s.bytesSent >= sent + 1; }, "wake-up answer",
              run.wakeAnswer) &&
        until([&](const sim::Status& s) { return s.bytesSent >= sent + 2; }, "ready answer",
              run.ready)) {
        run.cpuReady = ProcessCpuClock(child.Pid());
        run.switchesReady = ReadProcCpu(child.Pid()).switches;
    }
    // Each block as the printer reads it whole; a wake-up that finds more
    // than one new block gives no block time, nor does a bank's first block
    // (the time before it is the bank's turnaround).
    int seen = start.blocks;
    Clock::time_point last;
    while (run.failure.empty() && seen < start.blocks + blocks) {
        int now = seen;
        const bool ok = until(
            [&](const sim::Status& s) {
                now = s.blocks;
                return s.blocks > seen;
            },
            "last block", lastBlock);
        const int done = seen - start.blocks;
        if (ok && now == seen + 1 && done > 0 && done % BLOCKS_PER_BANK != 0)
            run.blockUs.push_back(std::chrono::duration<double, std::micro>(lastBlock - last).count());
        seen = now;
        last = lastBlock;
    }
    if (run.failure.empty()) {
        run.switchesLastBlock = ReadProcCpu(child.Pid()).switches;
        run.blocks = blocks;
    }
    if (until(
            [&](const sim::Status& s) {
                return s.bytesSent >= sent + 2 + 2 * static_cast<std::size_t>(banks);
            },
            "last bank's 0x05", run.lastAnswer))
        run.cpuLastAnswer = ProcessCpuClock(child.Pid());
    int status = -1;
    if (run.failure.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        status = child.Wait(std::max(left, 0ms), [&] { run.exited = Clock::now(); });
    }
    if (status < 0) child.End();
    drain.join();
    run.cpuTotal = (ReapedChildrenCpu() - before).Total();
    if (run.failure.empty() && status < 0)
        run.failure = "did not end within " + std::to_string(timeout.count()) + " s";
    else if (run.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        run.failure = "ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                      "; its last line: \"" + child.LastLine() + "\"";
    if (!run.failure.empty()) run.failure = argv.front() + ": " + run.failure;
    run.ok = run.failure.empty();
    return run;
}

SyscallCount CountSyscalls(const std::string& traceFile) {
    SyscallCount count;
    std::ifstream in(traceFile);
    if (!in) {
        count.failure = "no trace in " + traceFile;
        return count;
    }
    // One entry a call as it started, and the place of each 1024-byte write
    // as it returned ("<... write resumed>) = 1024" when another thread's
    // call came between).
    struct Call {
        int tid;
        std::string name;
    };
    std::vector<Call> calls;
    std::vector<std::size_t> blockWrites;  // the number of calls started before each
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int tid = 0;
        std::string rest;
        if (!(fields >> tid)) continue;
        std::getline(fields >> std::ws, rest);
        std::string name;
        const std::string resumed = "<... ";
        if (rest.compare(0, resumed.size(), resumed) == 0) {
            name = rest.substr(resumed.size(), rest.find(' ', resumed.size()) - resumed.size());
        } else {
            const auto paren = rest.find('(');
            if (paren == std::string::npos || rest[0] == '-' || rest[0] == '+') continue;
            name = rest.substr(0, paren);
            calls.push_back({tid, name});
        }
        const bool isWrite = name == "write" || name == "writev" || name == "pwrite64";
        const std::string block = " = 1024";
        if (isWrite && rest.size() >= block.size() &&
            rest.compare(rest.size() - block.size(), block.size(), block) == 0)
            blockWrites.push_back(calls.size());
    }
    if (blockWrites.size() < 2) {
        count.failure = "fewer than two 1024-byte writes in " + traceFile;
        return count;
    }
    count.blocks = static_cast<int>(blockWrites.size()) - 1;
    std::map<int, std::map<std::string, int>> byThread;
    long total = 0;
    for (std::size_t i = blockWrites.front(); i < blockWrites.back(); ++i) {
        ++byThread[calls[i].tid][calls[i].name];
        ++total;
    }
    count.perBlock = static_cast<double>(total) / count.blocks;
    for (const auto& [tid, names] : byThread) {
        long n = 0;
        std::vector<std::pair<int, std::string>> sorted;
        for (const auto& [name, k] : names) {
            n += k;
            sorted.emplace_back(k, name);
        }
        std::sort(sorted.rbegin(), sorted.rend());
        char text[512];
        int used = std::snprintf(text, sizeof text, "thread %d:", tid);
        for (std::size_t i = 0; i < sorted.size() && i < 6 && used < 400; ++i)
            used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                                  " %s %.2f", sorted[i].second.c_str(),
                                  static_cast<double>(sorted[i].first) / count.blocks);
        count.threads.emplace_back(static_cast<double>(n) / count.blocks, text);
    }
    std::sort(count.threads.rbegin(), count.threads.rend());
    count.ok = true;
    return count;
}

std::string StraceExe() { return FindOnPath("strace"); }

}  // namespace kelvane::bench
