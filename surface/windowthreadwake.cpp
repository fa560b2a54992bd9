/*
 * Turns a write to an eventfd counter, from any thread, into a call of `m_onWake` by the Qt event
 * loop watching it.
 */
#include "surface/windowthreadwake.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kelvane {

struct WindowThreadWake::Watch {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

WindowThreadWake::WindowThreadWake(std::function<void()> onWake)
    : m_onWake(std::move(onWake)), m_watch(std::make_unique<Watch>()) {
    m_watch->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_watch->fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    m_watch->notifier = std::make_unique<QSocketNotifier>(m_watch->fd, QSocketNotifier::Read);
    QObject::connect(m_watch->notifier.get(), &QSocketNotifier::activated, m_watch->notifier.get(), [this] {
        // The read resets the counter to 0, so three wake-ups read together give one call; reading
        // first keeps a Wake() made during `m_onWake` for another turn.
        std::uint64_t count = 0;
        (void)!::read(m_watch->fd, &count, sizeof count);
        m_onWake();
    });
}

WindowThreadWake::~WindowThreadWake() {
    // The notifier goes while the descriptor it watches is still open.
    m_watch->notifier.reset();
    ::close(m_watch->fd);
}

void WindowThreadWake::Wake() {
    const std::uint64_t one = 1;
    (void)!::write(m_watch->fd, &one, sizeof one);
}

}  // namespace kelvane
