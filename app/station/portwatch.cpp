/*
 * Compares two looks at a port list and turns udev's strings into a WatchedPort, keeping no state
 * between calls. The folder and list watches pass DiffPorts their last and newest lists, then
 * announce what is gone before what appeared. PortFromUdev reads both ids through ParseUsbId, so a
 * missing or malformed one becomes an empty optional, not an error.
 */
#include "app/station/portwatch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace kelvane {

PortListChange DiffPorts(const std::vector<WatchedPort>& before, const std::vector<WatchedPort>& after) {
    auto same = [](const WatchedPort& a, const WatchedPort& b) {
        return a.vendorId == b.vendorId && a.productId == b.productId;
    };
    // These point into the caller's vectors; for a repeated device, emplace keeps the first entry.
    std::map<std::string, const WatchedPort*> earlier, later;
    for (const WatchedPort& p : before) earlier.emplace(p.device, &p);
    for (const WatchedPort& p : after) later.emplace(p.device, &p);
    PortListChange change;
    for (const WatchedPort& p : before) {
        const auto it = later.find(p.device);
        // An id going from unknown to known also counts as a change, putting the device in both
        // lists.
        if ((it == later.end() || !same(p, *it->second)) &&
            std::find(change.gone.begin(), change.gone.end(), p.device) == change.gone.end())
            change.gone.push_back(p.device);
    }
    for (const WatchedPort& p : after) {
        const auto it = earlier.find(p.device);
        const bool already = std::any_of(change.appeared.begin(), change.appeared.end(),
                                         [&](const WatchedPort& a) { return a.device == p.device; });
        if ((it == earlier.end() || !same(p, *it->second)) && !already) change.appeared.push_back(p);
    }
    return change;
}

std::optional<std::uint16_t> ParseUsbId(const char* text) {
    if (text == nullptr || std::strlen(text) != 4) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        // isxdigit is undefined for a negative char, hence the unsigned one.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return std::nullopt;
        // "0403" runs 0, 4, 64, 1027; four digits reach at most 65535, so the cast below loses
        // nothing.
        value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return static_cast<std::uint16_t>(value);
}

bool IsSerialTty(std::string_view sysname, bool hasParent) {
    if (!hasParent || sysname.empty() || sysname == "ptmx" || sysname == "console" || sysname == "tty")
        return false;
    // tty0..tty63: the virtual consoles, no serial lines.
    if (sysname.size() > 3 && sysname.substr(0, 3) == "tty" &&
        std::all_of(sysname.begin() + 3, sysname.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // ttyUSB0 gets here, its tail not being all digits.
    return true;
}

WatchedPort PortFromUdev(const char* devnode, const char* vendorId, const char* modelId) {
    WatchedPort port;
    port.device = devnode != nullptr ? devnode : "";
    port.vendorId = ParseUsbId(vendorId);
    port.productId = ParseUsbId(modelId);
    return port;
}

}  // namespace kelvane
