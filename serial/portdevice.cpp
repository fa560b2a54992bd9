/*
 * Orders device names, turns the control's port number into a device path, and words the outcome
 * of an open for the operator. A number is resolved by its place in the system's port list, so the
 * ordering decides which device it means. Lookup and messages share one conversion from the
 * control's count to the job's, which keeps the number shown in step with the element chosen.
 */
#include "serial/portdevice.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "serial/tooltexts.h"

namespace kelvane {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The job's port= value of the control's port number `port`: the control
// counts from 1, the job file and every text the operator reads from 0.
int JobPortOf(int port) {
    return port - 1;
}

}  // namespace

// Walks both names together, taking a digit run on both sides as one unit and anything else byte
// by byte. For "ttyUSB2" and "ttyUSB10" the runs are "2" and "10", and the shorter one sorts
// first.
int CompareNatural(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            std::string_view da = a.substr(i, ei - i), db = b.substr(j, ej - j);
            while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
            while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number, and runs of equal
            // length compare as text. Nothing is converted to an integer, so a run of any length
            // cannot overflow.
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0) return c;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is used up and the other goes on: the longer one sorts later.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return a.compare(b);  // "ttyS01" and "ttyS1" still need an order
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // A path ending in a slash gives an empty name.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsUsbAdapterName(std::string_view name) {
    name = BaseName(name);
    return name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

void SortInPortOrder(std::vector<SerialPortFacts>& ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortFacts& a, const SerialPortFacts& b) {
        return PortNameBefore(a.device, b.device);
    });
}

std::string ResolveDevice(int port, const std::string& override) {
    if (!override.empty()) return override;
    const int index = JobPortOf(port);
    // Port 0 or below gives a negative index, which must be turned away before the cast to size_t
    // below makes it huge. Port 1 is element 0.
    if (index < 0) return {};
    const std::vector<SerialPortFacts> ports = SystemSerialPorts();
    if (static_cast<std::size_t>(index) >= ports.size()) return {};
    return ports[static_cast<std::size_t>(index)].device;
}

std::string DescribeOpenRefusal(OpenRefusal why, const std::string& device, int port,
                                const std::string& detail) {
    switch (why) {
        case OpenRefusal::NoPortNumber:
            return tooltext::NoPortNumber(JobPortOf(port));
        case OpenRefusal::NotFound:
            return tooltext::DeviceNotFound(device);
        case OpenRefusal::NotSerial:
            return tooltext::NotSerialDevice(device);
        case OpenRefusal::InUse:
            // ModemManager probes every ttyACM device it sees, and keeps it.
            return tooltext::DeviceInUse(device, detail, BaseName(device).starts_with("ttyACM"));
        case OpenRefusal::PermissionDenied:
            // An empty detail means that joining a group would not help, so the operator gets a
            // different text.
            if (!detail.empty()) return tooltext::JoinGroupForPermission(device, detail);
            return tooltext::NoGroupForPermission(device);
        case OpenRefusal::CannotLock:
            return tooltext::CannotLock(detail);
        case OpenRefusal::NotALockFile:
            return tooltext::LockNotAFile(device, detail);
        case OpenRefusal::Failed:
            return tooltext::OpenFailed(device, detail);
    }
    // Reached only by a value outside the enumerators; each case above returns.
    return tooltext::OpenFailed(device, {});
}

std::string DescribeOpenedDevice(int port, const std::string& device, bool overridden) {
    return overridden ? tooltext::OverrideDevice(device) : tooltext::PortDevice(JobPortOf(port), device);
}

}  // namespace kelvane
