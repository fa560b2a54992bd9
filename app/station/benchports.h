#pragma once
// The bench's rules for the ports it watches, apart from the processes and
// the screen: which ports it may open, when a port gets the job, and the
// lines the operator reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"

namespace kelvane {

// --watch-match and --watch-usb: a port outside them is never opened. Each
// kind given limits the ports; none given lets every port through.
class PortFilter {
public:
    PortFilter(std::vector<std::string> globs, std::vector<Options::UsbId> usb);
    // `device`'s file name (what follows its last '/') against the globs;
    // its USB ids, when known, against the ids.
    bool Allows(const std::string& device, std::optional<std::uint16_t> vendorId,
                std::optional<std::uint16_t> productId) const;

private:
    std::vector<std::string> m_globs;
    std::vector<Options::UsbId> m_usb;
};

// What the bench knows of each port: a printer gets the job once a plug,
// never while its process runs, and a port that ended (done, failed or
// refused) waits to be unplugged before it is taken again.
class BenchPorts {
public:
    // A port present before the watch started: left alone until unplugged.
    void LeaveAlone(const std::string& device);
    // The port appeared; true when its printer is to get the job now.
    bool Appeared(const std::string& device);
    void Gone(const std::string& device);
    // Its printer's process ended.
    void Ended(const std::string& device);
    bool Running(const std::string& device) const;

private:
    struct Port {
        bool running = false;
        bool present = true;
    };
    std::map<std::string, Port> m_ports;  // the ports that must be unplugged first, or run
};

// "tally: 2 completed, 1 failed, 1 in progress since 17:50:02"
std::string TallyLine(int completed, int failed, int inProgress, const std::string& since);

// "DEVICE: done: completed — unplug it", "DEVICE: done: failed: REASON — unplug it";
// the reason left out when there is none.
std::string DoneLine(const std::string& device, const std::string& outcome, const std::string& reason);

}  // namespace kelvane
