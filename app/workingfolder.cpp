/*
 * Moves the whole process, every thread included, to another working directory.
 */
#include "app/workingfolder.h"

#include <unistd.h>

#include <cerrno>

namespace kelvane {

int ChangeToFolder(const std::string& folder) {
    return ::chdir(folder.c_str()) == 0 ? 0 : errno;
}

}  // namespace kelvane
