#include "app/console/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/console/logrefusal.h"

namespace kelvane {

namespace {

// A service log may name the device and the image: its owner's alone.
constexpr mode_t LOG_FILE_MODE = S_IRUSR | S_IWUSR;

Failure SystemRefusal(const std::string& what, const std::string& path, int err) {
    return LogSystemRefusal(what, path, std::strerror(err));
}

}  // namespace

void LogFile::Close() {
    if (m_file != NO_FILE) ::close(static_cast<int>(m_file));
    m_file = NO_FILE;
}

Result<Done> LogFile::Open(const std::string& path) {
    // The file is opened in the very folder that was looked at: by its
    // descriptor, so a folder swapped for another meanwhile changes nothing.
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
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
    const bool shared =
        (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dir.st_uid != me && dir.st_uid != 0);
    if (shared && (dir.st_mode & S_ISVTX) == 0) {
        ::close(dirFd);
        return LogRefusal(
            m_what, path,
            "its folder '" + folder + "' may be written by another user and is not sticky");
    }
    // O_NOFOLLOW: a link (planted or not) would have the lines go to
    // whatever file it names. O_NONBLOCK: a FIFO with no reader must refuse,
    // not hang the start.
    const int fd =
        ::openat(dirFd, name.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                 LOG_FILE_MODE);
    const int openErr = errno;
    ::close(dirFd);
    if (fd < 0) {
        if (openErr == ELOOP) return LogRefusal(m_what, path, "it is a symbolic link");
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
        return LogRefusal(m_what, path, why);
    }
    Close();
    m_file = fd;
    m_path = path;
    return Done{};
}

// One write for the whole line where the system takes it: two runs
// appending to the same file never mix their lines.
bool LogFile::WriteWhole(const std::string& text) {
    const int fd = static_cast<int>(m_file);
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kelvane
