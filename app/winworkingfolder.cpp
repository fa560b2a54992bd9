/*
 * Changes the process's working directory by wide-character name, reading errno only on failure.
 */
#include "app/workingfolder.h"

#include <direct.h>

#include <cerrno>

#include "surface/winwide.h"

namespace kelvane {

int ChangeToFolder(const std::string& folder) {
    return ::_wchdir(WideText(folder).c_str()) == 0 ? 0 : errno;
}

}  // namespace kelvane
