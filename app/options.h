#pragma once
// The command line of kelvane.

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

struct Options {
    bool console = false;
    bool help = false;
    bool version = false;
    bool quiet = false;          // -q, --quiet: (console) fewer lines
    bool verbose = false;        // -v, --verbose: (console) more detail
    std::string logFile;         // --log FILE: (console) the log written to FILE too
    bool listPorts = false;      // --list-ports: the serial ports, numbered as the job counts them
    bool json = false;           // --json: that list for scripts
    bool check = false;          // --check: everything up to the first byte on the line
    std::string device;          // -p, --device PATH: wins over the job's port number
    std::optional<int> timeout;  // --timeout SECONDS: Abort after that long without progress
    std::string folder;          // FOLDER: where the job file is
    std::string error;           // non-empty: the command line was refused
};

Options ParseOptions(const std::vector<std::string>& args);  // args without argv[0]
std::string UsageText(const std::string& program);
std::string VersionText();

}  // namespace kelvane
