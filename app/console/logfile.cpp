#include "app/console/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "surface/printable.h"
#include "upgrade/upgrade.h"  // LockedFile, of the job-file check

namespace kelvane {

namespace {

// A service log may name the device and the image: its owner's alone.
constexpr mode_t LOG_FILE_MODE = S_IRUSR | S_IWUSR;

// `cause`: the system's own text, when `why` is it.
Failure Refusal(const std::string& what, const std::string& path, const std::string& why,
                std::string cause = {}) {
    return Failure{"cannot open the " + what + " '" + path + "': " + why, std::move(cause)};
}

Failure SystemRefusal(const std::string& what, const std::string& path, int err) {
    const std::string said = std::strerror(err);
    return Refusal(what, path, said, said);
}

}  // namespace

LogFile::~LogFile() { Close(); }

void LogFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Result<Done> LogFile::Open(const std::string& path) {
    // The file is opened in the very folder that was looked at: by its
    // descriptor, so a folder swapped for another meanwhile changes nothing.
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) name = ".";
    const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return SystemRefusal(m_what, path, errno);
    struct stat dir {};
    if (::fstat(dirFd, &dir) != 0) {
        const int err = errno;
        ::close(dirFd);
        return SystemRefusal(m_what, path, err);
    }
    // Where another user may add or rename files, the name may come to mean
    // a file of theirs, or a link to anyone's; a sticky folder (/tmp) lets
    // nobody remove or rename another's file.
    const uid_t me = ::geteuid();
    const bool shared = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dir.st_uid != me && dir.st_uid != 0);
    if (shared && (dir.st_mode & S_ISVTX) == 0) {
        ::close(dirFd);
        return Refusal(m_what, path, "its folder '" + folder + "' may be written by another user and is not sticky");
    }
    // O_NOFOLLOW: a link (planted or not) would have the lines go to
    // whatever file it names. O_NONBLOCK: a FIFO with no reader must refuse,
    // not hang the start.
    const int fd = ::openat(dirFd, name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                            LOG_FILE_MODE);
    const int openErr = errno;
    ::close(dirFd);
    if (fd < 0) {
        if (openErr == ELOOP) return Refusal(m_what, path, "it is a symbolic link");
        return SystemRefusal(m_what, path, openErr);
    }
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (shared && st.st_uid != me && st.st_uid != 0)
        why = "in a folder others may write, it belongs to another user";
    else if (shared && st.st_nlink != 1)
        why = "in a folder others may write, it has another name too (a hard link)";
    if (!why.empty()) {
        ::close(fd);
        return Refusal(m_what, path, why);
    }
    Close();
    m_fd = fd;
    m_path = path;
    return Done{};
}

Result<Done> LogFile::CheckBesideJob(const LockedFile& jobFile, const LockedFile& image) const {
    const char* why = jobFile.IsFile(m_fd)  ? "it is the job file"
                      : image.IsFile(m_fd) ? "it is the job's image"
                                           : nullptr;
    if (!why) return Done{};
    return Refusal(m_what, m_path, why);
}

void LogFile::Append(const std::string& line) {
    if (m_fd < 0) return;
    // Read later on a terminal, as the lines were shown.
    const std::string whole = PrintableLine(line) + "\n";
    std::size_t at = 0;
    while (at < whole.size()) {
        const ssize_t n = ::write(m_fd, whole.data() + at, whole.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

bool OpenLogOption(LogFile& log, const std::string& path) {
    if (path.empty()) return true;
    const Result<Done> opened = log.Open(path);
    if (!opened) std::fprintf(stderr, "kelvane: %s\n", PrintableLine(opened.Error().text).c_str());
    return opened.Ok();
}

}  // namespace kelvane
