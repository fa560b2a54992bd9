#include "app/station/portwatch.h"

namespace kelvane {

std::unique_ptr<PortWatch> MakePortWatch(const std::string& folder, std::string* error) {
    if (!folder.empty()) return MakeFolderPortWatch(folder, error);
    // Without udev (a container, no netlink), the list looked at now and then.
    std::string ignored;
    if (std::unique_ptr<PortWatch> udev = MakeUdevPortWatch(&ignored)) return udev;
    return MakeListPortWatch();
}

}  // namespace kelvane
