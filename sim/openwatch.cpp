#include "sim/openwatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvane::sim {

OpenWatch::~OpenWatch() {
    Stop();
}

bool OpenWatch::Start(const std::string& path, std::string* error) {
    Stop();
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 ||
        ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        if (error) *error = "inotify on " + path + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    return true;
}

void OpenWatch::Stop() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_opens = 0;
}

bool OpenWatch::Read() {
    bool allClosed = false;
    if (m_fd < 0) return allClosed;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_OPEN) ++m_opens;
            // A close of a descriptor opened before the watch counts nothing.
            if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && m_opens > 0) {
                if (--m_opens == 0) allClosed = true;
            }
            // Lost events leave the count unknown: take it that the tool
            // still has the device open, and closes it later.
            if (event->mask & IN_Q_OVERFLOW) m_opens = 1;
        }
    }
    return allClosed;
}

}  // namespace kelvane::sim
