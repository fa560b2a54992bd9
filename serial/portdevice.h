#pragma once
// How a port number maps to a device, what a device is before it is opened,
// and how a refused open is told to the operator. Port numbers and the texts
// are the same on every system (portdevice.cpp); what a device is, is the
// system's own (posixdevice.cpp on Linux).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// USB serial adapters (ttyUSB*, ttyACM*) are what a printer cable usually is,
// so Linux counts them first.
bool IsUsbAdapterName(std::string_view name);

// The order ports are counted in, the system's own. On Linux USB adapters
// first, then the others; within each group by name, with digit runs
// compared as numbers (ttyUSB2 before ttyUSB10). On Windows by COM number
// (COM2 before COM10), the name's case and a "\\.\" in front aside.
bool PortNameBefore(std::string_view a, std::string_view b);

// The last part of a path ("ttyUSB0" of "/dev/ttyUSB0").
std::string_view BaseName(std::string_view path);
// Negative, zero or positive like strcmp, but digit runs compare by value.
int CompareNatural(std::string_view a, std::string_view b);

// What the system knows of one of its serial ports.
struct SerialPortFacts {
    std::string device;  // its path: /dev/ttyUSB0; on Windows its name: COM5
    std::string description;
    std::string manufacturer;
    std::string serialNumber;
    std::optional<std::uint16_t> vendorId;  // USB adapters only
    std::optional<std::uint16_t> productId;
};

// Puts `ports` in the order port numbers count them (PortNameBefore).
void SortInPortOrder(std::vector<SerialPortFacts>& ports);
// The system's serial ports in that order: the job's port value n is
// element n. On Linux their paths (/dev/ttyUSB0), on Windows their DOS
// names (COM5).
std::vector<SerialPortFacts> SystemSerialPorts();

// The device port number `port` resolves to: `override` (--device) whatever
// the number, else the port-th serial port of the system in PortNameBefore
// order, counting from 1; empty when there is none.
std::string ResolveDevice(int port, const std::string& override);

// What names one device however its path is spelt ("/dev/pts/3",
// "/dev/pts/3/", a link to it, a second node of it): the device number of a
// character device, else the canonical path.
std::string DeviceIdentity(const std::string& device);

enum class OpenRefusal {
    NoPortNumber,      // nothing at that port number
    NotFound,          // the device does not exist
    NotSerial,         // exists but is no serial line (no character device, or not a serial driver's)
    InUse,             // another program (or another control) has it; detail: who, if known
    CannotLock,        // detail: the lock file and what the system said
    NotALockFile,      // detail: the lock file's path, where something else is
    PermissionDenied,  // detail: the group to join (GroupToJoin), or empty
    Failed,            // detail: what the system said
};

// The group a user should join to open a device of `mode` owned by
// `group`, or empty when none would help: the group may not both read and
// write it, or joining it gives away far more (root, tty, disk, ...).
std::string GroupToJoin(unsigned mode, const std::string& group);

struct DeviceRefusal {
    OpenRefusal why = OpenRefusal::Failed;
    std::string detail;  // as DescribeOpenRefusal takes it
};

// A device path looked at once, before it is opened, so that a refused open
// is explained by the device that was opened. The upgrade and --check both
// ask it whether a device is a serial port.
class DeviceCheck {
public:
    explicit DeviceCheck(const std::string& device);

    // Why the path cannot be a serial port: it does not exist, may not be
    // looked at, or is no serial line's device (/dev/null, /dev/tty); empty
    // when none of these holds.
    const std::optional<DeviceRefusal>& Refusal() const { return m_refusal; }
    // The detail for an open refused for permission: the group to join
    // (GroupToJoin), or empty.
    std::string PermissionDetail() const;

private:
    std::optional<DeviceRefusal> m_refusal;
    unsigned m_mode = 0;
    unsigned m_group = 0;  // the device's group id
};

// One sentence for the operator, naming the device (or the port number, as
// the job's port= writes it: `port` - 1).
std::string DescribeOpenRefusal(OpenRefusal why, const std::string& device, int port,
                                const std::string& detail = {});

// The log line naming the device an open of port number `port` opened:
// `device` by the job's port= value (`port` - 1), or as --device gave it
// (`overridden`).
std::string DescribeOpenedDevice(int port, const std::string& device, bool overridden);

}  // namespace kelvane
