/*
 * Decides which ports the bench may use and when a plugged-in printer gets the job, and words the
 * operator's lines. PortFilter is a plain test without state. BenchPorts is driven by events:
 * Appeared starts a port, Gone and Ended may come in either order, and the port is forgotten once
 * both have happened, which makes it ready for the next plug.
 */
#include "app/station/benchports.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <utility>

namespace kelvane {

PortFilter::PortFilter(std::vector<std::string> globs, std::vector<Options::UsbId> usb)
    : m_globs(std::move(globs)), m_usb(std::move(usb)) {}

bool PortFilter::Allows(const std::string& device, std::optional<std::uint16_t> vendorId,
                        std::optional<std::uint16_t> productId) const {
    // Without a '/' the whole device string is the name.
    const std::size_t slash = device.find_last_of('/');
    const QString name = QString::fromStdString(slash == std::string::npos ? device : device.substr(slash + 1));
    // Qt's wildcards rather than fnmatch: the same on Windows, and the name
    // holds no '/' for the two to differ on.
    const bool named = m_globs.empty() || std::any_of(m_globs.begin(), m_globs.end(), [&name](const std::string& g) {
                           // The pattern must cover the whole name: "ttyUSB*" matches "ttyUSB0",
                           // while "USB" does not.
                           return QRegularExpression::fromWildcard(QString::fromStdString(g), Qt::CaseSensitive)
                               .match(name)
                               .hasMatch();
                       });
    // Once ids are given, a port whose ids are unknown is turned away.
    const bool usb = m_usb.empty() || (vendorId && productId &&
                                       std::any_of(m_usb.begin(), m_usb.end(), [&](const Options::UsbId& id) {
                                           return id.vendorId == *vendorId && id.productId == *productId;
                                       }));
    return named && usb;
}

// The entry is present but not running, the same state as a finished port, so Appeared answers
// false until Gone erases it.
void BenchPorts::LeaveAlone(const std::string& device) { m_ports[device] = Port{}; }

bool BenchPorts::Appeared(const std::string& device) {
    const auto [at, added] = m_ports.try_emplace(device);
    // Matters for a replug during a run: Gone cleared the flag, and setting it again makes Ended
    // keep the entry, so the printer must be unplugged once more before a new job.
    at->second.present = true;
    if (!added) return false;  // running, or not yet unplugged
    at->second.running = true;
    return true;
}

void BenchPorts::Gone(const std::string& device) {
    const auto at = m_ports.find(device);
    if (at == m_ports.end()) return;
    // A process still running ends on its own, as a lost line.
    if (at->second.running)
        at->second.present = false;
    else
        m_ports.erase(at);
}

void BenchPorts::Ended(const std::string& device) {
    const auto at = m_ports.find(device);
    if (at == m_ports.end()) return;
    // Still plugged in, the entry stays to block a second job; already unplugged, it goes.
    if (at->second.present)
        at->second.running = false;
    else
        m_ports.erase(at);
}

bool BenchPorts::Running(const std::string& device) const {
    const auto at = m_ports.find(device);
    return at != m_ports.end() && at->second.running;
}

std::string TallyLine(int completed, int failed, int inProgress, const std::string& since) {
    return "tally: " + std::to_string(completed) + " completed, " + std::to_string(failed) + " failed, " +
           std::to_string(inProgress) + " in progress since " + since;
}

std::string DoneLine(const std::string& device, const std::string& outcome, const std::string& reason) {
    return device + ": done: " + outcome + (reason.empty() ? "" : ": " + reason) + " — unplug it";
}

}  // namespace kelvane
