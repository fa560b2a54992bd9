/*
 * Picks the job file by its extension and reads its text into the caller's buffer.
 */
#include "job/jobfile.h"

#include <cerrno>
#include <cstring>

#include "job/jobfolder.h"

namespace kelvane {

namespace {

constexpr char JOB_EXTENSION[] = ".ini";

// Ends in ".ini", in any case (ASCII: the extension is).
bool HasIniExtension(const std::string& name) {
    constexpr std::size_t length = sizeof JOB_EXTENSION - 1;
    // Keeps the index below from wrapping under zero; a file named just ".ini" still matches.
    if (name.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = name[name.size() - length + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != JOB_EXTENSION[i]) return false;
    }
    return true;
}

}  // namespace

std::string FindJobFileName(const std::string& directory) {
    return FirstRegularFile(directory, HasIniExtension);
}

Result<std::size_t> ReadJobText(LockedFile& file, char* text) {
    const ssize_t n = file.ReadAt(0, text, JOB_TEXT_SIZE);
    // Tested before the cast, which would turn -1 into a huge count. Text beyond JOB_TEXT_SIZE is
    // left unread without a failure.
    if (n < 0) return Failure{"the job file cannot be read", std::strerror(errno)};
    return static_cast<std::size_t>(n);
}

}  // namespace kelvane
