#include "app/console/outputstreams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <map>

namespace kelvane {

namespace {

constexpr int WAKE_LOOK_MS = 200;

// How `fd` is written without waiting (see TargetOf).
struct Target {
    int fd;
    bool nonBlocking;
};

}  // namespace

struct OutputStreams::System {
    int wake[2] = {-1, -1};  // makes the writer's wait on a stream return at the end
    std::atomic<bool> givenUp{false};
    std::map<int, Target> targets;  // writer thread only, then CloseAll once it is gone

    Target TargetOf(int fd);
};

OutputStreams::OutputStreams() : m_system(std::make_unique<System>()) {
    if (::pipe2(m_system->wake, O_CLOEXEC) != 0) m_system->wake[0] = m_system->wake[1] = -1;
}

OutputStreams::~OutputStreams() {
    CloseAll();
    for (const int fd : m_system->wake)
        if (fd >= 0) ::close(fd);
}

void OutputStreams::Interrupt() {
    m_system->givenUp = true;
    if (m_system->wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_system->wake[1], &byte, 1);
    }
}

void OutputStreams::CloseAll() {
    // The streams' own descriptions go: a reader sees the end once the others are closed.
    for (const auto& [fd, target] : m_system->targets)
        if (target.fd != fd) ::close(target.fd);
    m_system->targets.clear();
}

// A pipe or a terminal is written through a description of its own, opened
// non-blocking: the one shared with the shell and the other processes keeps
// its flags. A regular file never waits; anything else is written after
// poll says it takes more.
Target OutputStreams::System::TargetOf(int fd) {
    if (const auto found = targets.find(fd); found != targets.end()) return found->second;
    Target target{fd, false};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) target = {own, true};
    } else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        target.nonBlocking = true;
    }
    targets.emplace(fd, target);
    return target;
}

bool OutputStreams::WriteWhole(int fd, const std::string& text) {
    const Target target = m_system->TargetOf(fd);
    const int wakeFd = m_system->wake[0];
    const char* at = text.data();
    std::size_t left = text.size();
    bool wait = !target.nonBlocking;
    while (left > 0) {
        if (wait) {
            // Until the stream takes more, or the end gives it up; a terminal
            // stopped with Ctrl-S takes nothing.
            pollfd fds[2] = {{target.fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            // Without the wake pipe (no descriptor was left for it) the end
            // is looked for every WAKE_LOOK_MS instead.
            const bool wakeable = wakeFd >= 0;
            const int ready = ::poll(fds, wakeable ? 2 : 1, wakeable ? -1 : WAKE_LOOK_MS);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (ready == 0) {
                if (m_system->givenUp) return false;
                continue;
            }
            if (fds[1].revents != 0) return false;
            if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return false;
            if ((fds[0].revents & POLLOUT) == 0) {
                if ((fds[0].revents & POLLHUP) != 0) return false;
                continue;
            }
        }
        // Up to PIPE_BUF: a blocking pipe that has room takes that much without waiting.
        const ssize_t n = ::write(target.fd, at, std::min<std::size_t>(left, PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            wait = true;
            continue;
        }
        wait = !target.nonBlocking;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kelvane
