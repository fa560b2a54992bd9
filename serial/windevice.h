#pragma once
// What windevice.cpp reads out of the names Windows gives a serial port's
// device, apart from the system calls, so that it can be tested alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// A USB adapter's ids as its device's hardware or instance id spells them:
// "USB\VID_1A86&PID_7523&REV_0264", "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000".
struct UsbDeviceIds {
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::string serialNumber;  // empty when the id has none of its own
};

// The ids in a hardware id, and the serial number in an instance id: the
// last part of "USB\VID_1A86&PID_7523\5&2B4D3A0&0&2" is one the system made
// up (it has '&'s) and is no serial number; that of
// "USB\VID_0403&PID_6001\A50285BI" is; FTDI's bus puts it after the ids
// ("FTDIBUS\VID_0403+PID_6001+A50285BIA\0000", less the port letter A).
// Ids are four hex digits; anything else gives none.
UsbDeviceIds ParseUsbDeviceIds(std::string_view hardwareId, std::string_view instanceId);

// The name one device goes by however it is spelt: "COM5", "com5",
// "\\.\COM5" and "COM5:" are all "COM5".
std::string ComDeviceIdentity(std::string_view device);

}  // namespace kelvane
