#include "serial/portdevice.h"

#include <QSerialPortInfo>

#include <grp.h>
#include <sys/stat.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "serial/tooltexts.h"

namespace kelvane {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Negative, zero or positive like strcmp, but digit runs compare by value.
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
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return a.compare(b);  // "ttyS01" and "ttyS1" still need an order
}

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

std::string GroupToJoin(unsigned mode, const std::string& group) {
    constexpr unsigned READ_WRITE = S_IRGRP | S_IWGRP;
    if (group.empty() || (mode & READ_WRITE) != READ_WRITE) return {};
    if (std::find(std::begin(PRIVILEGED_GROUPS), std::end(PRIVILEGED_GROUPS), group) !=
        std::end(PRIVILEGED_GROUPS))
        return {};
    return group;
}

bool IsUsbAdapterName(std::string_view name) {
    name = BaseName(name);
    return name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

bool PortNameBefore(std::string_view a, std::string_view b) {
    const bool usbA = IsUsbAdapterName(a), usbB = IsUsbAdapterName(b);
    if (usbA != usbB) return usbA;
    return CompareNatural(BaseName(a), BaseName(b)) < 0;
}

void SortInPortOrder(std::vector<SerialPortFacts>& ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortFacts& a, const SerialPortFacts& b) {
        return PortNameBefore(a.device, b.device);
    });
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

std::string ResolveDevice(int port, const std::string& override) {
    if (!override.empty()) return override;
    if (port < 1) return {};
    const std::vector<SerialPortFacts> ports = SystemSerialPorts();
    if (static_cast<std::size_t>(port) > ports.size()) return {};
    return ports[static_cast<std::size_t>(port) - 1].device;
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

std::string DescribeOpenRefusal(OpenRefusal why, const std::string& device, int port,
                                const std::string& detail) {
    switch (why) {
        case OpenRefusal::NoPortNumber:
            return tooltext::NoPortNumber(port);
        case OpenRefusal::NotFound:
            return tooltext::DeviceNotFound(device);
        case OpenRefusal::NotSerial:
            return tooltext::NotSerialDevice(device);
        case OpenRefusal::InUse:
            // ModemManager probes every ttyACM device it sees, and keeps it.
            return tooltext::DeviceInUse(device, detail, BaseName(device).starts_with("ttyACM"));
        case OpenRefusal::PermissionDenied:
            if (!detail.empty()) return tooltext::JoinGroupForPermission(device, detail);
            return tooltext::NoGroupForPermission(device);
        case OpenRefusal::CannotLock:
            return tooltext::CannotLock(detail);
        case OpenRefusal::NotALockFile:
            return tooltext::LockNotAFile(device, detail);
        case OpenRefusal::Failed:
            return tooltext::OpenFailed(device, detail);
    }
    return tooltext::OpenFailed(device, {});
}

}  // namespace kelvane
