#pragma once
// kelvane --check: everything an upgrade does before its first byte on the
// line, told on standard output, and nothing on the line: the job and its
// keys, the image, the pages in the order they would go and how long that
// takes, the port and whether this user may open it. The job is refused as
// Upgrade refuses it, with the same box text; the port is looked at, not
// opened, and its lock is not taken.

#include <cstdio>
#include <string>

namespace kelvane {

// Works in the working directory. The exit status: 0 when an upgrade could
// start, 2 when it would be refused. `json`: the lines in one JSON document.
int RunJobCheck(const std::string& device, bool json, std::FILE* out);

}  // namespace kelvane
