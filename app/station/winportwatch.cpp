/*
 * Refuses a folder with a null result, explaining why if `error` is given; without a folder it
 * returns the list-based watch.
 */
#include "app/station/portwatch.h"

namespace kelvane {

std::unique_ptr<PortWatch> MakePortWatch(const std::string& folder, std::string* error) {
    if (!folder.empty()) {
        if (error != nullptr)
            *error = "watching a folder for ports (" + folder +
                     ") is for Linux; on Windows leave the folder out to watch the COM ports";
        return nullptr;
    }
    return MakeListPortWatch();
}

}  // namespace kelvane
