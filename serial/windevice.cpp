// What a device is before it is opened, on Windows: serial ports are DOS
// devices (COM5), listed by SetupAPI's Ports class and the registry's map
// of serial devices, looked at with QueryDosDeviceW. Nothing here opens a
// port: a look must not take it from anyone.

#include "serial/windevice.h"

// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <set>
#include <utility>
#include <vector>

#include "serial/portdevice.h"
#include "serial/winsystem.h"

namespace kelvane {
namespace {

// Where the serial drivers enter each port they serve, the legacy UARTs and
// virtual ones too; Wine enters its mapped ports there.
constexpr const wchar_t* SERIALCOMM_KEY = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The device key's value naming the port.
constexpr const wchar_t* PORT_NAME_VALUE = L"PortName";
// The Ports class holds printer ports too.
constexpr std::string_view PARALLEL_PORT_PREFIX = "LPT";
// DOS devices that exist everywhere and are no serial line.
constexpr std::array<std::string_view, 6> NOT_SERIAL_DEVICES = {"NUL",    "CON",     "PRN",
                                                                "CONIN$", "CONOUT$", "CLOCK$"};
// A DOS device's target fits in this many characters (a list for some).
constexpr DWORD DOS_TARGET_CHARS = 4096;

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::uint16_t> HexId(std::string_view text) {
    constexpr std::size_t ID_DIGITS = 4;
    if (text.size() < ID_DIGITS) return std::nullopt;
    text = text.substr(0, ID_DIGITS);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The four hex digits after `key` ("VID_") in an upper-case id.
std::optional<std::uint16_t> IdAfter(std::string_view id, std::string_view key) {
    const std::size_t at = id.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    return HexId(id.substr(at + key.size()));
}

std::string RegistryString(HKEY key, const wchar_t* name) {
    DWORD type = 0, bytes = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                           &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return ToUtf8(value);
}

// A device's property as text; the first string of a list (a hardware id's).
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0, bytes = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &bytes);
    if (bytes == 0) return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(value.data()), bytes, nullptr))
        return {};
    return ToUtf8(value.c_str());
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DWORD chars = 0;
    ::SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &chars);
    if (chars == 0) return {};
    std::wstring id(chars + 1, L'\0');
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, id.data(), chars + 1, nullptr)) return {};
    return ToUtf8(id.c_str());
}

// The Ports class's serial ports, with what the system knows of each.
std::vector<SerialPortFacts> SetupApiPorts() {
    std::vector<SerialPortFacts> ports;
    const HDEVINFO set =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key =
            ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        SerialPortFacts facts;
        facts.device = RegistryString(key, PORT_NAME_VALUE);
        ::RegCloseKey(key);
        if (facts.device.empty() || Upper(facts.device).starts_with(PARALLEL_PORT_PREFIX)) continue;
        facts.description = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
        if (facts.description.empty())
            facts.description = DeviceProperty(set, device, SPDRP_DEVICEDESC);
        facts.manufacturer = DeviceProperty(set, device, SPDRP_MFG);
        const UsbDeviceIds ids = ParseUsbDeviceIds(DeviceProperty(set, device, SPDRP_HARDWAREID),
                                                   InstanceId(set, device));
        facts.vendorId = ids.vendorId;
        facts.productId = ids.productId;
        facts.serialNumber = ids.serialNumber;
        ports.push_back(std::move(facts));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// The port names the serial drivers entered in the registry.
std::vector<std::string> SerialCommNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SERIALCOMM_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    DWORD valueChars = 0, dataBytes = 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &valueChars, &dataBytes, nullptr, nullptr);
    std::wstring valueName(valueChars + 1, L'\0');
    std::wstring data(dataBytes / sizeof(wchar_t) + 1, L'\0');
    for (DWORD i = 0;; ++i) {
        DWORD nameChars = valueChars + 1, bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t)),
              type = 0;
        const LSTATUS status = ::RegEnumValueW(key, i, valueName.data(), &nameChars, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data.data()), &bytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::string name = ToUtf8(std::wstring(data.c_str()));
        if (!name.empty()) names.push_back(name);
    }
    ::RegCloseKey(key);
    return names;
}

bool IsNotSerialDevice(const std::string& identity) {
    if (std::find(NOT_SERIAL_DEVICES.begin(), NOT_SERIAL_DEVICES.end(), identity) !=
        NOT_SERIAL_DEVICES.end())
        return true;
    // LPT1, LPT2, ...: printer ports, not the printer's serial line.
    return identity.starts_with(PARALLEL_PORT_PREFIX) &&
           identity.size() > PARALLEL_PORT_PREFIX.size() &&
           std::isdigit(static_cast<unsigned char>(identity[PARALLEL_PORT_PREFIX.size()]));
}

}  // namespace

UsbDeviceIds ParseUsbDeviceIds(std::string_view hardwareId, std::string_view instanceId) {
    UsbDeviceIds ids;
    const std::string hardware = Upper(hardwareId);
    ids.vendorId = IdAfter(hardware, "VID_");
    ids.productId = IdAfter(hardware, "PID_");
    if (!ids.vendorId || !ids.productId) {
        ids.vendorId.reset();
        ids.productId.reset();
        return ids;
    }
    const std::string instance(instanceId);
    const std::string upper = Upper(instanceId);
    if (upper.starts_with("FTDIBUS\\")) {
        // FTDIBUS\VID_0403+PID_6001+<serial><port letter>\0000
        const std::size_t pid = upper.find("+PID_");
        const std::size_t from = upper.find('+', pid == std::string::npos ? pid : pid + 1);
        const std::size_t to = upper.find('\\', from == std::string::npos ? from : from + 1);
        if (pid != std::string::npos && from != std::string::npos && to != std::string::npos &&
            to > from + 2)
            ids.serialNumber = instance.substr(from + 1, to - from - 2);
        return ids;
    }
    const std::size_t last = instance.rfind('\\');
    if (upper.starts_with("USB\\") && last != std::string::npos && last > 4) {
        const std::string tail = instance.substr(last + 1);
        if (!tail.empty() && tail.find('&') == std::string::npos) ids.serialNumber = tail;
    }
    return ids;
}

std::string ComDeviceIdentity(std::string_view device) {
    return Upper(DosDeviceName(device));
}

bool PortNameBefore(std::string_view a, std::string_view b) {
    return CompareNatural(ComDeviceIdentity(a), ComDeviceIdentity(b)) < 0;
}

std::vector<SerialPortFacts> SystemSerialPorts() {
    std::vector<SerialPortFacts> ports = SetupApiPorts();
    std::set<std::string> seen;
    for (const SerialPortFacts& p : ports) seen.insert(ComDeviceIdentity(p.device));
    // Ports without a Ports-class device (Wine's, a virtual driver's) are
    // known from the registry alone.
    for (const std::string& name : SerialCommNames()) {
        if (!seen.insert(ComDeviceIdentity(name)).second) continue;
        SerialPortFacts facts;
        facts.device = name;
        ports.push_back(std::move(facts));
    }
    SortInPortOrder(ports);
    return ports;
}

// Windows has no device groups to join.
std::string GroupToJoin(unsigned, const std::string&) {
    return {};
}

std::string DeviceIdentity(const std::string& device) {
    return ComDeviceIdentity(device);
}

DeviceCheck::DeviceCheck(const std::string& device) {
    const std::string identity = ComDeviceIdentity(device);
    if (identity.empty()) {
        m_refusal = DeviceRefusal{OpenRefusal::NotFound, {}};
        return;
    }
    // A path is a file or a folder, never a serial port.
    if (identity.find_first_of("\\/:") != std::string::npos) {
        const DWORD attributes = ::GetFileAttributesW(ToWide(device).c_str());
        m_refusal = DeviceRefusal{
            attributes == INVALID_FILE_ATTRIBUTES ? OpenRefusal::NotFound : OpenRefusal::NotSerial,
            {}};
        return;
    }
    std::wstring target(DOS_TARGET_CHARS, L'\0');
    if (::QueryDosDeviceW(ToWide(identity).c_str(), target.data(), DOS_TARGET_CHARS) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            m_refusal = DeviceRefusal{OpenRefusal::NotFound, {}};
        else if (error != ERROR_INSUFFICIENT_BUFFER)  // too long a target is still a device
            m_refusal = DeviceRefusal{OpenRefusal::Failed, SystemMessage(error)};
        return;
    }
    // Whether another device is a serial line, its open tells (GetCommState).
    if (IsNotSerialDevice(identity)) m_refusal = DeviceRefusal{OpenRefusal::NotSerial, {}};
}

std::string DeviceCheck::PermissionDetail() const {
    return {};
}

}  // namespace kelvane
