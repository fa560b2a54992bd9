// What Windows's names of a serial port say, read without the system, and
// what a device is before it is opened, looked at under the system (Wine
// here).

#include "serial/windevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/portdevice.h"
#include "serial/portprobe.h"

namespace kelvane {
namespace {

TEST(ParseUsbDeviceIds, HardwareAndInstanceIds_GiveTheAdaptersIds) {
    const struct {
        std::string hardwareId;
        std::string instanceId;
        std::optional<std::uint16_t> vendor;
        std::optional<std::uint16_t> product;
        std::string serial;
    } cases[] = {
        // A CH340: the instance id's last part was made up by the system.
        {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523\\5&2B4D3A0&0&2", 0x1A86, 0x7523,
         ""},
        // A Prolific adapter that has a serial number of its own.
        {"USB\\VID_067B&PID_2303&REV_0300", "USB\\VID_067B&PID_2303\\A1B2C3", 0x067B, 0x2303,
         "A1B2C3"},
        // Lower case is the same id.
        {"usb\\vid_10c4&pid_ea60", "USB\\VID_10C4&PID_EA60\\0001", 0x10C4, 0xEA60, "0001"},
        // FTDI's own bus: the serial number less the port letter.
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403,
         0x6001, "A50285BI"},
        // A composite device's serial function (MI_00): no serial number.
        {"USB\\VID_2341&PID_0043&MI_00", "USB\\VID_2341&PID_0043&MI_00\\6&1A2B3C4D&0&0000", 0x2341,
         0x0043, ""},
        // Not USB at all: a UART on the board, a virtual port.
        {"ACPI\\PNP0501", "ACPI\\PNP0501\\1", std::nullopt, std::nullopt, ""},
        {"", "ROOT\\PORTS\\0000", std::nullopt, std::nullopt, ""},
        // Ids that are not four hex digits are no ids.
        {"USB\\VID_1A8&PID_7523", "USB\\VID_1A8&PID_7523\\X1", std::nullopt, std::nullopt, ""},
        {"USB\\VID_1A86&PID_75G3", "USB\\VID_1A86&PID_75G3\\X1", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardwareId + " " + c.instanceId);
        const UsbDeviceIds ids = ParseUsbDeviceIds(c.hardwareId, c.instanceId);
        EXPECT_EQ(ids.vendorId, c.vendor);
        EXPECT_EQ(ids.productId, c.product);
        EXPECT_EQ(ids.serialNumber, c.serial);
    }
}

// Ports are counted by COM number, however the name is spelt.
TEST(PortNameBefore, ComPorts_AreInComNumberOrder) {
    std::vector<std::string> names = {"COM10", "com3",   "COM1", "\\\\.\\COM12",
                                      "COM2",  "COM100", "COM9"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return PortNameBefore(a, b); });
    const std::vector<std::string> expected = {"COM1",  "COM2",         "com3",  "COM9",
                                               "COM10", "\\\\.\\COM12", "COM100"};
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(PortNameBefore("COM5", "COM5"));
    EXPECT_FALSE(PortNameBefore("COM5", "\\\\.\\com5"));
}

TEST(DeviceIdentity, SpellingsOfOneComPort_AreOneDevice) {
    const struct {
        std::string device;
        std::string identity;
    } cases[] = {
        {"COM5", "COM5"},        {"com5", "COM5"},     {"\\\\.\\COM5", "COM5"},
        {"\\\\.\\com5", "COM5"}, {"//./COM5", "COM5"}, {"\\\\?\\COM5", "COM5"},
        {"COM5:", "COM5"},       {"COM12", "COM12"},   {"\\\\.\\COM12", "COM12"},
        {"CNCA0", "CNCA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(DeviceIdentity(c.device), c.identity);
    }
    EXPECT_NE(DeviceIdentity("COM5"), DeviceIdentity("COM15"));
    EXPECT_NE(DeviceIdentity("COM1"), DeviceIdentity("COM10"));
}

// Looked at without an open: a COM number nobody mapped does not exist;
// files, folders and the null device are no serial ports.
TEST(DeviceCheck, NamesThatAreNoSerialPort_AreRefusedBeforeTheOpen) {
    const struct {
        std::string device;
        OpenRefusal why;
    } cases[] = {
        {"COM251", OpenRefusal::NotFound},
        {"\\\\.\\COM252", OpenRefusal::NotFound},
        {"NOSUCHDEVICE7", OpenRefusal::NotFound},
        {"C:\\windows\\no-such-file", OpenRefusal::NotFound},
        {"C:\\windows", OpenRefusal::NotSerial},
        {"C:\\windows\\win.ini", OpenRefusal::NotSerial},
        {"NUL", OpenRefusal::NotSerial},
        {"\\\\.\\nul", OpenRefusal::NotSerial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const DeviceCheck check(c.device);
        ASSERT_TRUE(check.Refusal().has_value());
        EXPECT_EQ(check.Refusal()->why, c.why);
        EXPECT_EQ(check.Refusal()->detail, "");
        // --check sees the same, and no lock file on Windows.
        const PortProbe probe = ProbePort(c.device);
        ASSERT_TRUE(probe.refusal.has_value());
        EXPECT_EQ(probe.refusal->why, c.why);
        EXPECT_FALSE(probe.mayReadWrite);
        EXPECT_FALSE(probe.holder.has_value());
        EXPECT_EQ(probe.lockPath, "");
    }
    EXPECT_EQ(DeviceCheck("COM251").PermissionDetail(), "");
}

// The listing is in port order, names each port once, and never a path.
TEST(SystemSerialPorts, Listing_IsInComOrderOncePerPort) {
    const std::vector<SerialPortFacts> ports = SystemSerialPorts();
    for (std::size_t i = 1; i < ports.size(); ++i)
        EXPECT_TRUE(PortNameBefore(ports[i - 1].device, ports[i].device))
            << ports[i - 1].device << " " << ports[i].device;
    for (const SerialPortFacts& p : ports) {
        EXPECT_EQ(p.device.find_first_of("\\/"), std::string::npos) << p.device;
        EXPECT_FALSE(p.device.empty());
    }
    if (!ports.empty()) {
        EXPECT_EQ(ResolveDevice(1, ""), ports.front().device);
    }
    EXPECT_EQ(ResolveDevice(static_cast<int>(ports.size()) + 1, ""), "");
}

}  // namespace
}  // namespace kelvane
