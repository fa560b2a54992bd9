#pragma once
// kelvane --list-ports: the serial ports, numbered as the job's port= counts
// them, with what the system knows of each and who holds it; and the ports
// of a run of several printers.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "serial/portdevice.h"
#include "surface/result.h"

namespace kelvane {

struct PortListEntry {
    int number = 0;  // as the job's port= writes it: 0 for the first
    SerialPortFacts facts;
    std::optional<std::int64_t> holder;  // the process of a live lock (0: a lock that cannot be read)
    std::string holderName;              // its command name, where it can be found
    bool lockNotAFile = false;           // in use by something that is not a lock file (holder 0)
};

// `ports` in port-number order, numbered, and their lock files looked at.
std::vector<PortListEntry> ListPorts(std::vector<SerialPortFacts> ports);

// One line per port; a line saying so when there is none.
std::string PortListText(const std::vector<PortListEntry>& entries);
// The JSON document of the ports: "ports", an array of one object per port.
std::string PortListJson(const std::vector<PortListEntry>& entries);

// Prints the system's ports to `out`; the exit status (0: also for none).
int RunPortList(bool json, std::FILE* out);

// The devices a run of several printers flashes: `named` (--device), then
// with `allPorts` every port --list-ports shows; refused when --all-ports
// finds none, or when one device is named twice, by whatever path (one
// printer a port).
Result<std::vector<std::string>> PrinterDevices(const std::vector<std::string>& named,
                                                bool allPorts);

}  // namespace kelvane
