/*
 * Turns a strace text into system calls per 1024-byte block. A first pass lists the started calls
 * in trace order and notes how many had started when a block write returned. The stretch between
 * the first and last of those marks is then tallied by thread and divided by the number of blocks.
 * The overload taking a file name opens the file and hands the stream to the other one.
 */
#include "syscallcount.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace kelvane::bench {

SyscallCount CountSyscalls(std::istream& in, const std::string& source) {
    SyscallCount count;
    // One entry a call as it started, and the place of each 1024-byte write
    // as it returned ("<... write resumed>) = 1024" when another thread's
    // call came between).
    struct Call {
        int tid;
        std::string name;
    };
    std::vector<Call> calls;
    // A mark is also the index in `calls` of the first call started after that write was seen to
    // return. The range from first to last mark therefore leaves out the first block write and
    // takes in the last.
    std::vector<std::size_t> blockWrites;  // the number of calls started before each
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int tid = 0;
        std::string rest;
        if (!(fields >> tid)) continue;
        std::getline(fields >> std::ws, rest);
        std::string name;
        // A resumed line yields a name but no new entry in `calls`, since its call was listed
        // where it began.
        const std::string resumed = "<... ";
        if (rest.compare(0, resumed.size(), resumed) == 0) {
            name = rest.substr(resumed.size(), rest.find(' ', resumed.size()) - resumed.size());
        } else {
            const auto paren = rest.find('(');
            // Signal and exit lines start with '-' or '+' and are no calls, even if they hold a
            // parenthesis.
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
    // Two marks make `blocks` at least 1, so the divisions below never divide by zero.
    if (blockWrites.size() < 2) {
        count.failure = "fewer than two 1024-byte writes in " + source;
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
        // Sorting through reverse iterators puts the largest count first; equal counts go by name,
        // descending.
        std::sort(sorted.rbegin(), sorted.rend());
        char text[512];
        int used = std::snprintf(text, sizeof text, "thread %d:", tid);
        // snprintf returns the full length even when it cuts the text, so testing `used` before
        // the next append keeps the remaining size from wrapping.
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

SyscallCount CountSyscalls(const std::string& traceFile) {
    std::ifstream in(traceFile);
    if (!in) {
        SyscallCount count;
        count.failure = "no trace in " + traceFile;
        return count;
    }
    return CountSyscalls(in, traceFile);
}

}  // namespace kelvane::bench
