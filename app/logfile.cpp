#include "app/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "surface/printable.h"

namespace kelvane {

namespace {

// A service log may name the device and the image: its owner's alone.
constexpr mode_t LOG_FILE_MODE = S_IRUSR | S_IWUSR;

}  // namespace

LogFile::~LogFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool LogFile::Open(const std::string& path) {
    // O_NONBLOCK: a FIFO with no reader must refuse, not hang the start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          LOG_FILE_MODE);
    if (fd < 0) {
        m_error = "cannot open the log file '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_error = "cannot open the log file '" + path + "': not a regular file";
        return false;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    return true;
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

}  // namespace kelvane
