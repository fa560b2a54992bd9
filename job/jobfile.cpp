#include "job/jobfile.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kelvane {

namespace {

bool HasIniExtension(const char* name) {
    const std::string s(name);
    return s.size() >= 4 && ::strcasecmp(s.c_str() + s.size() - 4, ".ini") == 0;
}

bool IsRegularFile(const std::string& directory, const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    return ::stat((directory + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FindJobFileName(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (HasIniExtension(entry->d_name) && IsRegularFile(directory, entry)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

Result<std::size_t> ReadJobText(LockedFile& file, char* text) {
    const ssize_t n = file.ReadAt(0, text, JOB_TEXT_SIZE);
    if (n < 0) return Failure{"the job file cannot be read", std::strerror(errno)};
    return static_cast<std::size_t>(n);
}

}  // namespace kelvane
