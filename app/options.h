#pragma once
// The command line of kelvane.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upgrade/openjob.h"

namespace kelvane {

struct Options {
    bool console = false;
    bool help = false;
    bool version = false;
    bool listPorts = false;      // --list-ports: the serial ports, numbered as the job counts them
    bool json = false;           // --json: that list for scripts
    bool check = false;          // --check: everything up to the first byte on the line
    std::string device;          // -p, --device PATH: wins over the job's port number
    std::vector<std::string> devices;  // every --device given, in order (device is the first)
    bool allPorts = false;       // --all-ports: one printer on each port --list-ports shows
    std::optional<int> timeout;  // --timeout SECONDS: Abort after that long without progress
    bool quiet = false;          // -q: only the summary and what went wrong
    bool verbose = false;        // -v: a trace of the line on standard error
    std::string logFile;         // --log FILE: the summary and the trace appended there
    std::string recordFile;      // --record FILE: a JSON line for every upgrade appended there
    std::string folder;          // FOLDER: where the job file is
    std::string language;        // --language zh|en: wins over the system's UI languages
    std::string error;           // non-empty: the command line was refused
    // --handed-job JOBFD:IMAGEFD:NAME: the job comes as two open files from
    // the kelvane that flashes several printers at once, not from a folder;
    // NAME percent-encoded.
    std::optional<HandedJob> handedJob;
    // --watch: every printer plugged in gets the job (a bench), until Ctrl-C.
    bool watch = false;
    std::string watchDir;                 // --watch-dir DIR: its entries instead of the system's ports
    std::vector<std::string> watchMatch;  // --watch-match GLOB: on the device's file name
    struct UsbId {
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        bool operator==(const UsbId&) const = default;
    };
    std::vector<UsbId> watchUsb;    // --watch-usb VID:PID, hex
    std::optional<int> watchMax;    // --watch-max N: ends once N printers have ended
    bool bell = false;              // --bell: the terminal's bell at each end

    // Several printers at once: one process per printer, watched by this one.
    bool Station() const { return allPorts || devices.size() > 1; }
};

Options ParseOptions(const std::vector<std::string>& args);  // args without argv[0]
std::string UsageText(const std::string& program);
std::string VersionText();

}  // namespace kelvane
