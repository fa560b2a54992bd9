#pragma once
// Serial ports as they are plugged in and pulled out, for the bench mode:
// udev's notices (udevportwatch.cpp), a folder's entries (folderportwatch.cpp)
// or the system's list looked at now and then (listportwatch.cpp).
#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
namespace kelvane {
struct WatchedPort {
    std::string device;                     // what the tool opens: /dev/ttyUSB0, a link in the folder watched, COM5
    std::optional<std::uint16_t> vendorId;  // USB adapters, where known
    std::optional<std::uint16_t> productId;
};
// Serial ports as they come and go. Window (event loop) thread only.
class PortWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The ports there now.
    virtual std::vector<WatchedPort> Present() const = 0;
    // How it learns of ports: "udev", "folder", "list" (for the log and README).
    virtual std::string Source() const = 0;
signals:
    void Appeared(const kelvane::WatchedPort& port);
    void Gone(const std::string& device);
};
// `folder` not empty: the entries (links or device nodes) of that folder, as
// /dev/serial/by-id has one for each USB serial adapter, watched with
// inotify; a test or a demonstration points it at a folder of its own.
// Else the system's serial ports: udev's netlink notices (Linux), with a
// look at the system's port list (SystemSerialPorts, as --list-ports) every
// LIST_INTERVAL as the fallback when udev cannot be had, and on Windows.
std::unique_ptr<PortWatch> MakePortWatch(const std::string& folder, std::string* error = nullptr);

// How often the list watch looks at the system's port list.
inline constexpr std::chrono::milliseconds LIST_INTERVAL{1000};

// What changed from one look at a list of ports to the next, by device: a
// device whose ids changed went and came again (another adapter got its name).
struct PortListChange {
    std::vector<std::string> gone;      // in the earlier list's order
    std::vector<WatchedPort> appeared;  // in the later list's order
};
PortListChange DiffPorts(const std::vector<WatchedPort>& before, const std::vector<WatchedPort>& after);

// A USB id as udev spells it (ID_VENDOR_ID=0403): four hex digits; none for
// anything else, a missing property (nullptr) too.
std::optional<std::uint16_t> ParseUsbId(const char* text);
// A tty device udev tells of that the system's port list would show: one
// with a parent device (a driver's), and no virtual console (tty0..tty63),
// ptmx, console or tty itself.
bool IsSerialTty(std::string_view sysname, bool hasParent);
// The port of a udev device: its node and its ID_VENDOR_ID / ID_MODEL_ID.
WatchedPort PortFromUdev(const char* devnode, const char* vendorId, const char* modelId);

// The watches themselves, MakePortWatch's choice.
std::unique_ptr<PortWatch> MakeListPortWatch();
// Linux: the folder's watch, or null with `error` said.
std::unique_ptr<PortWatch> MakeFolderPortWatch(const std::string& folder, std::string* error);
// Linux: udev's, or null with `error` said when udev cannot be had.
std::unique_ptr<PortWatch> MakeUdevPortWatch(std::string* error);
// Linux: the USB ids udev knows of the character device `devnum` (a by-id
// link's target) into `port`; nothing where udev knows none.
void LearnUsbIds(unsigned long long devnum, WatchedPort& port);
}
