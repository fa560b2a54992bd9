#!/usr/bin/env python3
"""Where the CPU of several printers at once goes, from a perf profile of
the whole process tree: the watching kelvane and every printer's process.

  B=/tmp/benchbuild/bin
  $B/zk7a-sim --once --baud 115200 --program-ms 50 --ready-delay 1 --count 8 > devices &
  taskset -c 4-11 perf record -F 2000 -e cpu-clock --call-graph dwarf,16384 -o station.perf -- \\
      $B/kelvane --console --language zh --device D1 ... --device D8 JOBFOLDER
  perf script -i station.perf -F pid,tid,ip,sym > station.stacks
  bench/station_breakdown.py station.stacks 8 [TOOL_CPU_S]

Each sample is put in the first category its call stack matches. The
watcher is the process whose stacks hold RunStation. With TOOL_CPU_S (the
tool's CPU from a run without the profiler) the shares are also given in
milliseconds.
"""

import collections
import sys


# Each sample: (pid, tid, whether it was taken in the kernel, frames leaf first).
def read_samples(path):
    samples, frames, head = [], [], None
    with open(path, errors="replace") as f:
        for line in f:
            if not line.strip():
                if head and frames:
                    samples.append((head, frames))
                frames, head = [], None
            elif not line.startswith("\t"):
                pid, tid = line.split()[0].split("/")
                frames, head = [], (int(pid), int(tid))
            else:
                parts = line.strip().split(" ", 1)
                frames.append((parts[0], parts[1] if len(parts) > 1 else ""))
    if head and frames:
        samples.append((head, frames))
    # Kernel addresses are the top half of the address space.
    return [(pid, tid, int(fr[0][0], 16) >= 1 << 63, [name for _, name in fr])
            for (pid, tid), fr in samples]


def has(stack, *names):
    return any(n in frame for frame in stack for n in names)


LOADING = ("_dl_start", "_dl_relocate_object", "dl_main", "_dl_init", "load_elf_binary",
           "begin_new_exec", "bprm_execve", "_dl_map_object", "do_lookup_x")
EXITING = ("do_exit", "do_group_exit", "__run_exit_handlers", "_dl_fini", "exit_mmap")


def categorize(st, watcher):
    if has(st, *LOADING):
        return "start-up: loading the program (exec, dynamic loader)"
    if has(st, *EXITING):
        return "exit"
    if watcher:
        if has(st, "QProcess::start", "QProcessPrivate::startProcess", "forkfd", "kernel_clone"):
            return "watcher: starting the printers' processes"
        if has(st, "Station::Read", "Station::Take", "_q_canReadStandard", "canReadLine",
               "readyReadStandard"):
            return "watcher: a printer's lines (read, parse, relay)"
        if has(st, "_q_processDied", "_q_startupNotification", "processFinished"):
            return "watcher: a printer's process ended"
        if has(st, "g_main_context_iteration"):
            if has(st, "poll") and not has(st, "g_main_context_dispatch"):
                return "watcher: event loop, poll(2) and glib's prepare/check per wake-up"
            return "watcher: event loop, other dispatching"
        return "watcher: other (Qt set-up, the job, the table)"
    if has(st, "PrintProgressStep"):
        return "printer's process: a progress line at each block"
    if has(st, "SendBlocksProc"):
        return "printer's process: block sender"
    if has(st, "g_main_context_iteration", "QEventLoop::exec"):
        return "printer's process: window thread (event loop, port, replies)"
    return "printer's process: other (Qt set-up, job, port open, summary)"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    samples = read_samples(sys.argv[1])
    printers = int(sys.argv[2])
    tool_cpu = float(sys.argv[3]) if len(sys.argv) > 3 else None
    watchers = {pid for pid, _, _, st in samples if has(st, "RunStation")}
    counts = collections.Counter()
    kernel = collections.Counter()
    for pid, _, in_kernel, st in samples:
        cat = categorize(st, pid in watchers)
        counts[cat] += 1
        kernel[cat] += in_kernel
    total = sum(counts.values())
    if not total:
        sys.exit("no samples")
    print(f"{total} samples, {printers} printers; {100.0 * sum(kernel.values()) / total:.0f} % "
          f"of them in the kernel")
    print(f"{'share':>7}  {'ms':>7}  {'ms/printer':>10}  {'kernel':>6}  what")
    for cat, n in sorted(counts.items(), key=lambda kv: -kv[1]):
        ms = tool_cpu * 1e3 * n / total if tool_cpu else None
        ms_text = f"{ms:7.1f}  {ms / printers:10.2f}" if ms is not None else f"{'':>7}  {'':>10}"
        print(f"{100.0 * n / total:6.1f}%  {ms_text}  {100.0 * kernel[cat] / n:5.0f}%  {cat}")


if __name__ == "__main__":
    main()
