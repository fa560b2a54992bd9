/*
 * Walks a directory stream and returns the first name that passes the caller's test and then the
 * file type check, so an entry the test turns down never costs a stat.
 */
#include "job/jobfolder.h"

#include <dirent.h>
#include <sys/stat.h>

namespace kelvane {

namespace {

bool IsRegularFile(const std::string& directory, const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    // Some file systems report DT_UNKNOWN, and DT_LNK says nothing of the link's target, so both
    // go on to stat, which follows links.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    return ::stat((directory + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FirstRegularFile(const std::string& directory,
                             const std::function<bool(const std::string& name)>& wanted) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (wanted(entry->d_name) && IsRegularFile(directory, entry)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace kelvane
