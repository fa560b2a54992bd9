#include "app/console/outputwriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kelvane {

namespace {

constexpr int WAKE_LOOK_MS = 200;

}  // namespace

OutputWriter::OutputWriter(std::size_t bound) : m_bound(bound) {
    if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { Run(); });
}

OutputWriter::~OutputWriter() {
    Close(OUTPUT_CLOSE_WAIT);
    for (const int fd : m_wake)
        if (fd >= 0) ::close(fd);
}

void OutputWriter::Write(int fd, std::string text, Priority priority) {
    if (text.empty()) return;
    std::lock_guard lock(m_mutex);
    if (m_closing || m_broken.count(fd) != 0) return;
    if (priority == Priority::Droppable) {
        // Once dropping, until half the bound has gone out: a slow terminal
        // gets one note, not one every few lines.
        const std::size_t room = m_dropped > 0 ? m_bound / 2 : m_bound;
        if (m_waiting + text.size() > room) {
            ++m_dropped;
            m_droppedFd = fd;
            m_changed.notify_all();
            return;
        }
        NoteDropsLocked();  // the output flows again
    }
    m_waiting += text.size();
    m_queue.push_back({fd, std::move(text)});
    m_changed.notify_all();
}

void OutputWriter::NoteDropsLocked() {
    if (m_dropped == 0) return;
    std::string note = "note: " + std::to_string(m_dropped) +
                       (m_dropped == 1 ? " line" : " lines") +
                       " dropped: the terminal did not take them\n";
    m_dropped = 0;
    if (m_broken.count(m_droppedFd) != 0) return;
    m_waiting += note.size();
    m_queue.push_back({m_droppedFd, std::move(note)});
}

bool OutputWriter::Close(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) return m_waiting == 0;
    m_closing = true;
    m_changed.notify_all();
    const bool written = m_changed.wait_for(
        lock, wait, [this] { return m_queue.empty() && m_waiting == 0 && m_dropped == 0; });
    if (!written) {
        m_givenUp = true;
        if (m_wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
        }
    }
    m_changed.notify_all();
    lock.unlock();
    m_thread.join();
    // The streams' own descriptions go: a reader sees the end once the others are closed.
    for (const auto& [fd, target] : m_targets)
        if (target.fd != fd) ::close(target.fd);
    m_targets.clear();
    return written;
}

void OutputWriter::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(
            lock, [this] { return m_givenUp || !m_queue.empty() || m_dropped > 0 || m_closing; });
        if (m_givenUp) return;
        if (m_queue.empty()) {
            // Dropped with nothing else waiting: the note is all there is to say.
            NoteDropsLocked();
            if (m_queue.empty()) {
                if (m_closing) return;
                continue;
            }
        }
        Piece piece = std::move(m_queue.front());
        m_queue.pop_front();
        const bool broken = m_broken.count(piece.fd) != 0;
        lock.unlock();
        const bool whole = broken || WriteWhole(piece);
        lock.lock();
        m_waiting -= piece.text.size();
        if (!whole && !m_givenUp) m_broken.insert(piece.fd);
        if (m_queue.empty()) NoteDropsLocked();
        m_changed.notify_all();
    }
}

// A pipe or a terminal is written through a description of its own, opened
// non-blocking: the one shared with the shell and the other processes keeps
// its flags. A regular file never waits; anything else is written after
// poll says it takes more.
OutputWriter::Target OutputWriter::TargetOf(int fd) {
    if (const auto found = m_targets.find(fd); found != m_targets.end()) return found->second;
    Target target{fd, false};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) target = {own, true};
    } else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        target.nonBlocking = true;
    }
    m_targets.emplace(fd, target);
    return target;
}

bool OutputWriter::WriteWhole(const Piece& piece) {
    const Target target = TargetOf(piece.fd);
    const char* at = piece.text.data();
    std::size_t left = piece.text.size();
    bool wait = !target.nonBlocking;
    while (left > 0) {
        if (wait) {
            // Until the stream takes more, or the end gives it up; a terminal
            // stopped with Ctrl-S takes nothing.
            pollfd fds[2] = {{target.fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
            // Without the wake pipe (no descriptor was left for it) the end
            // is looked for every WAKE_LOOK_MS instead.
            const bool wakeable = m_wake[0] >= 0;
            const int ready = ::poll(fds, wakeable ? 2 : 1, wakeable ? -1 : WAKE_LOOK_MS);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (ready == 0) {
                std::lock_guard lock(m_mutex);
                if (m_givenUp) return false;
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
