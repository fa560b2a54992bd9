#!/usr/bin/env python3
"""Where the tool's CPU time per block goes, from a perf profile of the
bench's Profile group (the tool's upgrades alone):

  taskset -c 4-11 perf record -F 2000 -e cpu-clock --call-graph dwarf,32768 \\
      -o tool.perf -- build/bin/kelvane_bench --benchmark_filter=Profile --cost-iterations=40
  perf script -i tool.perf --comms kelvane_bench -F tid,ip,sym > tool.stacks
  bench/profile_breakdown.py tool.stacks 40 [CPU_US_PER_BLOCK]

Each sample is put in the first category its call stack matches; the shares
are of the samples taken inside the upgrade (the window thread's event loop
and the block sender). With CPU_US_PER_BLOCK (the tool's CPU per block from
a run without the profiler: tool_cpu_ms_MiB / 1.024) the shares are also
given in microseconds per block.
"""

import collections
import sys

BLOCKS_PER_UPGRADE = 512  # pages 0 to 31


# Each sample: (whether it was taken in the kernel, its frames leaf first).
def read_samples(path):
    samples, frames, started = [], [], False
    with open(path, errors="replace") as f:
        for line in f:
            if not line.strip():
                if started and frames:
                    samples.append(frames)
                frames, started = [], False
            elif not line.startswith("\t"):
                frames, started = [], True  # the thread id line
            else:
                parts = line.strip().split(" ", 1)
                frames.append((parts[0], parts[1] if len(parts) > 1 else ""))
    if started and frames:
        samples.append(frames)
    # Kernel addresses are the top half of the address space.
    return [(int(fr[0][0], 16) >= 1 << 63, [name for _, name in fr]) for fr in samples]


def has(stack, *names):
    return any(n in frame for frame in stack for n in names)


# (thread, category) by the first match; the stack is leaf first.
def categorize(st):
    if has(st, "SendBlocksProc"):
        if has(st, "AutoResetEvent::Wait"):
            return "block sender", "waiting for the send event (futex wait, switched out and in)"
        if has(st, "LockedFile::ReadAt"):
            return "block sender", "pread(2) of the block"
        if has(st, "CMSComm::Output"):
            return "block sender", "Output: mutex, queue, eventfd write to wake the window thread"
        return "block sender", "copy, sum, checks, block bar"
    if not has(st, "QEventLoop::exec"):
        return None
    if not has(st, "g_main_context_dispatch", "sendPostedEvents", "QSocketNotifier::activated"):
        if has(st, "poll"):
            return "window thread", "event loop: poll(2), switched out and in"
        return "window thread", "event loop: its own work (glib prepare, check)"
    if has(st, "pthread_cond_signal", "futex_wake", "AutoResetEvent::Set"):
        return "window thread", "send event: releasing the block sender (futex wake)"
    if has(st, "sendPostedEvents"):
        return "window thread", "send event: the queued send check (CheckSend, OnComm)"
    if has(st, "postEvent"):
        return "window thread", "send event: bytesWritten posts the check (wakes the loop)"
    if has(st, "OnPrinterReply", "CheckReceive"):
        return "window thread", "printer replies (once a bank)"
    if has(st, "QIODevice::write", "writeData"):
        return "window thread", "QSerialPort::write: buffering, write notifier on"
    if has(st, "WriteQueued", "eventfd_read") or (
            has(st, "QSocketNotifier::activated") and has(st, "__GI___libc_read")):
        return "window thread", "woken by the sender: eventfd read, queue taken"
    if has(st, "file_tty_write", "pty_write", "tty_write"):
        return "window thread", "write(2) of the block to the pseudo-terminal"
    if has(st, "g_source_remove_poll", "g_source_add_poll", "unregisterSocketNotifier",
           "registerSocketNotifier", "eventfd_write", "__GI___libc_write"):
        return "window thread", "write notifier on/off (glib wakes its own loop)"
    return "window thread", "Qt and glib dispatching (notifier objects, signals, slots)"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    samples = read_samples(sys.argv[1])
    blocks = int(sys.argv[2]) * BLOCKS_PER_UPGRADE
    per_block = float(sys.argv[3]) if len(sys.argv) > 3 else None
    counts = collections.Counter()
    kernel = collections.Counter()
    for in_kernel, st in samples:
        cat = categorize(st)
        if cat is None:
            continue
        counts[cat] += 1
        kernel[cat] += in_kernel
    total = sum(counts.values())
    if not total:
        sys.exit("no samples inside the upgrade")
    in_kernel = sum(kernel.values())
    print(f"{total} samples inside the upgrade over {blocks} blocks; "
          f"{100.0 * in_kernel / total:.0f} % of them in the kernel")
    print(f"{'share':>7}  {'us/block':>8}  {'thread':<14} what")
    for (thread, what), n in sorted(counts.items(), key=lambda kv: -kv[1]):
        us = f"{per_block * n / total:8.1f}" if per_block else f"{'':>8}"
        print(f"{100.0 * n / total:6.1f}%  {us}  {thread:<14} {what}")


if __name__ == "__main__":
    main()
