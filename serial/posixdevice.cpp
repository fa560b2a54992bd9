// What a device is before it is opened, on Linux: looked at with stat, the
// group database and the kernel's table of tty drivers; the ports listed
// by Qt's serial port module.

#include "serial/portdevice.h"

#include <QSerialPortInfo>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

// Groups that hand out much more than a serial port.
constexpr std::string_view PRIVILEGED_GROUPS[] = {"root", "tty",  "disk",  "kmem", "shadow",
                                                  "sudo", "wheel", "adm", "sys",  "staff"};

std::string GroupName(gid_t gid) {
    std::vector<char> buf(4096);
    struct group grp {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &grp, buf.data(), buf.size(), &found) == 0 && found)
        return found->gr_name;
    return {};
}

// The tty drivers of the system, each with its major number, its range of
// minor numbers and its type ("serial", "pty:slave", "system:/dev/tty",
// "console", ...), as /proc/tty/drivers lists them.
constexpr const char* TTY_DRIVERS = "/proc/tty/drivers";
// The types of the drivers whose devices are serial lines: UARTs and USB
// adapters, and the slave side of a pseudo-terminal (a simulated printer).
constexpr std::string_view SERIAL_DRIVER_TYPES[] = {"serial", "pty:slave"};

// Whether a character device is served by a serial line's driver; nothing
// when the driver table cannot be read.
std::optional<bool> IsSerialLine(dev_t rdev) {
    std::ifstream table(TTY_DRIVERS);
    if (!table) return std::nullopt;
    const unsigned major = ::major(rdev), minor = ::minor(rdev);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string name, node, minors, type;
        unsigned driverMajor = 0;
        if (!(fields >> name >> node >> driverMajor >> minors >> type)) continue;
        if (driverMajor != major) continue;
        unsigned low = 0, high = 0;
        char dash = 0;
        std::istringstream range(minors);
        range >> low;
        high = range >> dash >> high && dash == '-' ? high : low;
        if (minor < low || minor > high) continue;
        return std::find(std::begin(SERIAL_DRIVER_TYPES), std::end(SERIAL_DRIVER_TYPES), type) !=
               std::end(SERIAL_DRIVER_TYPES);
    }
    return false;  // no tty at all: /dev/null, /dev/urandom, a disk
}

}  // namespace

bool PortNameBefore(std::string_view a, std::string_view b) {
    const bool usbA = IsUsbAdapterName(a), usbB = IsUsbAdapterName(b);
    if (usbA != usbB) return usbA;
    return CompareNatural(BaseName(a), BaseName(b)) < 0;
}

std::vector<SerialPortFacts> SystemSerialPorts() {
    std::vector<SerialPortFacts> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortFacts facts;
        facts.device = info.systemLocation().toStdString();
        facts.description = info.description().toStdString();
        facts.manufacturer = info.manufacturer().toStdString();
        facts.serialNumber = info.serialNumber().toStdString();
        if (info.hasVendorIdentifier()) facts.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier()) facts.productId = info.productIdentifier();
        ports.push_back(std::move(facts));
    }
    SortInPortOrder(ports);
    return ports;
}

std::string GroupToJoin(unsigned mode, const std::string& group) {
    constexpr unsigned READ_WRITE = S_IRGRP | S_IWGRP;
    if (group.empty() || (mode & READ_WRITE) != READ_WRITE) return {};
    if (std::find(std::begin(PRIVILEGED_GROUPS), std::end(PRIVILEGED_GROUPS), group) !=
        std::end(PRIVILEGED_GROUPS))
        return {};
    return group;
}

std::string DeviceIdentity(const std::string& device) {
    std::string path = device;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return "device " + std::to_string(::major(st.st_rdev)) + ":" + std::to_string(::minor(st.st_rdev));
    std::error_code ec;
    const std::string same = std::filesystem::weakly_canonical(path, ec).string();
    return ec ? path : same;
}

DeviceCheck::DeviceCheck(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            m_refusal = DeviceRefusal{OpenRefusal::NotFound, {}};
        else if (err == EACCES)
            m_refusal = DeviceRefusal{OpenRefusal::PermissionDenied, {}};
        else
            m_refusal = DeviceRefusal{OpenRefusal::Failed, std::strerror(err)};
        return;
    }
    // /dev/tty, the console and the virtual terminals are ttys but no
    // serial lines; where the driver table cannot be read, the open's
    // tcgetattr decides.
    if (!S_ISCHR(st.st_mode) || !IsSerialLine(st.st_rdev).value_or(true))
        m_refusal = DeviceRefusal{OpenRefusal::NotSerial, {}};
    m_mode = st.st_mode;
    m_group = st.st_gid;
}

std::string DeviceCheck::PermissionDetail() const {
    return GroupToJoin(m_mode, GroupName(static_cast<gid_t>(m_group)));
}

}  // namespace kelvane
