#pragma once
// The system calls of a traced upgrade (strace -f -o FILE), counted between
// the first and the last 1024-byte write, per block, in all and per thread.

#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::bench {

struct SyscallCount {
    bool ok = false;
    std::string failure;
    int blocks = 0;  // 1024-byte writes, the first one not counted
    double perBlock = 0;
    // Each thread's calls a block, busiest first, with its commonest calls.
    std::vector<std::pair<double, std::string>> threads;
};
// From the trace's text; `source` names it in a failure.
SyscallCount CountSyscalls(std::istream& trace, const std::string& source);
SyscallCount CountSyscalls(const std::string& traceFile);

}  // namespace kelvane::bench
