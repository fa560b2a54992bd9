// udev's netlink notices of tty devices: the idle watch wakes only when a
// device comes or goes.
#include "app/station/portwatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "serial/portdevice.h"

namespace kelvane {
namespace {

// The 8250 driver makes ttyS0..ttyS31 whatever the machine has; only a port
// whose type the driver knows is one (as the system's list has it).
bool IsRealSerial8250(const char* devnode) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming this process's controlling terminal. A port that cannot be opened counts as not
    // real.
    const int fd = ::open(devnode, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info {};
    const bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return real;
}

// Sets the two ids and leaves the port's device name alone. The adapter is asked when udev's
// properties gave no vendor id, and then both ids are replaced, so a pair does not mix the two
// sources.
void IdsOf(udev_device* dev, WatchedPort& port) {
    const WatchedPort ids = PortFromUdev(nullptr, udev_device_get_property_value(dev, "ID_VENDOR_ID"),
                                         udev_device_get_property_value(dev, "ID_MODEL_ID"));
    port.vendorId = ids.vendorId;
    port.productId = ids.productId;
    if (port.vendorId) return;
    // Where udev's rules did not import the USB ids, the adapter has them.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
        port.vendorId = ParseUsbId(udev_device_get_sysattr_value(usb, "idVendor"));
        port.productId = ParseUsbId(udev_device_get_sysattr_value(usb, "idProduct"));
    }
}

// The port of `dev`, or none when it is no serial port of the list.
std::optional<WatchedPort> SerialPortOf(udev_device* dev) {
    const char* sysname = udev_device_get_sysname(dev);
    const char* devnode = udev_device_get_devnode(dev);
    udev_device* parent = udev_device_get_parent(dev);
    if (sysname == nullptr || devnode == nullptr || !IsSerialTty(sysname, parent != nullptr))
        return std::nullopt;
    const char* driver = udev_device_get_driver(parent);
    // Ports of other drivers are listed without being opened.
    if (driver != nullptr && std::strcmp(driver, "serial8250") == 0 && !IsRealSerial8250(devnode))
        return std::nullopt;
    WatchedPort port{devnode, std::nullopt, std::nullopt};
    IdsOf(dev, port);
    return port;
}

// Keeps a map of the ports present, filled by one scan and then changed by udev's notices, and
// emits Appeared or Gone when a notice changes it. It owns the udev context and the monitor it is
// given.
class UdevPortWatch : public PortWatch {
public:
    UdevPortWatch(udev* u, udev_monitor* monitor) : m_udev(u), m_monitor(monitor) {
        // The monitor is already receiving when this scan runs, so a device that arrives meanwhile
        // is not lost between the two. It may be both scanned and announced, which Receive settles
        // by looking in the map. Ports found by the scan are not signalled; Present has them.
        Enumerate();
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { Receive(); });
    }
    ~UdevPortWatch() override {
        // The notifier watches the monitor's descriptor, so it goes before the monitor that closes
        // it, and the context goes last.
        delete m_notifier;
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    std::vector<WatchedPort> Present() const override {
        std::vector<WatchedPort> ports;
        for (const auto& [device, port] : m_present) ports.push_back(port);
        // The map is in plain string order, where ttyUSB10 comes before ttyUSB2; the list takes
        // the order of PortNameBefore instead.
        std::sort(ports.begin(), ports.end(),
                  [](const WatchedPort& a, const WatchedPort& b) { return PortNameBefore(a.device, b.device); });
        return ports;
    }
    std::string Source() const override { return "udev"; }

private:
    void Enumerate() {
        udev_enumerate* e = udev_enumerate_new(m_udev);
        // The map then starts empty and is filled by notices alone.
        if (e == nullptr) return;
        udev_enumerate_add_match_subsystem(e, "tty");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            udev_device* dev = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
            // A device can vanish between the scan and this lookup.
            if (dev == nullptr) continue;
            if (std::optional<WatchedPort> port = SerialPortOf(dev)) m_present[port->device] = *port;
            udev_device_unref(dev);
        }
        udev_enumerate_unref(e);
    }

    void Receive() {
        // One notice a wake-up; the notifier fires again while more wait.
        udev_device* dev = udev_monitor_receive_device(m_monitor);
        if (dev == nullptr) return;
        const char* action = udev_device_get_action(dev);
        const char* devnode = udev_device_get_devnode(dev);
        // Actions other than add and remove, such as change, leave the map as it is.
        if (action != nullptr && devnode != nullptr) {
            if (std::strcmp(action, "add") == 0) {
                std::optional<WatchedPort> port = SerialPortOf(dev);
                if (port && m_present.count(port->device) == 0) {
                    // Stored before the signal, so that a slot called directly from it finds the
                    // port in Present.
                    m_present[port->device] = *port;
                    emit Appeared(*port);
                }
            } else if (std::strcmp(action, "remove") == 0) {
                // Gone devices cannot be looked at: those known are told of.
                if (m_present.erase(devnode) > 0) emit Gone(devnode);
            }
        }
        udev_device_unref(dev);
    }

    udev* m_udev;
    udev_monitor* m_monitor;
    QSocketNotifier* m_notifier = nullptr;
    // Keyed by device node, such as /dev/ttyUSB0, which is what a remove notice is matched by.
    std::map<std::string, WatchedPort> m_present;
};

}  // namespace

// Needs no running watch: the character device is looked up by its number in a udev context made
// for this call. When it is not found, the port keeps the ids it had.
void LearnUsbIds(unsigned long long devnum, WatchedPort& port) {
    udev* u = udev_new();
    if (u == nullptr) return;
    if (udev_device* dev = udev_device_new_from_devnum(u, 'c', static_cast<dev_t>(devnum))) {
        IdsOf(dev, port);
        udev_device_unref(dev);
    }
    udev_unref(u);
}

// Gives null on failure, with the reason in `error` unless that is null. A failure releases what
// was made before it; on success the watch takes over both the context and the monitor.
std::unique_ptr<PortWatch> MakeUdevPortWatch(std::string* error) {
    auto fail = [&](const char* what) -> std::unique_ptr<PortWatch> {
        if (error != nullptr) *error = std::string("udev cannot be had: ") + what;
        return nullptr;
    };
    // Without udevd (a container) libudev's monitor opens but hears nothing.
    if (::access("/run/udev/control", F_OK) != 0) return fail("udevd is not running (no /run/udev/control)");
    udev* u = udev_new();
    if (u == nullptr) return fail("udev_new failed");
    // Notices from "udev" come after udevd has run its rules, so the properties those rules set
    // can be read; the kernel's own notices come earlier.
    udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
    if (monitor == nullptr) {
        udev_unref(u);
        return fail("no netlink socket for udev's notices");
    }
    // The filter is in place before receiving starts, so that notices of other subsystems do not
    // wake the watch.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        udev_unref(u);
        return fail("udev's notices cannot be received");
    }
    return std::make_unique<UdevPortWatch>(u, monitor);
}

}  // namespace kelvane
