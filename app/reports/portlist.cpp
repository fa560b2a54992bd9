/*
 * Combines what the system reports of its serial ports with the state of their lock files, and
 * gathers the devices for a run of several printers. RunPortList passes the system's ports through
 * ListPorts, which sorts, numbers and looks up holders, then prints the entries as text or JSON.
 * Both forms keep three states apart: free, in use, and unknown where there are no lock files.
 * PrinterDevices takes the system's ports directly and does not look at locks.
 */
#include "app/reports/portlist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdio>
#include <set>
#include <utility>

#include "app/console/jsondocument.h"
#include "serial/portlock.h"
#include "surface/printable.h"

namespace kelvane {

namespace {

// Whether the system keeps a lock file for `device`, which tells a free port
// from one in use without opening it.
bool HasLockFile(const std::string& device) {
    return !PortLock::PathFor(device).empty();
}

constexpr const char* NO_PORTS = "no serial ports found";

// USB identifiers as lsusb and udev rules write them.
std::string Hex4(std::uint16_t id) {
    // Four digits, zero-padded, and the NUL fit with room to spare, as a 16-bit value never needs
    // more: 0x3c gives "003c".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

// Null keeps an unknown id apart from a known id of zero, which would read "0000".
QJsonValue HexOrNull(const std::optional<std::uint16_t>& id) {
    return id ? QJsonValue(QString::fromStdString(Hex4(*id))) : QJsonValue(QJsonValue::Null);
}

}  // namespace

std::vector<PortListEntry> ListPorts(std::vector<SerialPortFacts> ports) {
    // Must come before the loop, since a port's number is simply its position: the count of
    // entries already made.
    SortInPortOrder(ports);
    std::vector<PortListEntry> entries;
    for (SerialPortFacts& facts : ports) {
        PortListEntry entry;
        entry.number = static_cast<int>(entries.size());
        // The device is read here, before facts is moved into the entry below. A holder of 0
        // stands for no known process, so no name is looked up for it.
        entry.holder = PortLock::HolderOf(facts.device, &entry.lockNotAFile);
        if (entry.holder && *entry.holder > 0) entry.holderName = ProcessName(*entry.holder);
        entry.facts = std::move(facts);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string PortListText(const std::vector<PortListEntry>& entries) {
    if (entries.empty()) return std::string(NO_PORTS) + "\n";
    std::string text;
    for (const PortListEntry& e : entries) {
        const SerialPortFacts& f = e.facts;
        std::string known;
        // Opens the details with a colon and separates later ones with commas, skipping empty
        // ones, so a port with no details shows just its number, device and use. A full line might
        // read "0 DEVICE: DESCRIPTION, USB 1a2b:003c; free".
        auto add = [&known](const std::string& part) {
            if (part.empty()) return;
            known += known.empty() ? ": " : ", ";
            known += part;
        };
        add(f.description);
        add(f.manufacturer);
        // Shown only as a pair; the JSON form gives each id on its own.
        if (f.vendorId && f.productId) add("USB " + Hex4(*f.vendorId) + ":" + Hex4(*f.productId));
        if (!f.serialNumber.empty()) add("serial number " + f.serialNumber);
        // Where the system keeps no lock files (Windows), whether a port is
        // free shows only when it is opened: nothing is said of it.
        std::string use;
        // Provisional: a holder found below replaces it.
        if (HasLockFile(f.device)) use = "; free";
        if (e.holder) {
            use = "; in use";
            if (*e.holder > 0) use += " by " + DescribeHolder(*e.holder, e.holderName);
            if (e.lockNotAFile)
                use += " by something that is not a lock file: " + PortLock::PathFor(f.device);
        }
        // The newline is added after PrintableLine has treated the whole line, so it stays the
        // line's own ending.
        text += PrintableLine(std::to_string(e.number) + " " + f.device + known + use) + "\n";
    }
    return text;
}

std::string PortListJson(const std::vector<PortListEntry>& entries) {
    QJsonArray ports;
    for (const PortListEntry& e : entries) {
        const SerialPortFacts& f = e.facts;
        // "inUse" is null only where there is neither a lock file path nor a holder; otherwise it
        // is true or false.
        QJsonObject port{
            {"port", e.number},
            {"device", JsonText(f.device)},
            {"description", JsonTextOrNull(f.description)},
            {"manufacturer", JsonTextOrNull(f.manufacturer)},
            {"vendorId", HexOrNull(f.vendorId)},
            {"productId", HexOrNull(f.productId)},
            {"serialNumber", JsonTextOrNull(f.serialNumber)},
            {"inUse", HasLockFile(f.device) || e.holder ? QJsonValue(e.holder.has_value())
                                                        : QJsonValue(QJsonValue::Null)},
        };
        // "holder" is null for a free port and also for a lock that cannot be read, so a reader
        // must look at "inUse" to tell them apart.
        if (e.holder && *e.holder > 0)
            port["holder"] = QJsonObject{{"pid", static_cast<qint64>(*e.holder)},
                                         {"command", JsonTextOrNull(e.holderName)}};
        else
            port["holder"] = QJsonValue(QJsonValue::Null);
        ports.append(port);
    }
    return JsonDocument("ports", QJsonObject{{"ports", ports}});
}

int RunPortList(bool json, std::FILE* out) {
    const std::vector<PortListEntry> entries = ListPorts(SystemSerialPorts());
    const std::string text = json ? PortListJson(entries) : PortListText(entries);
    std::fputs(text.c_str(), out);
    return 0;
}

Result<std::vector<std::string>> PrinterDevices(const std::vector<std::string>& named,
                                                bool allPorts) {
    // Named devices keep their order and come first. Without allPorts an empty list is returned as
    // it is, not refused.
    std::vector<std::string> devices = named;
    if (allPorts) {
        for (const SerialPortFacts& port : SystemSerialPorts()) devices.push_back(port.device);
        if (devices.empty()) return Failure{NO_PORTS, {}};
    }
    std::set<std::string> seen;
    // Compared by identity but returned as given. A device both named and found through allPorts
    // counts as given twice.
    for (const std::string& device : devices)
        if (!seen.insert(DeviceIdentity(device)).second)
            return Failure{"device " + device + " is given twice: one printer a port", {}};
    return devices;
}

}  // namespace kelvane
